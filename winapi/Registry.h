#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <type_traits>

namespace winapi {

struct RegistryKeyCloser {
  void operator()(HKEY key) const noexcept { RegCloseKey(key); }
};

// An open registry key, closed once.
using RegistryKey = std::unique_ptr<std::remove_pointer_t<HKEY>, RegistryKeyCloser>;

// Opens a key for reading; empty when it cannot be opened.
inline RegistryKey OpenRegistryKey(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
  return RegistryKey(key);
}

// The name of a key's subkey by position; empty past the last one.
inline std::wstring RegistrySubkeyName(HKEY key, DWORD index) {
  wchar_t name[256];  // the longest key name the registry allows, and its terminator
  DWORD length = static_cast<DWORD>(std::size(name));
  if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return {};
  return std::wstring(name, length);
}

// A string value under root\path; empty when there is none, or it is no string or too
// long to be a name.
inline std::wstring ReadRegistryString(HKEY root, const std::wstring& path, const wchar_t* value) {
  wchar_t text[256] = {};
  DWORD size = sizeof text;
  if (RegGetValueW(root, path.c_str(), value, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) return {};
  return text;
}

}  // namespace winapi
