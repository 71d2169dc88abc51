#pragma once

#include <windows.h>

#include "window/TabletCycle.h"

namespace ui::win {

// Hands one message to its window, with the keyboard navigation of a dialog (Tab
// between the button and the log) when it is meant for the form.
void DispatchFor(HWND form, MSG& message);

// The error box: the program's caption, the error's text. A second error while one box
// is up is not stacked on top of it: it is shown once that box is closed.
void ShowErrorBox(HWND owner, const std::string& text) noexcept;

// The program's message loop: runs until WM_QUIT and returns its exit code.
int RunMessageLoop(HWND form);

// The platform under a pass: the tick counter, Sleep, the message pump, the error box
// and closing the form.
class WindowHost final : public CycleHost {
 public:
  void Attach(HWND form) { form_ = form; }

  std::uint32_t TickCount() override { return GetTickCount(); }
  void Sleep(std::uint32_t milliseconds) override { ::Sleep(milliseconds); }
  void PumpMessages(std::uint32_t max_wait) override;
  void ShowError(const std::string& message) override;
  void CloseWindow() override;

  // A pump inside a pass may take the WM_QUIT that should end the program. It is kept
  // and posted again once the pass is over, so that the main loop still sees it.
  void RepostQuit();

 private:
  // Every message now waiting; a WM_QUIT among them is kept for RepostQuit.
  void DispatchPending();

  HWND form_ = nullptr;
  bool quit_taken_ = false;
  int quit_code_ = 0;
};

}  // namespace ui::win
