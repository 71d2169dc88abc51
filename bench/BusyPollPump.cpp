// The message pump of the busy-poll build: never blocks, so every timed wait of a pass
// spins over PeekMessage as the behaviour words it. Linked into Orvane.exe in place of
// window/win/MessagePump.cpp, to measure what blocking saves. Never for release.

#include "window/win/WindowHost.h"

namespace window::win {

void WindowHost::PumpMessages(std::uint32_t /*max_wait*/) { DispatchPending(); }

}  // namespace window::win
