#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace testing_support {

using Record = std::array<std::uint8_t, 64>;

// The factory calibration record as the tool's log shows it, written out by hand:
// 06 0E 1D 01, 58 bytes FF, then 6 + 14 + 29 + 1 + 58 * 255 = 14840 = 0x39F8, high
// byte first. Tests compare against this, never against what the code under test
// builds.
inline constexpr const char* kFactoryDump[4] = {
    "06 0E 1D 01 FF FF FF FF FF FF FF FF FF FF FF FF ",
    "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF ",
    "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF ",
    "FF FF FF FF FF FF FF FF FF FF FF FF FF FF 39 F8 ",
};

constexpr std::uint8_t HexDigit(char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'A' + 10); }

// The 64 bytes of four dump lines of 16 "XX " each.
constexpr Record RecordOfDump(const char* const (&lines)[4]) {
  Record record{};
  for (std::size_t i = 0; i < record.size(); ++i) {
    const char* hex = lines[i / 16] + 3 * (i % 16);
    record[i] = static_cast<std::uint8_t>(HexDigit(hex[0]) << 4 | HexDigit(hex[1]));
  }
  return record;
}

inline constexpr Record kFactoryRecord = RecordOfDump(kFactoryDump);

// The factory record with other bytes 62 and 63.
constexpr Record FactoryRecordEndingIn(std::uint8_t high, std::uint8_t low) {
  Record record = kFactoryRecord;
  record[62] = high;
  record[63] = low;
  return record;
}

}  // namespace testing_support
