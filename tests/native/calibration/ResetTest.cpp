#include "calibration/Reset.h"

#include <gtest/gtest.h>

#include "calibration/CalibrationBlock.h"
#include "tests/support/FactoryRecord.h"
#include "tests/support/FakeTablet.h"

namespace calibration {
namespace {

using testing_support::FakeTablet;
using testing_support::kFactoryRecord;

TEST(Reset, CallSequencesAndOutcomes) {
  const struct {
    const char* name;
    bool erase_fails;
    std::int32_t failing_write;  // 0: none
    ResetOutcome outcome;
    std::vector<std::string> ops;
  } cases[] = {
      {"all succeed",
       false,
       0,
       ResetOutcome::Success,
       {"erase 0 31", "write 8191", "write 8190", "write 8189"}},
      {"erase fails, nothing written", true, 0, ResetOutcome::EraseFailed, {"erase 0 31"}},
      {"write of 8191 fails", false, 8191, ResetOutcome::WriteFailed, {"erase 0 31", "write 8191"}},
      {"write of 8190 fails",
       false,
       8190,
       ResetOutcome::WriteFailed,
       {"erase 0 31", "write 8191", "write 8190"}},
      {"write of 8189 fails",
       false,
       8189,
       ResetOutcome::WriteFailed,
       {"erase 0 31", "write 8191", "write 8190", "write 8189"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTablet tablet;
    tablet.erase_fails = c.erase_fails;
    if (c.failing_write) tablet.failing_writes.insert(c.failing_write);

    EXPECT_EQ(RunResetSequence(tablet), c.outcome);
    EXPECT_EQ(tablet.Ops(), c.ops);
    for (std::size_t i = 1; i < tablet.calls.size(); ++i) {
      EXPECT_EQ(tablet.calls[i].byte_count, 64);
      EXPECT_EQ(tablet.calls[i].reserved, 0);
      EXPECT_EQ(tablet.calls[i].bytes, kFactoryRecord) << "write " << i;
    }
  }
}

TEST(Reset, FailedWriteKeepsTheCopiesWrittenBeforeIt) {
  FakeTablet tablet;
  CalibrationBlock old;
  old.fill(0x11);
  tablet.Store(old);
  tablet.failing_writes.insert(8190);
  EXPECT_FALSE(WriteDefaultData(tablet));
  EXPECT_EQ(tablet.blocks[8191], kFactoryRecord);
  EXPECT_EQ(tablet.blocks[8190], old);
  EXPECT_EQ(tablet.blocks[8189], old) << "nothing after the failed write is written";
}

}  // namespace
}  // namespace calibration
