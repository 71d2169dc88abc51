#include "window/Accessibility.h"

#include <gtest/gtest.h>

namespace ui {
namespace {

TEST(Accessibility, StatusTextsThatTellSomethingAreAnnouncedTicksAreNot) {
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
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.previous) + " -> " + c.next);
    EXPECT_EQ(ShouldAnnounce(c.previous, c.next), c.announced);
  }
}

TEST(Accessibility, WithoutHighContrastTheWindowKeepsItsOwnColours) {
  const Palette palette = ChoosePalette(false);
  EXPECT_EQ(palette.form_background, (Colour{false, 0xF8F8F8, SystemColor::kWindow}));
  EXPECT_EQ(palette.text, (Colour{false, 0xFF0000, SystemColor::kWindow})) << "blue, as a COLORREF";
  EXPECT_EQ(palette.caption, (Colour{false, 0x0000FF, SystemColor::kWindow})) << "red, as a COLORREF";
  EXPECT_EQ(palette.log_background, (Colour{true, 0, SystemColor::kWindow}));
  EXPECT_EQ(palette.caption_disabled, (Colour{true, 0, SystemColor::kButtonShadow}));
  EXPECT_EQ(palette.caption_etch, (Colour{true, 0, SystemColor::kButtonHighlight}));
}

TEST(Accessibility, InHighContrastEveryColourIsTheSystems) {
  const Palette palette = ChoosePalette(true);
  EXPECT_EQ(palette.form_background, (Colour{true, 0, SystemColor::kWindow}));
  EXPECT_EQ(palette.text, (Colour{true, 0, SystemColor::kWindowText}));
  EXPECT_EQ(palette.log_background, (Colour{true, 0, SystemColor::kWindow}));
  EXPECT_EQ(palette.caption, (Colour{true, 0, SystemColor::kButtonText}));
  EXPECT_EQ(palette.caption_disabled, (Colour{true, 0, SystemColor::kGrayText}));
  EXPECT_FALSE(palette.caption_etch) << "an etch would draw a second colour the theme did not choose";
}

}  // namespace
}  // namespace ui
