#pragma once

// The status line's texts, as the operator sees them: set by the window and the tablet
// cycle, and told apart by what is announced to screen readers.

namespace window {

inline constexpr char kSearching[] = "Searching Device...";
inline constexpr char kNoDevice[] = "No Device found!";
inline constexpr char kTabletFound[] = "Tablet found on usb!";
inline constexpr char kReading[] = " Reading ";
inline constexpr char kDataOk[] = " Tablet data is ok\r Reset end.";
inline constexpr char kDataIncorrect[] = "Tablet data is incorrect!\rPlease Press \"Reset Tablet\" button.";
inline constexpr char kResetting[] = " Reseting ... ";
inline constexpr char kEraseFailed[] = "Reset Tablet fail, please try again!";
inline constexpr char kWriteFailed[] = "Write data fail. please try again!";
inline constexpr char kResetSuccess[] = "Reset Tablet success!\rPlease unplug usb cable, and plugin again.";

}  // namespace window
