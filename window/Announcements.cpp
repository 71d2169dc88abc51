#include "window/Announcements.h"

#include "window/StatusTexts.h"

namespace window {

namespace {
bool IsReadingWithDots(std::string_view text) {
  constexpr std::string_view reading = kReading;
  return text.size() > reading.size() && text.substr(0, reading.size()) == reading &&
         text.find_first_not_of('.', reading.size()) == std::string_view::npos;
}
}  // namespace

bool ShouldAnnounce(std::string_view previous, std::string_view next) {
  if (next == kSearching) return false;
  if (IsReadingWithDots(next)) return false;
  if (next == kNoDevice && previous == kNoDevice) return false;
  return true;
}

}  // namespace window
