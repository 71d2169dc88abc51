#pragma once

#include <windows.h>

#include "winapi/Gdi.h"

namespace winapi {

// Pixels per logical inch of the screen; 96 when the screen will not say.
inline int ScreenDpi() {
  const ClientDc screen(nullptr);
  const int dpi = screen.Get() != nullptr ? GetDeviceCaps(screen.Get(), LOGPIXELSY) : 0;
  return dpi > 0 ? dpi : 96;
}

}  // namespace winapi
