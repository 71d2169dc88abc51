/*
 * Checks the colors that ChoosePalette returns with high contrast off and on. Off, the palette
 * mixes fixed colors with system ones; on, it must hold no fixed color and no etch.
 */
#include "window/Palette.h"

#include <gtest/gtest.h>

namespace window {
namespace {

TEST(Palette, WithoutHighContrastTheWindowKeepsItsOwnColors) {
  const Palette palette = ChoosePalette(false);
  // The parentheses keep the macro from splitting the braces at their commas. The first member
  // tells a system color (true) from a fixed value (false).
  EXPECT_EQ(palette.form_background, (Color{false, 0xF8F8F8, SystemColor::kWindow}));
  EXPECT_EQ(palette.text, (Color{false, 0xFF0000, SystemColor::kWindow})) << "blue, as a COLORREF";
  EXPECT_EQ(palette.caption, (Color{false, 0x0000FF, SystemColor::kWindow})) << "red, as a COLORREF";
  EXPECT_EQ(palette.log_background, (Color{true, 0, SystemColor::kWindow}));
  EXPECT_EQ(palette.caption_disabled, (Color{true, 0, SystemColor::kButtonShadow}));
  EXPECT_EQ(palette.caption_etch, (Color{true, 0, SystemColor::kButtonHighlight}));
}

TEST(Palette, InHighContrastEveryColorIsTheSystems) {
  const Palette palette = ChoosePalette(true);
  EXPECT_EQ(palette.form_background, (Color{true, 0, SystemColor::kWindow}));
  EXPECT_EQ(palette.text, (Color{true, 0, SystemColor::kWindowText}));
  EXPECT_EQ(palette.log_background, (Color{true, 0, SystemColor::kWindow}));
  EXPECT_EQ(palette.caption, (Color{true, 0, SystemColor::kButtonText}));
  EXPECT_EQ(palette.caption_disabled, (Color{true, 0, SystemColor::kGrayText}));
  // The etch can be absent, unlike the other colors.
  EXPECT_FALSE(palette.caption_etch) << "an etch would draw a second color the theme did not choose";
}

}  // namespace
}  // namespace window
