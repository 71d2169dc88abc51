#pragma once

// The part of the system's error texts that needs no Windows to work out, written
// apart from SystemError.h so that it builds and is tested on the build machine.

#include <string>
#include <string_view>

namespace winapi {

// The system's message texts may hold inserts (%1, or %1!s! with a format) for the
// caller to fill. Asked for without arguments they come back as they are, and "Bad EXE
// format for %1." would reach the operator so. Each insert is filled with `subject`.
inline std::wstring FillInserts(std::wstring_view text, std::wstring_view subject) {
  std::wstring filled;
  std::size_t i = 0;
  while (i < text.size()) {
    const bool insert = text[i] == L'%' && i + 1 < text.size() && text[i + 1] >= L'1' && text[i + 1] <= L'9';
    if (!insert) {
      filled += text[i++];
      continue;
    }
    i += 2;
    if (i < text.size() && text[i] >= L'0' && text[i] <= L'9') ++i;  // %10 to %99
    if (i < text.size() && text[i] == L'!') {                        // a format, %1!s!
      const std::size_t end = text.find(L'!', i + 1);
      if (end != std::wstring_view::npos) i = end + 1;
    }
    filled += subject;
  }
  return filled;
}

}  // namespace winapi
