/*
 * Pins down the rules of a 64-byte block: bytes 0 to 61 are summed as unsigned values, and bytes
 * 62 and 63 store that sum, high byte first. Filled sets every byte alike and WithTail then
 * replaces only the stored sum, so payload and tail can be varied separately. Expected bytes and
 * sums are written as literals, which keeps them independent of the functions being tested.
 */
#include "calibration/CalibrationBlock.h"

#include <gtest/gtest.h>

namespace calibration {
namespace {

CalibrationBlock Filled(std::uint8_t value) {
  CalibrationBlock block;
  block.fill(value);
  return block;
}

CalibrationBlock WithTail(CalibrationBlock block, std::uint8_t high, std::uint8_t low) {
  block[62] = high;
  block[63] = low;
  return block;
}

TEST(CalibrationBlock, DefaultBlockIsTheFactoryRecord) {
  const CalibrationBlock block = DefaultBlock();
  CalibrationBlock expected = Filled(0xFF);
  expected[0] = 0x06;
  expected[1] = 0x0E;
  expected[2] = 0x1D;
  expected[3] = 0x01;
  // The sum by hand: 6 + 14 + 29 + 1 = 50, plus 58 bytes of 255 = 14790, gives 14840 = 0x39F8.
  expected[62] = 0x39;
  expected[63] = 0xF8;
  EXPECT_EQ(block, expected);
  EXPECT_EQ(Checksum(block), 0x39F8);
  EXPECT_TRUE(ChecksumHolds(block));
  EXPECT_FALSE(IsUnprogrammed(block));
}

TEST(CalibrationBlock, ChecksumIsTheUnsignedSumOfThePayloadOnly) {
  CalibrationBlock block = Filled(0xFF);  // 62 * 255 = 15810, the largest sum
  EXPECT_EQ(Checksum(block), 15810);
  block[62] = 0x12;
  block[63] = 0x34;
  EXPECT_EQ(Checksum(block), 15810) << "bytes 62 and 63 are not part of the sum";
}

// With all bytes 0xFF the tail reads 65535 while the payload sums to 15810, so such a block fails
// the checksum and has to be recognised separately. A single 0xFF in the tail is not enough.
TEST(CalibrationBlock, MarkerAndChecksumEdgeCases) {
  const struct {
    const char* name;
    CalibrationBlock block;
    bool unprogrammed;
    bool checksum_holds;
  } cases[] = {
      {"all 0xFF is unprogrammed", Filled(0xFF), true, false},
      {"0xFF 0x00 tail is tested and fails", WithTail(Filled(0xFF), 0xFF, 0x00), false, false},
      {"0x00 0xFF tail is tested and fails", WithTail(Filled(0xFF), 0x00, 0xFF), false, false},
      {"0xFF payload with its true sum 0x3DC2", WithTail(Filled(0xFF), 0x3D, 0xC2), false, true},
      {"64 zero bytes pass", Filled(0x00), false, true},
      {"checksum bytes swapped fail", WithTail(DefaultBlock(), 0xF8, 0x39), false, false},
      {"low byte off by one fails", WithTail(DefaultBlock(), 0x39, 0xF9), false, false},
      {"high byte off by one fails", WithTail(DefaultBlock(), 0x38, 0xF8), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsUnprogrammed(c.block), c.unprogrammed);
    EXPECT_EQ(ChecksumHolds(c.block), c.checksum_holds);
  }
}

TEST(CalibrationBlock, CopiesAgreeOnlyWhenAll64BytesMatch) {
  const CalibrationBlock a = DefaultBlock();
  EXPECT_TRUE(CopiesAgree(a, DefaultBlock()));
  for (std::size_t i : {std::size_t{0}, std::size_t{31}, std::size_t{62}, std::size_t{63}}) {
    SCOPED_TRACE("differing byte " + std::to_string(i));
    CalibrationBlock b = a;
    // Flipping a bit always changes the byte; indexes 62 and 63 prove the stored sum is compared
    // too.
    b[i] ^= 0x01;
    EXPECT_FALSE(CopiesAgree(a, b));
  }
}

}  // namespace
}  // namespace calibration
