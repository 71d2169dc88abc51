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
  struct Waiting {
    HWND owner;
    std::wstring text;  // empty: an error whose text could not be kept
  };
  static std::deque<Waiting> waiting;
  static bool unreadable = false;  // an error that could not even be queued
  static bool showing = false;
  try {
    waiting.push_back({owner, winapi::FromUtf8(text)});
  } catch (...) {
    unreadable = true;
  }
  if (showing) return;
  showing = true;
  constexpr wchar_t kUnreadable[] = L"An unexpected error stopped the step.";
  bool quit_waiting = false;
  int quit_code = 0;
  while (!waiting.empty() || unreadable) {
    Waiting next{nullptr, {}};
    if (!waiting.empty()) {
      next.owner = waiting.front().owner;
      next.text.swap(waiting.front().text);
      waiting.pop_front();
    } else {
      unreadable = false;
    }
    const wchar_t* shown = next.text.empty() ? kUnreadable : next.text.c_str();
    // The owner may be gone by the time a waiting error's turn comes, destroyed with
    // the box before it; a box for a window that is gone would not show at all.
    const HWND live_owner = next.owner != nullptr && IsWindow(next.owner) ? next.owner : nullptr;
    // A window destroyed meanwhile may have posted the quit, which would end the box
    // the moment it showed. It is held back until the last box is closed.
    MSG message;
    if (PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
      quit_waiting = true;
      quit_code = static_cast<int>(message.wParam);
    }
    MessageBoxW(live_owner, shown, L"Orvane", MB_OK | MB_ICONERROR);
  }
  showing = false;
  if (quit_waiting) PostQuitMessage(quit_code);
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
