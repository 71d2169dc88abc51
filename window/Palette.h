#pragma once

// Which colors the window paints with, in its own theme and in high contrast: plain
// C++, tested on the build machine.

#include <cstdint>
#include <optional>

namespace window {

enum class SystemColor { kWindow, kWindowText, kButtonText, kGrayText, kButtonHighlight, kButtonShadow };

// A fixed color (0x00BBGGRR, as a COLORREF), or one of the system's colors.
struct Color {
  bool system = false;
  std::uint32_t rgb = 0;
  SystemColor index = SystemColor::kWindow;
  bool operator==(const Color&) const = default;
};

struct Palette {
  Color form_background;  // the form, and behind the labels
  Color text;             // the labels and the log
  Color log_background;
  Color caption;  // the reset button's, enabled
  // Disabled, the caption is drawn etched: first `caption_etch` one pixel down and
  // right, then `caption_disabled`. Without an etch color it is drawn once.
  Color caption_disabled;
  std::optional<Color> caption_etch;
  bool operator==(const Palette&) const = default;
};

// The window's own colors, or, while a high-contrast theme is on, the system's.
Palette ChoosePalette(bool high_contrast);

}  // namespace window
