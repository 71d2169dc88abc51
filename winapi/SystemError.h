#pragma once

#include <windows.h>

#include <string>

#include "winapi/Handle.h"

namespace winapi {

// The system's own sentence for an error code, without its trailing line break. Codes
// the system has no text for still say which code they were.
inline std::wstring SystemErrorText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  const LocalMemory<wchar_t> owned(text);
  std::wstring reason = length != 0 ? std::wstring(text, length) : std::wstring();
  while (!reason.empty() && (reason.back() == L'\r' || reason.back() == L'\n' || reason.back() == L' ')) {
    reason.pop_back();
  }
  if (reason.empty()) reason = L"System error " + std::to_wstring(error) + L".";
  return reason;
}

}  // namespace winapi
