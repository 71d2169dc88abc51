#pragma once

#include <windows.h>

namespace winapi {

// A WM_QUIT taken out of the queue by a loop that must not end yet, posted again once
// that loop is done, so that the program's own message loop still ends on it. A quit
// left in the queue would end a message box the moment it showed, and a quit taken by
// an inner pump and dropped would leave the program running with no window.
class HeldQuit {
 public:
  HeldQuit() = default;
  HeldQuit(const HeldQuit&) = delete;
  HeldQuit& operator=(const HeldQuit&) = delete;
  ~HeldQuit() { Release(); }

  // Keeps `message` when it is a WM_QUIT; true when it was one.
  bool Keep(const MSG& message) {
    if (message.message != WM_QUIT) return false;
    held_ = true;
    code_ = static_cast<int>(message.wParam);
    return true;
  }
  // Takes a WM_QUIT now waiting in the queue, if there is one.
  void TakeWaiting() {
    MSG message;
    while (PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) Keep(message);
  }
  // Posts the kept WM_QUIT again, with its exit code.
  void Release() {
    if (!held_) return;
    held_ = false;
    PostQuitMessage(code_);
  }

 private:
  bool held_ = false;
  int code_ = 0;
};

}  // namespace winapi
