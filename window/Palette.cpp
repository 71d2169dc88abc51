#include "window/Palette.h"

namespace window {

namespace {
constexpr Color Fixed(std::uint32_t rgb) { return {false, rgb, SystemColor::kWindow}; }
constexpr Color System(SystemColor index) { return {true, 0, index}; }
}  // namespace

Palette ChoosePalette(bool high_contrast) {
  if (high_contrast) {
    return {System(SystemColor::kWindow),     System(SystemColor::kWindowText), System(SystemColor::kWindow),
            System(SystemColor::kButtonText), System(SystemColor::kGrayText),   std::nullopt};
  }
  return {Fixed(0xF8F8F8),
          Fixed(0xFF0000),  // blue
          System(SystemColor::kWindow),
          Fixed(0x0000FF),  // red
          System(SystemColor::kButtonShadow),
          System(SystemColor::kButtonHighlight)};
}

}  // namespace window
