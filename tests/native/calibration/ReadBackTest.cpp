/*
 * Runs ReadBack against a fake tablet and a fake saver, and checks the result, the calls made, the
 * buffers and the exact log text. Blocks are read in the order 8191, 8190, 8189, and a failed read
 * or checksum ends the run at that block. Only after all three have passed are the copies
 * compared, and only matching copies lead to a report. The scenario table covers these paths; two
 * further tests cover a report that cannot be saved and a read-back that follows a reset.
 */
#include "calibration/ReadBack.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>

#include "calibration/Reset.h"
#include "tests/support/FactoryRecord.h"
#include "tests/support/FakeTablet.h"

namespace calibration {
namespace {

using testing_support::FactoryRecordEndingIn;
using testing_support::FakeTablet;
using testing_support::kFactoryDump;
using testing_support::kFactoryRecord;

constexpr const char* kReportPath = "C:\\Tools\\TabRead2024030509_07_05.txt";

// Stands in for the report writer. It keeps its own copy of the lines at each call, even when told
// to fail, so a test can see the log as it was before ReadBack appended the file name to it.
class FakeSaver : public ReportSaver {
 public:
  bool fails = false;
  std::vector<LogLines> saved;

  SaveResult Save(const LogLines& lines) override {
    saved.push_back(lines);
    SaveResult result;
    result.path = kReportPath;
    result.saved = !fails;
    if (fails) result.message = "Cannot create file \"" + result.path + "\". Access denied.";
    return result;
  }
};

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Expected dumps, written out byte by byte rather than through the code under test.
const LogLines kDefaultDump(std::begin(kFactoryDump), std::end(kFactoryDump));
// Four lines of 16 bytes make up the 64. Every byte is followed by a space, the last one on a line
// included, and the comparison is exact.
const LogLines kBlankDump(4, Repeat("FF ", 16));

CalibrationBlock Blank() {
  CalibrationBlock block;
  block.fill(0xFF);
  return block;
}

// The payload still sums to 0x39F8, so a stored 0x39F9 misses by one.
CalibrationBlock BadChecksum() { return FactoryRecordEndingIn(0x39, 0xF9); }
const LogLines kBadChecksumDump = {kDefaultDump[0], kDefaultDump[1], kDefaultDump[2],
                                   Repeat("FF ", 14) + "39 F9 "};

// A copy with a checksum of its own that differs from the default record.
CalibrationBlock Variant() {
  // Lowering byte 4 from 0xFF to 0xFE takes the sum from 0x39F8 to 0x39F7, so this block passes
  // its own checksum and only the comparison between copies can reject it.
  CalibrationBlock block = FactoryRecordEndingIn(0x39, 0xF7);
  block[4] = 0xFE;
  return block;
}
const LogLines kVariantDump = {"06 0E 1D 01 FE " + Repeat("FF ", 11), kDefaultDump[1], kDefaultDump[2],
                               Repeat("FF ", 14) + "39 F7 "};

LogLines Concat(std::initializer_list<LogLines> parts) {
  LogLines all;
  for (const LogLines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// These constants are built at start-up in the order they are defined here, so they must stay
// below the dumps they use and above the scenario table.
const LogLines kGood8191 = Concat({kDefaultDump, {"8191 Block verify ok", "8191---------------------------"}});
const LogLines kGood8190 = Concat({kDefaultDump, {"8190 Block verify ok", "8190---------------------------"}});
const LogLines kGood8189 = Concat({kDefaultDump, {"8189 Block verify ok", "8189---------------------------"}});

struct Scenario {
  const char* name;
  std::optional<CalibrationBlock> copies[3];  // 8191, 8190, 8189; nullopt: the read fails
  ReadBackResult result;
  LogLines log;  // before the two lines appended after saving
  // Shows where the run stopped: 1 means 8190 and 8189 were never requested. A read that fails is
  // counted as well.
  int reads;     // ReadBuffer calls made
};

// The logs tell the outcomes apart. A failed read adds nothing for its block; a failed checksum
// adds the dump and an error line, but no dashes. An unprogrammed block gets its dump and dashes
// without a verify line, and the run goes on. It still takes part in the comparison: one good copy
// beside two blank ones is Bad, while three blank ones are Good. The last three rows place the odd
// copy at each position, so that leaving out either neighbouring comparison would be noticed.
const Scenario kScenarios[] = {
    {"three good copies",
     {kFactoryRecord, kFactoryRecord, kFactoryRecord},
     ReadBackResult::Good,
     Concat({kGood8191, kGood8190, kGood8189}),
     3},
    {"three unprogrammed copies",
     {Blank(), Blank(), Blank()},
     ReadBackResult::Good,
     Concat({kBlankDump,
             {"8191---------------------------"},
             kBlankDump,
             {"8190---------------------------"},
             kBlankDump,
             {"8189---------------------------"}}),
     3},
    {"8191 good, others unprogrammed",
     {kFactoryRecord, Blank(), Blank()},
     ReadBackResult::Bad,
     Concat({kGood8191,
             kBlankDump,
             {"8190---------------------------"},
             kBlankDump,
             {"8189---------------------------"}}),
     3},
    {"read of 8191 fails", {std::nullopt, kFactoryRecord, kFactoryRecord}, ReadBackResult::Bad, {}, 1},
    {"read of 8190 fails", {kFactoryRecord, std::nullopt, kFactoryRecord}, ReadBackResult::Bad, kGood8191, 2},
    {"read of 8189 fails",
     {kFactoryRecord, kFactoryRecord, std::nullopt},
     ReadBackResult::Bad,
     Concat({kGood8191, kGood8190}),
     3},
    {"checksum of 8191 fails",
     {BadChecksum(), kFactoryRecord, kFactoryRecord},
     ReadBackResult::Bad,
     Concat({kBadChecksumDump, {"8191 block error"}}),
     1},
    {"checksum of 8190 fails",
     {kFactoryRecord, BadChecksum(), kFactoryRecord},
     ReadBackResult::Bad,
     Concat({kGood8191, kBadChecksumDump, {"8190 block error"}}),
     2},
    {"checksum of 8189 fails",
     {kFactoryRecord, kFactoryRecord, BadChecksum()},
     ReadBackResult::Bad,
     Concat({kGood8191, kGood8190, kBadChecksumDump, {"8189 block error"}}),
     3},
    {"8190 differs from 8189",
     {kFactoryRecord, Variant(), kFactoryRecord},
     ReadBackResult::Bad,
     Concat({kGood8191, kVariantDump, {"8190 Block verify ok", "8190---------------------------"}, kGood8189}),
     3},
    {"8189 differs",
     {kFactoryRecord, kFactoryRecord, Variant()},
     ReadBackResult::Bad,
     Concat({kGood8191, kGood8190, kVariantDump, {"8189 Block verify ok", "8189---------------------------"}}),
     3},
    {"8191 differs from 8190",
     {Variant(), kFactoryRecord, kFactoryRecord},
     ReadBackResult::Bad,
     Concat({kVariantDump, {"8191 Block verify ok", "8191---------------------------"}, kGood8190, kGood8189}),
     3},
};

TEST(ReadBack, EveryOutcomeWithItsLogLines) {
  for (const Scenario& s : kScenarios) {
    SCOPED_TRACE(s.name);
    FakeTablet tablet;
    for (std::size_t i = 0; i < 3; ++i) {
      const std::int32_t number = kBlockNumbers[i];
      if (s.copies[i])
        tablet.blocks[number] = *s.copies[i];
      else
        tablet.failing_reads.insert(number);
    }
    FakeSaver saver;
    ReadBuffers buffers{};
    // Old text is put in first because ReadBack has to clear the log itself. The scenario where
    // 8191 cannot be read expects an empty log, so clearing must happen even when no block is
    // dumped.
    LogLines log = {"text typed by the operator", "lines of an earlier read-back"};

    const ReadBackOutcome outcome = ReadBack(tablet, buffers, log, saver);

    EXPECT_EQ(outcome.result, s.result);
    // Must be an ASSERT: the loop below indexes calls up to this count and would run past the end
    // if fewer were made.
    ASSERT_EQ(tablet.calls.size(), static_cast<std::size_t>(s.reads));
    for (int i = 0; i < s.reads; ++i) {
      EXPECT_EQ(tablet.calls[i].op, "read");
      EXPECT_EQ(tablet.calls[i].block, kBlockNumbers[i]);
      EXPECT_EQ(tablet.calls[i].byte_count, 64);
      EXPECT_EQ(tablet.calls[i].reserved, 0);
      // A failed read has no expected contents, so its buffer is not checked.
      if (s.copies[i]) EXPECT_EQ(buffers[i], *s.copies[i]) << "the buffer of " << kBlockNumbers[i];
    }
    if (s.result == ReadBackResult::Good) {
      ASSERT_EQ(saver.saved.size(), 1u);
      EXPECT_EQ(saver.saved[0], s.log) << "the report holds the log as it stood before saving";
      EXPECT_EQ(log, Concat({s.log, {"Data Saved in file:", kReportPath}}));
    } else {
      EXPECT_TRUE(saver.saved.empty()) << "no report for data that fails";
      EXPECT_EQ(log, s.log);
    }
  }
}

// The data itself is good here, so the result differs from Bad and all three dumps stay in the
// log. The two closing lines with the file name are left out, since they would announce a file
// that was not written.
TEST(ReadBack, ReportThatCannotBeSavedKeepsTheLogAndSaysWhy) {
  FakeTablet tablet;
  tablet.Store(kFactoryRecord);
  FakeSaver saver;
  saver.fails = true;
  ReadBuffers buffers{};
  LogLines log;
  const ReadBackOutcome outcome = ReadBack(tablet, buffers, log, saver);
  EXPECT_EQ(outcome.result, ReadBackResult::ReportNotSaved);
  EXPECT_EQ(log, Concat({kGood8191, kGood8190, kGood8189}));
  EXPECT_FALSE(outcome.report.saved);
  EXPECT_EQ(outcome.report.message,
            "Cannot create file \"C:\\Tools\\TabRead2024030509_07_05.txt\". Access denied.")
      << "the saver's reason reaches the caller";
}

TEST(ReadBack, AfterResetThroughAStoringDeviceReadsGood) {
  FakeTablet tablet;
  // Starting from a block that fails its checksum means a Good result can only come from what the
  // reset wrote; without it the run would end at 8191.
  tablet.Store(BadChecksum());
  ASSERT_EQ(RunResetSequence(tablet), ResetOutcome::Success);
  FakeSaver saver;
  ReadBuffers buffers{};
  LogLines log;
  EXPECT_EQ(ReadBack(tablet, buffers, log, saver).result, ReadBackResult::Good);
  EXPECT_EQ(log, Concat({kGood8191, kGood8190, kGood8189, {"Data Saved in file:", kReportPath}}));
}

}  // namespace
}  // namespace calibration
