// The tool's read-back and reset against the simulated tablet, through the real
// loading of Quandel.dll that the tool itself does.

#include <gtest/gtest.h>

#include "calibration/ReadBack.h"
#include "calibration/Reset.h"
#include "device/QuandelDevice.h"
#include "tests/support/FactoryRecord.h"
#include "tests/support/InProcessTablet.h"
#include "tests/support/QuandelBesideTest.h"
#include "tests/support/WinTestSupport.h"

namespace {

using calibration::LogLines;
using calibration::ReadBackResult;
using calibration::ResetOutcome;

class MemorySaver : public calibration::ReportSaver {
 public:
  int saves = 0;
  calibration::SaveResult Save(const LogLines&) override {
    ++saves;
    calibration::SaveResult result;
    result.saved = true;
    result.path = "C:\\memory\\TabRead.txt";
    return result;
  }
};

struct ReadBackResultOf {
  ReadBackResult result;
  LogLines log;
};

ReadBackResultOf ReadBackNow(device::TabletDevice& tablet) {
  MemorySaver saver;
  calibration::ReadBuffers buffers{};
  ReadBackResultOf out;
  out.result = calibration::ReadBack(tablet, buffers, out.log, saver).result;
  return out;
}

// The log of a good read-back of the factory record, before the saved-file lines.
LogLines GoodLog() {
  const auto& dump = testing_support::kFactoryDump;
  return {
      dump[0],
      dump[1],
      dump[2],
      dump[3],
      "8191 Block verify ok",
      "8191---------------------------",
      dump[0],
      dump[1],
      dump[2],
      dump[3],
      "8190 Block verify ok",
      "8190---------------------------",
      dump[0],
      dump[1],
      dump[2],
      dump[3],
      "8189 Block verify ok",
      "8189---------------------------",
      "Data Saved in file:",
      "C:\\memory\\TabRead.txt",
  };
}

std::string Joined(const LogLines& log) {
  std::string text;
  for (const std::string& line : log) text += line + "\n";
  return text;
}

// A fresh simulated tablet for each test, in a folder of its own.
class ThroughImport : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::wstring folder = testing_support::FreshFolderForThisTest(L"orvane-import");
    SetEnvironmentVariableW(L"QUANDEL_SIM_DIR", folder.c_str());
    Control(L"reset-state");
    Control(L"plug");
  }
  // In this process: the tool's calls are under test here, not quandelsim.exe, and a
  // process started for every command only adds ways to fail.
  static void Control(const std::wstring& arguments) {
    ASSERT_EQ(testing_support::ApplyTabletCommand(arguments), "") << "tablet command failed";
  }
  device::QuandelDevice tablet_{testing_support::QuandelBesideTest()};
};

// The stand-in keeps its own factory record and checksum, so the tool's record and
// checksum are judged against them, not against themselves.
TEST_F(ThroughImport, TheFactoryRecordReadsGoodAndAResetWritesItBack) {
  const ReadBackResultOf fresh = ReadBackNow(tablet_);
  EXPECT_EQ(fresh.result, ReadBackResult::Good) << Joined(fresh.log);
  EXPECT_EQ(fresh.log, GoodLog());

  Control(L"load bad-checksum");
  const ReadBackResultOf bad = ReadBackNow(tablet_);
  EXPECT_EQ(bad.result, ReadBackResult::Bad);
  const LogLines bad_log = {
      "06 0E 1D 01 FF FF FF FF FF FF FF FF FF FF FF FF ",
      "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF ",
      "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF ",
      "FF FF FF FF FF FF FF FF FF FF FF FF FF FF 39 07 ",
      "8191 block error",
  };
  EXPECT_EQ(bad.log, bad_log);

  ASSERT_EQ(calibration::RunResetSequence(tablet_), ResetOutcome::Success);
  const testing_support::CapturedRun show = testing_support::RunTabletControl(L"show");
  ASSERT_EQ(show.exit_code, 0) << show.output;
  for (const char* copy : {"8191 (checksum ok):", "8190 (checksum ok):", "8189 (checksum ok):"}) {
    EXPECT_NE(show.output.find(copy), std::string::npos) << "the tablet judges what the reset wrote:\n"
                                                         << show.output;
  }

  const ReadBackResultOf after = ReadBackNow(tablet_);
  EXPECT_EQ(after.result, ReadBackResult::Good) << Joined(after.log);
  EXPECT_EQ(after.log, GoodLog());
}

TEST_F(ThroughImport, WritingOverAProgrammedRecordWithoutEraseFails) {
  Control(L"load bad-checksum");
  EXPECT_FALSE(calibration::WriteDefaultData(tablet_));
}

TEST_F(ThroughImport, InjectedFaultsGiveTheirOutcomes) {
  const struct {
    const wchar_t* fault;
    ResetOutcome reset;
    ReadBackResult read_back;   // after the reset
    const char* last_log_line;  // of that read-back; "" for an empty log
  } cases[] = {
      {L"fail erase", ResetOutcome::EraseFailed, ReadBackResult::Bad, "8191 block error"},
      {L"hibyte erase", ResetOutcome::EraseFailed, ReadBackResult::Bad, "8191 block error"},
      {L"fail write --block 8190", ResetOutcome::WriteFailed, ReadBackResult::Bad,
       "8189---------------------------"},
      {L"hibyte write --next 1", ResetOutcome::WriteFailed, ReadBackResult::Good, "C:\\memory\\TabRead.txt"},
      {L"lose-write --block 8189", ResetOutcome::Success, ReadBackResult::Bad,
       "8189---------------------------"},
      {L"fail read --block 8190", ResetOutcome::Success, ReadBackResult::Bad,
       "8191---------------------------"},
      {L"hibyte read --block 8191", ResetOutcome::Success, ReadBackResult::Bad, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "fault: " << std::string(c.fault, c.fault + wcslen(c.fault)));
    Control(L"clear");
    Control(L"load bad-checksum");
    Control(c.fault);
    EXPECT_EQ(calibration::RunResetSequence(tablet_), c.reset);
    const ReadBackResultOf after = ReadBackNow(tablet_);
    EXPECT_EQ(after.result, c.read_back) << Joined(after.log);
    EXPECT_EQ(after.log.empty() ? "" : after.log.back(), c.last_log_line) << Joined(after.log);
  }
}

TEST_F(ThroughImport, DetectDeviceAnswersAsTold) {
  const struct {
    const wchar_t* command;
    std::int32_t answer;
  } cases[] = {
      {L"plug", 1},     {L"detect 2", 2},      {L"detect -1", -1},
      {L"detect 0", 0}, {L"detect normal", 1}, {L"unplug", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.command, c.command + wcslen(c.command)));
    Control(c.command);
    EXPECT_EQ(tablet_.DetectDevice(), c.answer);
  }
}

}  // namespace
