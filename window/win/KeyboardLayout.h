#pragma once

#include <windows.h>

#include <string>

namespace window::win {

// The installed keyboard layout with this display name ("Layout Text"), or null when
// the system has none. Nothing is loaded or installed.
HKL FindInstalledLayout(const std::wstring& name);

// Switches to a named layout while a control has the focus, and back when it loses it.
class InputLayoutWhileFocused {
 public:
  explicit InputLayoutWhileFocused(std::wstring name) : name_(std::move(name)) {}
  void OnFocus();
  void OnFocusLost();

 private:
  std::wstring name_;
  HKL previous_ = nullptr;
};

}  // namespace window::win
