#include "window/win/WindowHost.h"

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
  static bool showing = false;
  if (showing) return;
  showing = true;
  std::wstring wide;
  try {
    wide = winapi::FromUtf8(text);
  } catch (...) {
    wide = L"An unexpected error stopped the step.";
  }
  MessageBoxW(owner, wide.c_str(), L"Orvane", MB_OK | MB_ICONERROR);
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
