#include "window/win/Controls.h"

#include <stdexcept>

#include "window/Announcements.h"
#include "winapi/SystemError.h"
#include "winapi/Utf8.h"
#include "winapi/WindowText.h"

namespace window::win {

namespace {
// Windows 8's event for a live region's change; older systems ignore it.
constexpr DWORD kLiveRegionChanged = 0x8019;  // EVENT_OBJECT_LIVEREGIONCHANGED
}  // namespace

using winapi::WindowText;

std::string Label::Text() const { return winapi::ToUtf8(WindowText(window_)); }

void Label::SetText(const std::string& text) {
  const std::string previous = announces_ ? Text() : std::string();
  SetWindowTextW(window_, winapi::FromUtf8(text).c_str());
  FitToText();
  if (announces_ && ShouldAnnounce(previous, text)) {
    NotifyWinEvent(kLiveRegionChanged, window_, OBJID_CLIENT, CHILDID_SELF);
  }
}

void Label::Repaint() {
  // The parent too: a label that shrank leaves part of the form to repaint.
  InvalidateRect(window_, nullptr, TRUE);
  RedrawWindow(GetParent(window_), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void Label::FitToText() {
  const std::wstring text = WindowText(window_);
  const winapi::ClientDc dc(window_);
  const auto font = reinterpret_cast<HFONT>(SendMessageW(window_, WM_GETFONT, 0, 0));
  const HGDIOBJ previous = SelectObject(dc.Get(), font);
  RECT bounds{};
  // The same measure the STATIC paints with: no word wrap, CR and LF break lines.
  DrawTextW(dc.Get(), text.c_str(), static_cast<int>(text.size()), &bounds,
            DT_CALCRECT | DT_LEFT | DT_NOPREFIX | DT_EXPANDTABS);
  SelectObject(dc.Get(), previous);
  SetWindowPos(window_, nullptr, 0, 0, bounds.right, bounds.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Memo::SetLines(const calibration::LogLines& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) text += "\r\n";
    text += lines[i];
  }
  SetWindowTextW(window_, winapi::FromUtf8(text).c_str());
  // Show the end, as a log that was written line by line would.
  const LRESULT length = SendMessageW(window_, WM_GETTEXTLENGTH, 0, 0);
  SendMessageW(window_, EM_SETSEL, static_cast<WPARAM>(length), length);
  SendMessageW(window_, EM_SCROLLCARET, 0, 0);
}

void Timer::Enable(bool on) {
  if (on == enabled_) return;
  enabled_ = on;
  if (on) {
    // A timer that never ticks would leave the cycle stuck without a word.
    if (SetTimer(owner_, id_, period_, nullptr) == 0) {
      const DWORD error = GetLastError();
      enabled_ = false;
      throw std::runtime_error("The window's timer could not be started: " +
                               winapi::ToUtf8(winapi::SystemErrorText(error)));
    }
  } else {
    KillTimer(owner_, id_);
  }
}

}  // namespace window::win
