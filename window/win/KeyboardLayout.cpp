#include "window/win/KeyboardLayout.h"

#include <cwchar>
#include <vector>

#include "winapi/Registry.h"

namespace window::win {

namespace {
constexpr wchar_t kLayoutsKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Keyboard Layouts";

std::wstring ReadLayoutString(const std::wstring& klid, const wchar_t* value) {
  return winapi::ReadRegistryString(HKEY_LOCAL_MACHINE, std::wstring(kLayoutsKey) + L"\\" + klid, value);
}

// A layout variant's handle carries 0xF000 plus its "Layout Id"; find the key with it.
std::wstring KlidOfVariant(WORD layout_id) {
  const winapi::RegistryKey layouts = winapi::OpenRegistryKey(HKEY_LOCAL_MACHINE, kLayoutsKey);
  if (!layouts) return {};
  for (DWORD i = 0;; ++i) {
    std::wstring klid = winapi::RegistrySubkeyName(layouts.get(), i);
    if (klid.empty()) return {};
    const std::wstring id = ReadLayoutString(klid, L"Layout Id");
    if (!id.empty() && std::wcstoul(id.c_str(), nullptr, 16) == layout_id) return klid;
  }
}

// The registry name (KLID) of a loaded layout: 00000804 for the plain Chinese
// (Simplified) layout, E0xxxxxx for an input method.
std::wstring KlidOf(HKL layout) {
  const auto bits = reinterpret_cast<UINT_PTR>(layout);
  const WORD language = LOWORD(bits);
  const WORD device = HIWORD(bits);
  if ((device & 0xF000) == 0xF000) return KlidOfVariant(device & 0x0FFF);
  // Two WORDs in hexadecimal make exactly the eight digits KL_NAMELENGTH has room for, so
  // neither format can fail or be cut short.
  wchar_t klid[KL_NAMELENGTH];
  if ((device & 0xF000) == 0xE000) {
    swprintf(klid, KL_NAMELENGTH, L"%04X%04X", device, language);  // NOLINT(cert-err33-c): always 8 digits
  } else {
    swprintf(klid, KL_NAMELENGTH, L"0000%04X", device);  // NOLINT(cert-err33-c): always 8 digits
  }
  return klid;
}
}  // namespace

HKL FindInstalledLayout(const std::wstring& name) {
  const int count = GetKeyboardLayoutList(0, nullptr);
  if (count <= 0) return nullptr;
  std::vector<HKL> layouts(static_cast<std::size_t>(count));
  GetKeyboardLayoutList(count, layouts.data());
  for (HKL layout : layouts) {
    if (ReadLayoutString(KlidOf(layout), L"Layout Text") == name) return layout;
  }
  return nullptr;
}

void InputLayoutWhileFocused::OnFocus() {
  const HKL wanted = FindInstalledLayout(name_);
  if (wanted == nullptr) return;
  const HKL previous = ActivateKeyboardLayout(wanted, 0);
  if (previous != nullptr && previous != wanted) previous_ = previous;
}

void InputLayoutWhileFocused::OnFocusLost() {
  if (previous_ == nullptr) return;
  ActivateKeyboardLayout(previous_, 0);
  previous_ = nullptr;
}

}  // namespace window::win
