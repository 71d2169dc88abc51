#include "window/win/Annotations.h"

#include "winapi/Com.h"
#include "winapi/DllSearch.h"
#include "winapi/ProcAddress.h"

namespace window::win {

namespace {
// {B5F8350B-0548-48B1-A6EE-88BD00B4A5E7}
constexpr CLSID kAccPropServicesClass = {
    0xb5f8350b, 0x0548, 0x48b1, {0xa6, 0xee, 0x88, 0xbd, 0x00, 0xb4, 0xa5, 0xe7}};
// {6E26E776-04F0-495D-80E4-3330352E3169}
constexpr IID kAccPropServicesInterface = {
    0x6e26e776, 0x04f0, 0x495d, {0x80, 0xe4, 0x33, 0x30, 0x35, 0x2e, 0x31, 0x69}};
}  // namespace

bool Annotate(IAccPropServices& services, HWND status, HWND log) {
  VARIANT polite{};
  polite.vt = VT_I4;
  polite.lVal = kLivePolite;
  const bool live = SUCCEEDED(services.SetHwndProp(status, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                                   kLiveSettingProperty, polite));
  const bool named = SUCCEEDED(
      services.SetHwndPropStr(log, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, kAccNameProperty, kLogName));
  return live && named;
}

bool AnnotateForScreenReaders(HWND status, HWND log) {
  // Loaded only after the window shows, so that start-up does not wait for COM.
  const HMODULE ole32 = winapi::LoadFromSystem32(L"ole32.dll");
  if (ole32 == nullptr) return false;
  const auto initialize = winapi::ProcAs<HRESULT(WINAPI*)(void*, DWORD)>(ole32, "CoInitializeEx");
  const auto create =
      winapi::ProcAs<HRESULT(WINAPI*)(REFCLSID, IUnknown*, DWORD, REFIID, void**)>(ole32, "CoCreateInstance");
  if (initialize == nullptr || create == nullptr) return false;
  // The window's thread, single-threaded as window code is; it stays initialised for the
  // rest of the run, since the annotations live as long as the controls.
  if (FAILED(initialize(nullptr, COINIT_APARTMENTTHREADED))) return false;
  IAccPropServices* created = nullptr;
  const HRESULT made = create(kAccPropServicesClass, nullptr, CLSCTX_INPROC_SERVER, kAccPropServicesInterface,
                              reinterpret_cast<void**>(&created));
  const winapi::ComPtr<IAccPropServices> services(created);
  if (FAILED(made) || !services) return false;
  return Annotate(*services, status, log);
}

}  // namespace window::win
