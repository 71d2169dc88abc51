#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace winapi {

// The folder part of a path, with its trailing separator; empty when there is none.
inline std::wstring FolderOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// A drive path (C:\...) or a UNC or device path (\\server\..., \\?\...).
inline bool IsAbsolutePath(const std::wstring& path) {
  if (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) return true;
  return path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\';
}

struct FolderResult {
  std::wstring folder;  // with its trailing backslash
  DWORD error = ERROR_SUCCESS;
  bool ok() const { return error == ERROR_SUCCESS; }
};

// Folder of the running executable. Fails rather than answer a relative or cut-short
// path, which would quietly point at the working directory.
inline FolderResult ExecutableFolder() {
  constexpr std::size_t kLongestPath = 32768;
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      const DWORD error = GetLastError();
      return {{}, error != ERROR_SUCCESS ? error : ERROR_BAD_PATHNAME};
    }
    if (length < buffer.size()) {
      const std::wstring path(buffer.data(), length);
      if (!IsAbsolutePath(path) || FolderOf(path).empty()) return {{}, ERROR_BAD_PATHNAME};
      return {FolderOf(path), ERROR_SUCCESS};
    }
    if (buffer.size() >= kLongestPath) return {{}, ERROR_FILENAME_EXCED_RANGE};
    buffer.resize(buffer.size() * 2);  // a long path was cut short
  }
}

}  // namespace winapi
