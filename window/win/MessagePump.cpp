#include "window/win/WindowHost.h"

// On its own in this file, so that a build made to measure the tool can link a pump of
// its own in its place without touching the rest of the host.

namespace window::win {

void WindowHost::PumpMessages(std::uint32_t max_wait) {
  // Sleeps until input arrives or the time is up, instead of spinning a core.
  if (max_wait != 0) {
    MsgWaitForMultipleObjectsEx(0, nullptr, max_wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
  DispatchPending();
}

}  // namespace window::win
