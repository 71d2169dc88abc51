// A maker's library that misbehaves as the recordings support asks for come from: told
// by QUANDEL_MISBEHAVE, it faults inside ReadBuffer(8190, ...) ("fault-in-read"), never
// returns from DetectDevice ("hang-in-detect"), or calls back into the Quandel.dll that
// called it, on the same thread, from inside ReadBuffer ("call-back-in-read"). Otherwise
// it is a tablet that is always there, with an unprogrammed record.

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <cwchar>

namespace {

bool Told(const wchar_t* what) {
  wchar_t value[32] = {};
  const DWORD length = GetEnvironmentVariableW(L"QUANDEL_MISBEHAVE", value, 32);
  return length > 0 && length < 32 && std::wcscmp(value, what) == 0;
}

}  // namespace

extern "C" {

__declspec(dllexport) std::int32_t __stdcall DetectDevice(HWND) {
  if (Told(L"hang-in-detect")) {
    for (;;) Sleep(INFINITE);
  }
  return 1;
}

__declspec(dllexport) std::uint32_t
    __stdcall ReadBuffer(std::int32_t block, std::uint8_t* buffer, std::int32_t count, std::int32_t) {
  if (block == 8190 && Told(L"fault-in-read")) {
    volatile std::uint8_t* nowhere = nullptr;
    *nowhere = 1;
  }
  if (Told(L"call-back-in-read")) {
    using Detect = std::int32_t(__stdcall*)(HWND);
    const HMODULE caller = GetModuleHandleW(L"Quandel.dll");
    const auto detect =
        caller ? reinterpret_cast<Detect>(reinterpret_cast<void*>(GetProcAddress(caller, "DetectDevice")))
               : nullptr;
    if (detect == nullptr || detect(nullptr) != 1) return 0;
  }
  if (buffer != nullptr && count > 0) std::memset(buffer, 0xFF, static_cast<std::size_t>(count));
  return 1;
}

__declspec(dllexport) std::uint32_t
    __stdcall WriteBuffer(std::int32_t, const std::uint8_t*, std::int32_t, std::int32_t) {
  return 1;
}

__declspec(dllexport) std::uint32_t __stdcall EraseBlock(std::int32_t, std::int32_t) { return 1; }

}  // extern "C"
