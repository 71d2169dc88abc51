#include "window/Accessibility.h"

#include "window/StatusTexts.h"

namespace ui {

namespace {
bool IsReadingWithDots(std::string_view text) {
  constexpr std::string_view reading = kReading;
  return text.size() > reading.size() && text.substr(0, reading.size()) == reading &&
         text.find_first_not_of('.', reading.size()) == std::string_view::npos;
}

constexpr Colour Fixed(std::uint32_t rgb) { return {false, rgb, SystemColor::kWindow}; }
constexpr Colour System(SystemColor index) { return {true, 0, index}; }
}  // namespace

bool ShouldAnnounce(std::string_view previous, std::string_view next) {
  if (next == kSearching) return false;
  if (IsReadingWithDots(next)) return false;
  if (next == kNoDevice && previous == kNoDevice) return false;
  return true;
}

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

}  // namespace ui
