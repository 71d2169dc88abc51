#pragma once

#include <windows.h>

namespace winapi {

// Whether a high-contrast theme is on now. Asked afresh each time: the operator may
// switch it while a program runs, and the system then broadcasts WM_SETTINGCHANGE.
inline bool HighContrastOn() {
  HIGHCONTRASTW high_contrast{};
  high_contrast.cbSize = sizeof high_contrast;
  return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof high_contrast, &high_contrast, 0) &&
         (high_contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

}  // namespace winapi
