#pragma once

// What a screen reader is told of the status line: plain C++, tested on the build
// machine.

#include <string_view>

namespace window {

// Whether the status going from `previous` to `next` is announced. Every text that
// tells the operator something is; the growing row of dots after " Reading " is not
// (only the start of it is), nor "No Device found!" again at each search tick, nor
// "Searching Device...", which the window's creation sets before anyone listens.
bool ShouldAnnounce(std::string_view previous, std::string_view next);

}  // namespace window
