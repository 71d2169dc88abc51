#include "simtablet/Records.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "calibration/CalibrationBlock.h"

namespace simtablet {
namespace {

using calibration::ChecksumHolds;
using calibration::DefaultBlock;
using calibration::IsUnprogrammed;

Block Blank() {
  Block block;
  block.fill(0xFF);
  return block;
}

TEST(RecordsTest, WholeRecordsFillAllThreeCopiesAndNothingElse) {
  Block own{};
  for (std::size_t i = 0; i < own.size(); ++i) own[i] = static_cast<std::uint8_t>(i);
  const struct {
    const char* name;
    std::function<void(Tablet&)> load;
    Block expected;
  } cases[] = {
      {"default", LoadDefaultRecord, DefaultBlock()},
      {"blank", LoadBlankRecord, Blank()},
      {"own", [&](Tablet& t) { LoadOwnRecord(t, own); }, own},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tablet tablet;
    Block neighbour{};
    neighbour.fill(0x12);
    tablet.SetBlock(8188, neighbour);
    for (const std::int32_t number : calibration::kBlockNumbers) tablet.SetBlock(number, Block{});

    c.load(tablet);

    for (const std::int32_t number : calibration::kBlockNumbers) {
      EXPECT_EQ(tablet.block(number), c.expected) << "copy " << number;
    }
    EXPECT_EQ(tablet.block(8188), neighbour) << "a block outside the copies changed";
  }
}

TEST(RecordsTest, OddCopyRecordsSpoilOnlyTheChosenCopy) {
  for (const std::int32_t odd : calibration::kBlockNumbers) {
    SCOPED_TRACE(::testing::Message() << "odd copy " << odd);
    Tablet bad;
    Tablet disagreeing;
    ASSERT_TRUE(LoadBadChecksum(bad, odd));
    ASSERT_TRUE(LoadDisagreeing(disagreeing, odd));
    for (const std::int32_t number : calibration::kBlockNumbers) {
      SCOPED_TRACE(::testing::Message() << "copy " << number);
      if (number != odd) {
        EXPECT_EQ(bad.block(number), DefaultBlock());
        EXPECT_EQ(disagreeing.block(number), DefaultBlock());
        continue;
      }
      EXPECT_FALSE(ChecksumHolds(bad.block(number))) << "bad-checksum copy passes its checksum";
      EXPECT_FALSE(IsUnprogrammed(bad.block(number))) << "bad-checksum copy escapes the test";
      EXPECT_TRUE(ChecksumHolds(disagreeing.block(number))) << "disagreeing copy fails its checksum";
      EXPECT_NE(disagreeing.block(number), DefaultBlock()) << "disagreeing copy agrees";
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
