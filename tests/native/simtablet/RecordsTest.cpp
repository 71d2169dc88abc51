#include "simtablet/Records.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/support/FactoryRecord.h"

namespace simtablet {
namespace {

using testing_support::FactoryRecordEndingIn;
using testing_support::kFactoryRecord;

constexpr std::int32_t kCopies[] = {8191, 8190, 8189};

Block Blank() {
  Block block;
  block.fill(0xFF);
  return block;
}

Block Filled(std::uint8_t value) {
  Block block;
  block.fill(value);
  return block;
}

TEST(RecordsTest, TheStandInsOwnChecksumRules) {
  const struct {
    const char* name;
    Block record;
    bool unprogrammed;
    bool holds;
  } cases[] = {
      {"factory record", kFactoryRecord, false, true},
      {"all 0xFF", Blank(), true, false},
      {"all zero", Filled(0x00), false, true},
      {"FF payload with its sum 0x3DC2", FactoryRecordEndingIn(0x3D, 0xC2), false, false},
      {"FF FF tail only", FactoryRecordEndingIn(0xFF, 0xFF), true, false},
      {"FF 00 tail", FactoryRecordEndingIn(0xFF, 0x00), false, false},
      {"low byte off by one", FactoryRecordEndingIn(0x39, 0xF9), false, false},
      {"high and low swapped", FactoryRecordEndingIn(0xF8, 0x39), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsUnprogrammed(c.record), c.unprogrammed);
    EXPECT_EQ(ChecksumHolds(c.record), c.holds);
  }
  Block all_ff = Blank();
  all_ff[62] = 0x3D;
  all_ff[63] = 0xC2;
  EXPECT_TRUE(ChecksumHolds(all_ff)) << "62 * 0xFF = 15810 = 0x3DC2";
  Block stored = Filled(0xFF);
  StoreChecksum(stored);
  EXPECT_EQ(stored[62], 0x3D);
  EXPECT_EQ(stored[63], 0xC2);
}

TEST(RecordsTest, WholeRecordsFillAllThreeCopiesAndNothingElse) {
  Block own{};
  for (std::size_t i = 0; i < own.size(); ++i) own[i] = static_cast<std::uint8_t>(i);
  const struct {
    const char* name;
    std::function<void(Tablet&)> load;
    Block expected;
  } cases[] = {
      {"default", LoadDefaultRecord, kFactoryRecord},
      {"blank", LoadBlankRecord, Blank()},
      {"own", [&](Tablet& t) { LoadOwnRecord(t, own); }, own},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tablet tablet;
    Block neighbour{};
    neighbour.fill(0x12);
    tablet.SetBlock(8188, neighbour);
    for (const std::int32_t number : kCopies) tablet.SetBlock(number, Block{});

    c.load(tablet);

    for (const std::int32_t number : kCopies) {
      EXPECT_EQ(tablet.block(number), c.expected) << "copy " << number;
    }
    EXPECT_EQ(tablet.block(8188), neighbour) << "a block outside the copies changed";
  }
}

TEST(RecordsTest, OddCopyRecordsSpoilOnlyTheChosenCopy) {
  // The low checksum byte inverted: 0xF8 becomes 0x07, which no payload check passes.
  const Block bad_copy = FactoryRecordEndingIn(0x39, 0x07);
  // Byte 3 one higher, with the sum that follows: 14841 = 0x39F9.
  Block other_copy = FactoryRecordEndingIn(0x39, 0xF9);
  other_copy[3] = 0x02;
  for (const std::int32_t odd : kCopies) {
    SCOPED_TRACE(::testing::Message() << "odd copy " << odd);
    Tablet bad;
    Tablet disagreeing;
    ASSERT_TRUE(LoadBadChecksum(bad, odd));
    ASSERT_TRUE(LoadDisagreeing(disagreeing, odd));
    for (const std::int32_t number : kCopies) {
      SCOPED_TRACE(::testing::Message() << "copy " << number);
      EXPECT_EQ(bad.block(number), number == odd ? bad_copy : kFactoryRecord);
      EXPECT_EQ(disagreeing.block(number), number == odd ? other_copy : kFactoryRecord);
    }
  }
}

TEST(RecordsTest, OddCopyRecordsRefuseABlockThatIsNoCopy) {
  for (const std::int32_t number : {8188, 8192, 0, -8191}) {
    SCOPED_TRACE(::testing::Message() << "block " << number);
    Tablet tablet;
    LoadBlankRecord(tablet);
    const Tablet before = tablet;
    EXPECT_FALSE(LoadBadChecksum(tablet, number));
    EXPECT_FALSE(LoadDisagreeing(tablet, number));
    EXPECT_TRUE(tablet == before);
  }
}

TEST(RecordsTest, OwnRecordMustBeExactlySixtyFourBytes) {
  for (const std::size_t size : {0u, 1u, 63u, 64u, 65u, 128u}) {
    SCOPED_TRACE(::testing::Message() << size << " bytes");
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 5);
    const auto record = RecordFromBytes(bytes);
    ASSERT_EQ(record.has_value(), size == 64);
    if (record) {
      EXPECT_TRUE(std::equal(record->begin(), record->end(), bytes.begin()));
    }
  }
}

}  // namespace
}  // namespace simtablet
