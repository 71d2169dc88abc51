#pragma once

// Which Wine a Windows test program runs under, for what only Windows can confirm.

#include <windows.h>

#include <string>

namespace testing_support {

// The version of the Wine this runs under ("8.0"), or empty on Windows.
inline std::string WineVersion() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const FARPROC entry = ntdll != nullptr ? GetProcAddress(ntdll, "wine_get_version") : nullptr;
  if (entry == nullptr) return {};
  return reinterpret_cast<const char* (*)()>(reinterpret_cast<void (*)()>(entry))();
}

}  // namespace testing_support
