/*
 * Both the main loop and the pump inside a pass route messages through DispatchFor; only the pump
 * holds back WM_QUIT.
 */
#include "window/win/WindowHost.h"

#include "window/win/ErrorBox.h"

namespace window::win {

void DispatchFor(HWND form, MSG& message) {
  // IsDialogMessageW has already dispatched whatever it accepts, so going on would deliver it
  // twice.
  if (form != nullptr && IsWindow(form) && IsDialogMessageW(form, &message)) return;
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

int RunMessageLoop(HWND form) {
  MSG message{};
  BOOL got;
  while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) DispatchFor(form, message);
  // GetMessageW gives -1 on failure, which exits with 1.
  return got == 0 ? static_cast<int>(message.wParam) : 1;
}

void WindowHost::DispatchPending() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (!quit_.Keep(message)) DispatchFor(form_, message);
  }
}

void WindowHost::ShowError(const std::string& message) { ShowErrorBox(form_, message); }

void WindowHost::CloseWindow() {
  // form_ keeps its value afterwards, so IsWindow stops a repeated call.
  if (form_ != nullptr && IsWindow(form_)) DestroyWindow(form_);
}

void WindowHost::PassEnded() { quit_.Release(); }

}  // namespace window::win
