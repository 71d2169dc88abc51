#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace winapi {

// A window's text as GetWindowText gives it.
inline std::wstring WindowText(HWND window) {
  std::vector<wchar_t> buffer(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1);
  const int copied = GetWindowTextW(window, buffer.data(), static_cast<int>(buffer.size()));
  return std::wstring(buffer.data(), static_cast<std::size_t>(copied));
}

}  // namespace winapi
