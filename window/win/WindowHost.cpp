#include "window/win/WindowHost.h"

#include <deque>

#include "winapi/Utf8.h"

namespace ui::win {

void DispatchFor(HWND form, MSG& message) {
  if (form != nullptr && IsWindow(form) && IsDialogMessageW(form, &message)) return;
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

int RunMessageLoop(HWND form) {
  MSG message{};
  BOOL got;
  while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) DispatchFor(form, message);
  return got == 0 ? static_cast<int>(message.wParam) : 1;
}

void WindowHost::DispatchPending() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      quit_taken_ = true;
      quit_code_ = static_cast<int>(message.wParam);
      continue;
    }
    DispatchFor(form_, message);
  }
}

void ShowErrorBox(HWND owner, const std::string& text) noexcept {
  // The box's own loop may hand on a message whose handler fails too. That error
  // waits its turn and is shown once the box on screen is closed.
  static std::deque<std::wstring> waiting;
  static bool unreadable = false;  // an error whose text could not be kept
  static bool showing = false;
  try {
    waiting.push_back(winapi::FromUtf8(text));
  } catch (...) {
    unreadable = true;
  }
  if (showing) return;
  showing = true;
  constexpr wchar_t kUnreadable[] = L"An unexpected error stopped the step.";
  while (!waiting.empty() || unreadable) {
    std::wstring next;
    if (!waiting.empty()) {
      next.swap(waiting.front());
      waiting.pop_front();
    } else {
      unreadable = false;
    }
    const wchar_t* shown = next.empty() ? kUnreadable : next.c_str();
    MessageBoxW(owner, shown, L"Orvane", MB_OK | MB_ICONERROR);
  }
  showing = false;
}

void WindowHost::ShowError(const std::string& message) { ShowErrorBox(form_, message); }

void WindowHost::CloseWindow() {
  if (form_ != nullptr && IsWindow(form_)) DestroyWindow(form_);
}

void WindowHost::RepostQuit() {
  if (!quit_taken_) return;
  quit_taken_ = false;
  PostQuitMessage(quit_code_);
}

}  // namespace ui::win
