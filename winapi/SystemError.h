#pragma once

#include <windows.h>

#include <string>

#include "winapi/Handle.h"
#include "winapi/MessageInserts.h"

namespace winapi {

// The system's own sentence for an error code, without its trailing line break, its
// inserts filled with `subject`. Codes the system has no text for still say which
// code they were.
inline std::wstring SystemErrorText(DWORD error, std::wstring_view subject = L"the file") {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  const LocalMemory<wchar_t> owned(text);
  std::wstring reason = length != 0 ? FillInserts(std::wstring_view(text, length), subject) : std::wstring();
  while (!reason.empty() && (reason.back() == L'\r' || reason.back() == L'\n' || reason.back() == L' ')) {
    reason.pop_back();
  }
  if (reason.empty()) reason = L"System error " + std::to_wstring(error) + L".";
  return reason;
}

}  // namespace winapi
