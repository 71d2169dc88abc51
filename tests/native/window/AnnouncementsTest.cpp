/*
 * Runs ShouldAnnounce over pairs of successive status texts and compares its answer with the
 * expected one. Real news must be announced, even when it interrupts the dot phase. The first text
 * after an empty one, an unchanged text and a text that just gains a dot must not be.
 */
#include "window/Announcements.h"

#include <gtest/gtest.h>

namespace window {
namespace {

TEST(Announcements, StatusTextsThatTellSomethingAreAnnouncedTicksAreNot) {
  const struct {
    const char* previous;
    const char* next;
    bool announced;
  } cases[] = {
      {"", "Searching Device...", false},
      {"Searching Device...", "No Device found!", true},
      {"No Device found!", "No Device found!", false},  // the next search tick
      {"No Device found!", "Tablet found on usb!", true},
      {"Tablet found on usb!", " Reading ", true},
      {" Reading ", " Reading .", false},
      {" Reading .........", " Reading ..........", false},
      {" Reading ....", " Tablet data is ok\r Reset end.", true},
      {" Reading ....", "Tablet data is incorrect!\rPlease Press \"Reset Tablet\" button.", true},
      {"Tablet data is incorrect!\rPlease Press \"Reset Tablet\" button.", " Reseting ... ", true},
      {" Reseting ... ", "Reset Tablet success!\rPlease unplug usb cable, and plugin again.", true},
      {" Reseting ... ", "Reset Tablet fail, please try again!", true},
      {"Reset Tablet fail, please try again!", " Reseting ... ", true},
      {" Reseting ... ", "Write data fail. please try again!", true},
      {"Reset Tablet success!\rPlease unplug usb cable, and plugin again.", "No Device found!", true},
      // The button pressed after the tablet was pulled: said again, it is news.
      {"Tablet data is incorrect!\rPlease Press \"Reset Tablet\" button.", "No Device found!", true},
      {"Tablet found on usb!", " Reading x", true},
  };
  // The last row keeps the dot rule narrow: " Reading x" also extends the previous text by one
  // character, yet it counts as news because that character is no dot.
  for (const auto& c : cases) {
    // A failure then names the pair that caused it; the std::string is needed because two char
    // pointers cannot be added.
    SCOPED_TRACE(std::string(c.previous) + " -> " + c.next);
    EXPECT_EQ(ShouldAnnounce(c.previous, c.next), c.announced);
  }
}

}  // namespace
}  // namespace window
