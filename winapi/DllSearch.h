#pragma once

// The program runs elevated, so every DLL that enters it is one it chose. Windows would
// otherwise look for a DLL named without a path in the working folder and along PATH,
// both of which an ordinary user may be able to write to.

#include <windows.h>

#include <initializer_list>
#include <string>

#include "winapi/ProcAddress.h"

namespace winapi {

// From here on, a DLL named without a path is looked for only in the program's folder
// and in System32. The program's folder stays in the search because the maker's library
// may load helper DLLs of its own from there by name; that folder is one that only
// administrators can change. False when this Windows cannot restrict the search.
inline bool LimitDllSearch() {
  // Looked up rather than imported: a Windows 7 without update KB2533623 lacks it, and
  // an import it lacks would stop the program before it could say why.
  using SetDirectories = BOOL(WINAPI*)(DWORD);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto set_directories =
      kernel == nullptr ? nullptr : ProcAs<SetDirectories>(kernel, "SetDefaultDllDirectories");
  return set_directories != nullptr &&
         set_directories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
}

// Loads a DLL of Windows' own from System32, by full path: a file of the same name
// beside the program or in the working folder is never the one loaded. Null when this
// Windows has no such DLL.
inline HMODULE LoadFromSystem32(const wchar_t* name) {
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  const std::wstring path = std::wstring(system, length) + L"\\" + name;
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// Loads system DLLs ahead of the components that would load them later by name, so
// that a file of the same name beside the program is never the one chosen: once a DLL
// of that name is loaded, later requests get the loaded one. A DLL this Windows does
// not have is skipped; then nothing asks for it either.
inline void PreloadFromSystem32(std::initializer_list<const wchar_t*> names) {
  for (const wchar_t* name : names) LoadFromSystem32(name);
}

}  // namespace winapi
