#include "window/win/ErrorBox.h"

#include <deque>

#include "window/TabletCycle.h"
#include "winapi/HeldQuit.h"
#include "winapi/Utf8.h"

namespace window::win {

namespace {

// kUnexpectedError as a wide literal: shown when an error's own text could not even be
// kept, so showing it must not allocate.
struct WideText {
  wchar_t text[sizeof kUnexpectedError];
  constexpr WideText() : text{} {
    for (std::size_t i = 0; i < sizeof kUnexpectedError; ++i)
      text[i] = static_cast<wchar_t>(kUnexpectedError[i]);
  }
};
constexpr WideText kUnexpected;

struct Error {
  HWND owner = nullptr;
  std::wstring text;  // empty: an error whose text could not be kept
};

// The errors waiting for a box, in the order they came, on the one thread that shows
// them: the window's.
class Errors {
 public:
  void Add(HWND owner, const std::string& text) noexcept {
    try {
      waiting_.push_back({owner, winapi::FromUtf8(text)});
    } catch (...) {
      unkept_ = true;
    }
  }
  bool Empty() const noexcept { return waiting_.empty() && !unkept_; }
  Error TakeNext() noexcept {
    Error next;
    if (waiting_.empty()) {
      unkept_ = false;
      return next;
    }
    next.owner = waiting_.front().owner;
    next.text.swap(waiting_.front().text);
    waiting_.pop_front();
    return next;
  }

  bool showing = false;

 private:
  std::deque<Error> waiting_;
  bool unkept_ = false;  // an error that could not even be queued
};

Errors& Waiting() noexcept {
  static Errors errors;
  return errors;
}

}  // namespace

void ShowErrorBox(HWND owner, const std::string& text) noexcept {
  Errors& errors = Waiting();
  errors.Add(owner, text);
  if (errors.showing) return;  // the box on screen shows it once it is closed
  errors.showing = true;
  // A window destroyed meanwhile may have posted the quit, which would end each box the
  // moment it showed; it goes on once the last box is closed.
  winapi::HeldQuit quit;
  while (!errors.Empty()) {
    const Error next = errors.TakeNext();
    // The owner may be gone by the time a waiting error's turn comes, destroyed with the
    // box before it; a box for a window that is gone would not show at all.
    const HWND live_owner = next.owner != nullptr && IsWindow(next.owner) ? next.owner : nullptr;
    quit.TakeWaiting();
    MessageBoxW(live_owner, next.text.empty() ? kUnexpected.text : next.text.c_str(), L"Orvane",
                MB_OK | MB_ICONERROR);
  }
  errors.showing = false;
}

}  // namespace window::win
