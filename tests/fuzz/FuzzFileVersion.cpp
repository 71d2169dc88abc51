// FileVersionIn reads the version resource of whatever library the recorder was given.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "device/LibraryImage.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

std::uint32_t Read32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// Four dot-separated decimal numbers, each below 65536 and written without leading zeros.
bool IsFourPartVersion(std::string_view text) {
  int parts = 0;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || part.size() > 5 || (part.size() > 1 && part[0] == '0')) return false;
    unsigned long value = 0;
    for (const char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value > 0xFFFF) return false;
    ++parts;
    if (dot == std::string_view::npos) return parts == 4;
    text.remove_prefix(dot + 1);
  }
}

// The fixed part's signature is DWORD-aligned in the resource; its file version follows
// 8 bytes after it, most significant DWORD first.
std::string VersionAt(const std::uint8_t* fixed) {
  const std::uint32_t high = Read32(fixed + 8);
  const std::uint32_t low = Read32(fixed + 12);
  return std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." + std::to_string(low >> 16) +
         "." + std::to_string(low & 0xFFFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::uint8_t kSignature[] = {0xBD, 0x04, 0xEF, 0xFE};
  const std::string version = device::FileVersionIn(data, size);
  FUZZ_CHECK(device::FileVersionIn(nullptr, size).empty());
  FUZZ_CHECK_SAYING(version.empty() || IsFourPartVersion(version), "got \"" + version + "\"");

  std::string expected;
  for (std::size_t at = 0; at + 16 <= size; at += 4) {
    if (std::memcmp(data + at, kSignature, sizeof kSignature) == 0) {
      expected = VersionAt(data + at);
      break;
    }
  }
  FUZZ_CHECK_SAYING(version == expected, "got \"" + version + "\", expected \"" + expected + "\"");
  return 0;
}
