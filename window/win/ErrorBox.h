#pragma once

#include <windows.h>

#include <string>

namespace window::win {

// The error box: the program's caption, the error's text. It needs no window of the
// program's, so start-up shows its errors in it too. A second error raised while a box
// is up (by a message the box's own loop handed on) is not stacked on top of it: it is
// shown once that box is closed.
void ShowErrorBox(HWND owner, const std::string& text) noexcept;

}  // namespace window::win
