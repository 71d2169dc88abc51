#pragma once

// What a screen reader is told of the status, and which colours the window paints
// with, apart from Win32: plain C++, tested on the build machine.

#include <cstdint>
#include <optional>
#include <string_view>

namespace ui {

// Whether the status going from `previous` to `next` is announced. Every text that
// tells the operator something is; the growing row of dots after " Reading " is not
// (only the start of it is), nor "No Device found!" again at each search tick, nor
// "Searching Device...", which the window's creation sets before anyone listens.
bool ShouldAnnounce(std::string_view previous, std::string_view next);

enum class SystemColor { kWindow, kWindowText, kButtonText, kGrayText, kButtonHighlight, kButtonShadow };

// A fixed colour (0x00BBGGRR, as a COLORREF), or one of the system's colours.
struct Colour {
  bool system = false;
  std::uint32_t rgb = 0;
  SystemColor index = SystemColor::kWindow;
  bool operator==(const Colour&) const = default;
};

struct Palette {
  Colour form_background;  // the form, and behind the labels
  Colour text;             // the labels and the log
  Colour log_background;
  Colour caption;  // the reset button's, enabled
  // Disabled, the caption is drawn etched: first `caption_etch` one pixel down and
  // right, then `caption_disabled`. Without an etch colour it is drawn once.
  Colour caption_disabled;
  std::optional<Colour> caption_etch;
  bool operator==(const Palette&) const = default;
};

// The window's own colours, or, while a high-contrast theme is on, the system's.
Palette ChoosePalette(bool high_contrast);

}  // namespace ui
