#pragma once

#include <windows.h>

#include "window/TabletCycle.h"
#include "winapi/HeldQuit.h"

namespace window::win {

// Hands one message to its window, with the keyboard navigation of a dialog (Tab
// between the button and the log) when it is meant for the form.
void DispatchFor(HWND form, MSG& message);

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
  // Posts again the WM_QUIT that a pump inside the pass took, so that the main loop
  // still ends on it.
  void PassEnded() override;

 private:
  // Every message now waiting; a WM_QUIT among them is held until the pass ends.
  void DispatchPending();

  HWND form_ = nullptr;
  winapi::HeldQuit quit_;
};

}  // namespace window::win
