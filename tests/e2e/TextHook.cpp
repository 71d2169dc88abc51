// Loaded into the running Orvane.exe by the end-to-end test (SetWindowsHookEx with the
// program's thread id), so that the executable under test stays as it was built.
// After each WM_SETTEXT a window of that thread handled, it sends the new text to the
// test's recorder and waits until the recorder has it; so too for each WM_ENABLE. A change therefore cannot be
// missed however briefly it lasts, nor read late as the text that followed it.

#include <windows.h>

#include <cwchar>
#include <cstring>
#include <vector>

#include "tests/e2e/TextChange.h"

namespace {

HWND Recorder() {
  static const HWND recorder = [] {
    wchar_t value[32] = {};
    const DWORD length = GetEnvironmentVariableW(e2e::kRecorderVariable, value, 32);
    if (length == 0 || length >= 32) return HWND{};
    return reinterpret_cast<HWND>(static_cast<ULONG_PTR>(std::wcstoull(value, nullptr, 10)));
  }();
  return recorder;
}

std::uint64_t next_sequence = 0;  // only the hooked thread runs the hook

void Send(HWND window, e2e::ChangeKind kind, const wchar_t* text) {
  const std::size_t text_bytes = text != nullptr ? wcslen(text) * sizeof(wchar_t) : 0;
  const e2e::TextChangeHeader header{next_sequence++, reinterpret_cast<ULONG_PTR>(window), GetTickCount(),
                                     kind};
  std::vector<BYTE> record(sizeof header + text_bytes);
  std::memcpy(record.data(), &header, sizeof header);
  if (text_bytes != 0) std::memcpy(record.data() + sizeof header, text, text_bytes);
  COPYDATASTRUCT data{e2e::kTextChangeTag, static_cast<DWORD>(record.size()), record.data()};
  // A recorder that does not answer costs this record; the sequence gap reports it,
  // at the latest at the test's sync.
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(Recorder(), WM_COPYDATA, reinterpret_cast<WPARAM>(window),
                      reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, 10000, &ignored);
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK RecordTextChange(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION) {
    const auto& call = *reinterpret_cast<const CWPRETSTRUCT*>(lparam);
    static const UINT sync = RegisterWindowMessageW(e2e::kSyncMessageName);
    if (Recorder() != nullptr) {
      // Only a text the window took; after the call, so that it is the window's text now.
      if (call.message == WM_SETTEXT && call.lResult != FALSE) {
        Send(call.hwnd, e2e::ChangeKind::kText, reinterpret_cast<const wchar_t*>(call.lParam));
      } else if (call.message == WM_ENABLE) {
        Send(call.hwnd, call.wParam ? e2e::ChangeKind::kEnabled : e2e::ChangeKind::kDisabled, nullptr);
      } else if (call.message == sync && sync != 0) {
        Send(call.hwnd, e2e::ChangeKind::kSync, nullptr);
      }
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}
