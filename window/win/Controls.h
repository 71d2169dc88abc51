#pragma once

// The small layer that stands where a component library would: thin wrappers over
// the main window's child windows and timers. The wrappers own nothing; the parent
// destroys its children, and destroying a window kills its timers.

#include <windows.h>

#include <string>

#include "window/TabletCycle.h"
#include "winapi/Gdi.h"

namespace window::win {

// A STATIC that sizes itself to its text, like a label with automatic size. A CR in
// the text starts a second line.
class Label final : public StatusLabel {
 public:
  void Attach(HWND window) { window_ = window; }
  HWND Handle() const { return window_; }
  // A live region: each new text that tells the operator something is announced to
  // screen readers (EVENT_OBJECT_LIVEREGIONCHANGED) once it is shown.
  void AnnounceChanges() { announces_ = true; }

  std::string Text() const override;
  void SetText(const std::string& text) override;
  void Repaint() override;

 private:
  void FitToText();
  HWND window_ = nullptr;
  bool announces_ = false;
};

class Button final : public Switch {
 public:
  void Attach(HWND window) { window_ = window; }
  HWND Handle() const { return window_; }
  bool Enabled() const override { return IsWindowEnabled(window_) != FALSE; }
  void Enable(bool on) override { EnableWindow(window_, on); }

 private:
  HWND window_ = nullptr;
};

// A multi-line EDIT showing the log.
class Memo final : public LogView {
 public:
  void Attach(HWND window) { window_ = window; }
  HWND Handle() const { return window_; }
  bool Enabled() const override { return IsWindowEnabled(window_) != FALSE; }
  void Enable(bool on) override { EnableWindow(window_, on); }
  void SetLines(const calibration::LogLines& lines) override;

 private:
  HWND window_ = nullptr;
};

// A window timer. Enabling starts a new period; a WM_TIMER already queued when it was
// disabled is stray and must be ignored by the owner (see Fires).
class Timer final : public Switch {
 public:
  Timer(UINT_PTR id, UINT period) : id_(id), period_(period) {}
  void Attach(HWND owner) { owner_ = owner; }

  bool Enabled() const override { return enabled_; }
  void Enable(bool on) override;
  // True when a WM_TIMER with this id is a real tick.
  bool Fires(UINT_PTR id) const { return id == id_ && enabled_; }

 private:
  HWND owner_ = nullptr;
  UINT_PTR id_;
  UINT period_;
  bool enabled_ = false;
};

}  // namespace window::win
