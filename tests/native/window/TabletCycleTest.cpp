// The tablet cycle driven pass by pass with fake controls, a tablet that keeps what it
// is given, and a virtual clock. Timer ticks are fired the way the window fires them:
// only while the timer is enabled, 1000 ms after it was enabled.

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <new>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "calibration/CalibrationBlock.h"
#include "tests/support/FactoryRecord.h"
#include "tests/support/FakeTablet.h"
#include "window/TabletCycle.h"

namespace {

using calibration::CalibrationBlock;
using calibration::LogLines;
using testing_support::FactoryRecordEndingIn;
using testing_support::FakeTablet;
using testing_support::kFactoryRecord;

// The status texts are compared in full, so the \r, the odd spelling and the spaces at either end
// count. The dot phase builds on kReading's trailing space: with two dots the label reads "
// Reading ..".
const std::string kSearching = "Searching Device...";
const std::string kNoDevice = "No Device found!";
const std::string kTabletFound = "Tablet found on usb!";
const std::string kReading = " Reading ";
const std::string kDataOk = " Tablet data is ok\r Reset end.";
const std::string kDataIncorrect = "Tablet data is incorrect!\rPlease Press \"Reset Tablet\" button.";
const std::string kResetting = " Reseting ... ";
const std::string kEraseFailed = "Reset Tablet fail, please try again!";
const std::string kWriteFailed = "Write data fail. please try again!";
const std::string kResetSuccess = "Reset Tablet success!\rPlease unplug usb cable, and plugin again.";

constexpr std::uint32_t kTimerPeriod = 1000;

// What happened, in order, stamped with the virtual time.
struct Journal {
  struct Entry {
    std::uint32_t at;
    std::string what;
  };
  // Records a call; when it is the one named in throw_at, the call throws instead of
  // answering.
  void Add(std::string what) {
    // The entry goes in before the throw, so a test can prove that the failing call was reached.
    // throw_at stays set, so a second call of the same name would throw as well.
    entries.push_back({now, what});
    if (throw_at && what == *throw_at) std::rethrow_exception(throw_what);
  }
  std::optional<Entry> First(const std::string& what) const {
    for (const Entry& e : entries)
      if (e.what == what) return e;
    return std::nullopt;
  }
  std::ptrdiff_t IndexOf(const std::string& what) const {
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].what == what) return static_cast<std::ptrdiff_t>(i);
    return -1;
  }
  int Count(const std::string& what) const {
    return static_cast<int>(
        std::count_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.what == what; }));
  }

  // The one clock of a test: VirtualHost and the Fire helpers move it, and Add stamps entries with
  // it. It is unsigned and 32 bits wide, so it wraps from 0xFFFFFFFF to 0, which some cases rely
  // on.
  std::uint32_t now = 0;
  std::vector<Entry> entries;
  // Empty means that no call throws. When set, throw_what must hold an exception too, because
  // std::rethrow_exception needs a non-null pointer.
  std::optional<std::string> throw_at;
  std::exception_ptr throw_what;
};

class FakeSwitch final : public window::Switch {
 public:
  bool Enabled() const override { return on; }
  void Enable(bool value) override {
    // The throw comes before the assignment, so a refused switch stays off. Switching off never
    // fails, even with refuses set.
    if (value && refuses) throw std::runtime_error("The window's timer could not be started: no more timers.");
    on = value;
  }
  bool on = false;
  bool refuses = false;  // as a platform out of timers would
};

class FakeLabel final : public window::StatusLabel {
 public:
  explicit FakeLabel(Journal& journal) : journal_(journal) {}
  std::string Text() const override { return text; }
  // The label takes the new text before the journal call, which may throw. shown keeps the texts
  // apart from the other journal entries, so a test can compare the sequence of a whole pass.
  void SetText(const std::string& value) override {
    text = value;
    shown.push_back(value);
    journal_.Add("status: " + value);
  }
  // Journals the text on show at this moment, so "repaint: X" proves that X was painted while it
  // was current, not merely set.
  void Repaint() override { journal_.Add("repaint: " + text); }

  std::string text = kSearching;
  std::vector<std::string> shown;

 private:
  Journal& journal_;
};

class FakeLog final : public window::LogView {
 public:
  bool Enabled() const override { return on; }
  void Enable(bool value) override { on = value; }
  void SetLines(const LogLines& value) override { lines = value; }
  bool on = false;
  LogLines lines;
};

CalibrationBlock Unprogrammed() {
  CalibrationBlock block;
  block.fill(0xFF);
  return block;
}

CalibrationBlock WithBadChecksum() { return FactoryRecordEndingIn(0x39, 0xF9); }

// A checksum of its own that holds, but not the default record.
CalibrationBlock OtherValidBlock() {
  // The ending goes with the new byte 4, so change one only together with the other. As block 8190
  // between two factory records it passes its own verify, and the tablet is bad just because the
  // copies differ.
  CalibrationBlock block = FactoryRecordEndingIn(0x39, 0xF7);
  block[4] = 0xFE;
  return block;
}

class FakeSaver final : public calibration::ReportSaver {
 public:
  explicit FakeSaver(Journal& journal) : journal_(journal) {}
  // Failure comes in two forms: with fail set the result says so and carries the message, while a
  // throw comes out of journal.Add before the lines are kept. saved therefore also holds attempts
  // that reported failure.
  calibration::SaveResult Save(const LogLines& lines) override {
    journal_.Add("Save");
    saved.push_back(lines);
    if (fail) return {false, kPath, "Cannot create file " + kPath + ". Access is denied."};
    return {true, kPath, ""};
  }

  inline static const std::string kPath = "C:\\Orvane\\TabRead2024030509_07_05.txt";
  bool fail = false;
  std::vector<LogLines> saved;

 private:
  Journal& journal_;
};

// Virtual milliseconds. A pump with nothing pending sleeps for as long as it may; a
// message that arrives wakes it and is handled in it. Every pump takes at least
// pump_cost.
class VirtualHost final : public window::CycleHost {
 public:
  explicit VirtualHost(Journal& journal) : journal_(journal) {}

  // at is an absolute tick count, not a delay. Handlers run inside PumpMessages, so one that falls
  // due after the last pump of a test never runs.
  void ArriveAt(std::uint32_t at, std::function<void()> handler) {
    arrivals.push_back({at, std::move(handler)});
  }

  std::uint32_t TickCount() override { return journal_.now; }
  // Moves the clock but handles no messages, so an arrival that falls due here waits for the next
  // pump.
  void Sleep(std::uint32_t milliseconds) override { journal_.now += milliseconds; }
  void PumpMessages(std::uint32_t max_wait) override {
    pump_waits.push_back(max_wait);
    // The count covers the whole test. The throw is what gets control out of the loop; ADD_FAILURE
    // alone would record the failure and let it go on.
    if (pump_waits.size() > kSpinLimit) {
      // A wait that spins instead of blocking would never end on a clock that only
      // moves when asked to.
      ADD_FAILURE() << "more than " << kSpinLimit << " pumps: the wait spins";
      throw std::runtime_error("spinning wait");
    }
    // With no arrival the pump lasts the longer of max_wait and pump_cost. An arrival shortens it:
    // 300 ms into a wait of 1000, step becomes 300 and the caller gets control back with 700 left.
    std::uint32_t step = std::max(max_wait, pump_cost);
    for (const Arrival& a : arrivals) {
      // The unsigned difference read as signed stays right across the wrap: with now at 0xFFFFFFF0
      // and an arrival at 0x10 it is 32. An overdue arrival gives a negative number, which counts
      // as 0 so that the pump does not wait.
      const auto until = static_cast<std::int32_t>(a.at - journal_.now);
      step = std::min<std::uint32_t>(step, std::max<std::int32_t>(until, 0));
    }
    // The cost is charged even when an arrival cuts the step short, so a message due in 5 ms with
    // a cost of 20 is handled 15 ms late.
    journal_.now += std::max(step, pump_cost);
    while (true) {
      // The search starts over after each handler, since erasing invalidates the iterators.
      // Messages due in the same pump run in the order they were added, not by their times.
      const auto due = std::find_if(arrivals.begin(), arrivals.end(), [&](const Arrival& a) {
        return static_cast<std::int32_t>(journal_.now - a.at) >= 0;
      });
      if (due == arrivals.end()) break;
      // Copied and erased before the call: the handler may call ArriveAt, which can move the
      // vector's storage, and an entry left in place would still be due and run again.
      const std::function<void()> handler = due->handler;
      arrivals.erase(due);
      handler();
    }
    if (inside_pump) inside_pump();
  }
  void ShowError(const std::string& message) override {
    journal_.Add("ShowError " + message);
    // A modal box handles messages while it is open, so the triggers must be off before it shows;
    // a timer left on could start a second pass beneath it.
    if (inside_pump) inside_pump();
  }
  void CloseWindow() override { journal_.Add("CloseWindow"); }
  void PassEnded() override { ++passes_ended; }

  static constexpr std::size_t kSpinLimit = 10000;
  std::uint32_t pump_cost = 0;
  std::vector<std::uint32_t> pump_waits;
  std::function<void()> inside_pump;
  int passes_ended = 0;

 private:
  struct Arrival {
    std::uint32_t at;
    std::function<void()> handler;
  };
  std::vector<Arrival> arrivals;
  Journal& journal_;
};

// Joins the fakes to one cycle and plays the window's part: a test plugs a tablet, fires a tick or
// presses the button, then checks the label, the log and the armed trigger. The helpers hold the
// cycle to its main rule: at most one of the two timers and the button is on between passes, and
// none while a pass handles messages.
class TabletCycleTest : public ::testing::Test {
 protected:
  TabletCycleTest() {
    // Pumps and error boxes run this check, so a trigger left on during a pass fails the test at
    // that moment, even if it is off again at the end.
    host.inside_pump = [this] { ExpectNoTriggerEnabled("while a handler runs"); };
    tablet.detect_answer = 0;
    // Puts device calls in the same journal as statuses and saves, under names such as "read
    // 8191". This is also how throw_at makes a device call fail.
    tablet.on_call = [this](const FakeTablet::Call& call) { journal.Add(call.Describe()); };
  }

  void Start() {
    cycle.FormCreate();
    cycle.FormShow();
    ExpectAtMostOneTrigger("after FormShow");
  }
  // Sets contents and answer together. Tests that need the old contents kept, as after a reset,
  // set detect_answer directly instead.
  void Plug(const CalibrationBlock& block, std::int32_t detect = 1) {
    tablet.Store(block);
    tablet.detect_answer = detect;
  }

  // A tick comes only from an enabled timer, one period after it was enabled.
  void FireFindDevice() {
    // ASSERT_TRUE returns from this helper alone; the calling test is marked failed but goes on.
    ASSERT_TRUE(tmrFindDevice.on) << "tmrFindDevice ticked while disabled";
    // The clock moves before the handler runs, so waits inside the pass count from the tick. With
    // the window shown at 5000, the first pass starts at 6000.
    journal.now += kTimerPeriod;
    cycle.tmrFindDeviceTimer();
    ExpectAtMostOneTrigger("after tmrFindDeviceTimer");
  }
  void FireWaitUplug() {
    ASSERT_TRUE(tmrWaitUplug.on) << "tmrWaitUplug ticked while disabled";
    journal.now += kTimerPeriod;
    cycle.tmrWaitUplugTimer();
    ExpectAtMostOneTrigger("after tmrWaitUplugTimer");
  }
  void PressReset() {
    ASSERT_TRUE(btnReset.on) << "btnReset pressed while disabled";
    cycle.btnResetClick();
    ExpectAtMostOneTrigger("after btnResetClick");
  }

  // Starts, finds the plugged tablet and reads it; lands in Done or Awaiting reset.
  void CheckTablet(const CalibrationBlock& block) {
    Start();
    Plug(block);
    FireFindDevice();
  }
  void ResetBadTablet() {
    CheckTablet(WithBadChecksum());
    PressReset();
    ASSERT_TRUE(tmrWaitUplug.on) << "the reset did not succeed: " << lblDeviceFound.text;
  }

  void ExpectAtMostOneTrigger(const std::string& where) {
    const int enabled = tmrFindDevice.on + tmrWaitUplug.on + btnReset.on;
    EXPECT_LE(enabled, 1) << where << ": tmrFindDevice=" << tmrFindDevice.on
                          << " tmrWaitUplug=" << tmrWaitUplug.on << " btnReset=" << btnReset.on;
  }
  void ExpectNoTriggerEnabled(const std::string& where) {
    EXPECT_FALSE(tmrFindDevice.on || tmrWaitUplug.on || btnReset.on)
        << where << ": tmrFindDevice=" << tmrFindDevice.on << " tmrWaitUplug=" << tmrWaitUplug.on
        << " btnReset=" << btnReset.on;
  }
  // nullptr stands for none: no trigger has that address, so each of the three is expected to be
  // off.
  void ExpectArmed(const FakeSwitch* expected) {
    for (const auto& [name, trigger] :
         {std::pair{"tmrFindDevice", &tmrFindDevice}, std::pair{"tmrWaitUplug", &tmrWaitUplug},
          std::pair{"btnReset", &btnReset}}) {
      EXPECT_EQ(trigger->on, trigger == expected) << name;
    }
  }

  // Order matters: members are built from the top and destroyed from the bottom. The journal thus
  // outlives the fakes that refer to it, and the cycle comes last because it is handed the others.
  Journal journal;
  FakeSwitch tmrFindDevice;
  FakeSwitch tmrWaitUplug;
  FakeSwitch btnReset;
  FakeLabel lblDeviceFound{journal};
  FakeLog Memo1;
  VirtualHost host{journal};
  FakeTablet tablet;
  FakeSaver saver{journal};
  window::TabletCycle cycle{
      {tmrFindDevice, tmrWaitUplug, btnReset, lblDeviceFound, Memo1}, host, tablet, saver};
};

std::string Dots(std::size_t n) { return std::string(n, '.'); }

// --- Searching ---------------------------------------------------------------------

TEST_F(TabletCycleTest, ShowingTheWindowStartsTheSearchAndNothingElse) {
  Start();
  EXPECT_TRUE(cycle.DataOk);
  ExpectArmed(&tmrFindDevice);
  EXPECT_FALSE(Memo1.on);
  EXPECT_EQ(lblDeviceFound.text, kSearching);
  // The message is evaluated only when the check fails, and then the journal has an entry, so
  // front() is never called on an empty vector.
  EXPECT_TRUE(journal.entries.empty()) << "first entry: " << journal.entries.front().what;
}

TEST_F(TabletCycleTest, NoTabletIsReportedAndSearchedForAgainEverySecond) {
  Start();
  for (int tick = 1; tick <= 3; ++tick) {
    SCOPED_TRACE("tick " + std::to_string(tick));
    FireFindDevice();
    EXPECT_EQ(lblDeviceFound.text, kNoDevice);
    ExpectArmed(&tmrFindDevice);
  }
  EXPECT_EQ(journal.Count("detect"), 3);
  EXPECT_EQ(journal.Count("read 8191"), 0);
  EXPECT_TRUE(host.pump_waits.empty()) << "a search without a tablet must not wait";
}

// --- Checking a good tablet: the timed wait and the dot phase ----------------------

struct GoodPassCase {
  const char* name;
  std::uint32_t clock_at_show;
  std::uint32_t pump_cost;
  std::size_t dots;
};

class GoodTabletPassTest : public TabletCycleTest, public ::testing::WithParamInterface<GoodPassCase> {};

TEST_P(GoodTabletPassTest, ShowsProgressThenTheLogAndEndsTheCycle) {
  const GoodPassCase& c = GetParam();
  journal.now = c.clock_at_show;
  host.pump_cost = c.pump_cost;
  CheckTablet(kFactoryRecord);

  // The full list of texts in order, so a skipped, repeated or extra status fails. With 31 dots it
  // holds 34 texts: two before the dots, 31 with dots and the outcome.
  std::vector<std::string> expected{kTabletFound, kReading};
  for (std::size_t n = 1; n <= c.dots; ++n) expected.push_back(kReading + Dots(n));
  expected.push_back(kDataOk);
  EXPECT_EQ(lblDeviceFound.shown, expected);

  const auto found = journal.First("status: " + kTabletFound);
  const auto reading = journal.First("status: " + kReading);
  const auto first_read = journal.First("read 8191");
  ASSERT_TRUE(found && reading && first_read);
  EXPECT_EQ(found->at, c.clock_at_show + kTimerPeriod);
  // Unsigned subtraction gives the true span even when the tick count wrapped between the two
  // entries; comparing the stamps themselves would not.
  EXPECT_EQ(reading->at - found->at, 1000u) << "\"Tablet found on usb!\" shows for 1000 ms";
  EXPECT_GE(first_read->at - reading->at, 3000u) << "the dot phase lasts at least 3 s";
  // The upper bound leaves room for one more dot step with its pump and 100 ms of slack: 3200 for
  // free pumps, 3220 for a cost of 20.
  EXPECT_LT(first_read->at - reading->at, 3000u + 100u + c.pump_cost + 100u);
  EXPECT_EQ(host.pump_waits.front(), 1000u) << "the wait blocks for its whole length";
  EXPECT_GE(journal.IndexOf("repaint: " + kReading), 0) << "\" Reading \" is painted at once";
  EXPECT_GE(journal.IndexOf("repaint: " + kDataOk), 0);

  EXPECT_TRUE(cycle.DataOk);
  EXPECT_TRUE(Memo1.on);
  // Three blocks give six lines each, 18 together, and the last two name the saved file. The saver
  // got 18, so those two are added after the save.
  ASSERT_EQ(Memo1.lines.size(), 20u);
  EXPECT_EQ(Memo1.lines[18], "Data Saved in file:");
  EXPECT_EQ(Memo1.lines[19], FakeSaver::kPath);
  ASSERT_EQ(saver.saved.size(), 1u);
  EXPECT_EQ(saver.saved[0].size(), 18u);
  ExpectArmed(nullptr);
}

// The dot counts agree with one dot at the start and one per 100 ms plus pump_cost: 3000 / 100 + 1
// = 31 and 3000 / 120 + 1 = 26. The wrap rows place the overflow: a start of 0xFFFFFFFF - 1500
// puts the tick about 500 ms before it, inside the found wait, and - 3500 puts " Reading " about
// 1500 ms before it, inside the dots.
INSTANTIATE_TEST_SUITE_P(Clocks, GoodTabletPassTest,
                         ::testing::Values(GoodPassCase{"FreePumps", 5000, 0, 31},
                                           GoodPassCase{"SlowPumps", 5000, 20, 26},
                                           GoodPassCase{"TickWrapsInTheFoundWait", 0xFFFFFFFFu - 1500, 0, 31},
                                           GoodPassCase{"TickWrapsInTheDots", 0xFFFFFFFFu - 3500, 0, 31}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ArrivalCase {
  const char* name;
  std::uint32_t clock_at_show;
};

class FoundWaitTest : public TabletCycleTest, public ::testing::WithParamInterface<ArrivalCase> {};

TEST_P(FoundWaitTest, WakesForAMessageAndThenWaitsOnlyForTheRest) {
  journal.now = GetParam().clock_at_show;
  Start();
  Plug(kFactoryRecord);
  const std::uint32_t tick_at = journal.now + kTimerPeriod;
  int handled = 0;
  host.ArriveAt(tick_at + 300, [&] { ++handled; });
  FireFindDevice();

  EXPECT_EQ(handled, 1);
  ASSERT_GE(host.pump_waits.size(), 2u);
  EXPECT_EQ(host.pump_waits[0], 1000u);
  // 1000 - 300: after the message the wait is cut to what is left. Waiting 1000 again would show
  // the text for 1300 ms.
  EXPECT_EQ(host.pump_waits[1], 700u);
  const auto reading = journal.First("status: " + kReading);
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->at - tick_at, 1000u);
}

// The second row wraps the tick counter between the message and the end of the wait.
INSTANTIATE_TEST_SUITE_P(Clocks, FoundWaitTest,
                         ::testing::Values(ArrivalCase{"Plain", 5000},
                                           ArrivalCase{"TickWraps", 0xFFFFFFFFu - 1500}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Checking a bad tablet ---------------------------------------------------------

struct BadTabletCase {
  const char* name;
  CalibrationBlock b8191, b8190, b8189;
  // Number of the block whose read fails; 0 means none.
  std::int32_t failing_read;
  std::size_t log_lines;
  const char* last_log_line;
};

class BadTabletPassTest : public TabletCycleTest, public ::testing::WithParamInterface<BadTabletCase> {};

TEST_P(BadTabletPassTest, OffersTheResetAndNothingElse) {
  const BadTabletCase& c = GetParam();
  Start();
  tablet.detect_answer = 1;
  tablet.blocks = {{8191, c.b8191}, {8190, c.b8190}, {8189, c.b8189}};
  if (c.failing_read != 0) tablet.failing_reads = {c.failing_read};
  FireFindDevice();

  EXPECT_FALSE(cycle.DataOk);
  EXPECT_EQ(lblDeviceFound.text, kDataIncorrect);
  EXPECT_GE(journal.IndexOf("repaint: " + kDataIncorrect), 0);
  ExpectArmed(&btnReset);
  EXPECT_TRUE(Memo1.on);
  ASSERT_EQ(Memo1.lines.size(), c.log_lines);
  EXPECT_EQ(Memo1.lines.back(), c.last_log_line);
  EXPECT_TRUE(saver.saved.empty());
}

// The line counts show how far a check gets. A bad checksum stops at the first block, after 5
// lines; a failed read of 8190 leaves the 6 lines of 8191. CopiesDiffer logs 18 lines as a good
// tablet does, so what fails there is the comparison alone. OnlyFirstProgrammed reaches 8189 with
// 16 lines, which leaves 10 for the two blocks of 0xFF.
INSTANTIATE_TEST_SUITE_P(
    Reads, BadTabletPassTest,
    ::testing::Values(BadTabletCase{"ChecksumFails", WithBadChecksum(), WithBadChecksum(), WithBadChecksum(), 0,
                                    5, "8191 block error"},
                      BadTabletCase{"ReadFails", kFactoryRecord, kFactoryRecord, kFactoryRecord, 8190, 6,
                                    "8191---------------------------"},
                      BadTabletCase{"CopiesDiffer", kFactoryRecord, OtherValidBlock(), kFactoryRecord, 0, 18,
                                    "8189---------------------------"},
                      BadTabletCase{"OnlyFirstProgrammed", kFactoryRecord, Unprogrammed(), Unprogrammed(), 0,
                                    16, "8189---------------------------"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The report cannot be saved ----------------------------------------------------

struct SaveFailureCase {
  const char* name;
  // State to put in place before the pass. The two rows use opposite values, so a pass that wrote
  // a fixed value to either one would fail in one of them.
  bool data_ok_before;
  bool memo_enabled_before;
};

class SaveFailureTest : public TabletCycleTest, public ::testing::WithParamInterface<SaveFailureCase> {};

TEST_P(SaveFailureTest, ShowsTheErrorAndLeavesTheRestOfThePassUndone) {
  const SaveFailureCase& c = GetParam();
  Start();
  // Set after Start, which leaves DataOk true and the log off whatever the row says.
  cycle.DataOk = c.data_ok_before;
  Memo1.on = c.memo_enabled_before;
  Plug(kFactoryRecord);
  saver.fail = true;
  FireFindDevice();

  EXPECT_EQ(journal.Count("ShowError Cannot create file " + FakeSaver::kPath + ". Access is denied."), 1);
  EXPECT_EQ(cycle.DataOk, c.data_ok_before);
  EXPECT_EQ(Memo1.on, c.memo_enabled_before);
  // The last dot text stays: the save comes before the final status, and its failure ends the pass
  // there.
  EXPECT_EQ(lblDeviceFound.text, kReading + Dots(31));
  ExpectArmed(nullptr);
  ASSERT_EQ(Memo1.lines.size(), 18u) << "the log keeps the lines written up to the save";
  EXPECT_EQ(Memo1.lines.back(), "8189---------------------------");
}

INSTANTIATE_TEST_SUITE_P(Before, SaveFailureTest,
                         ::testing::Values(SaveFailureCase{"FirstCheck", true, false},
                                           SaveFailureCase{"AfterABadCheck", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Resetting ---------------------------------------------------------------------

struct ResetCase {
  const char* name;
  bool erase_ok;
  std::int32_t failing_write;
  const std::string* status;
  std::vector<std::string> device_calls;
  bool succeeds;
};

class ResetPassTest : public TabletCycleTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(ResetPassTest, ShowsProgressForASecondThenTheOutcome) {
  const ResetCase& c = GetParam();
  CheckTablet(WithBadChecksum());
  tablet.erase_fails = !c.erase_ok;
  if (c.failing_write != 0) tablet.failing_writes = {c.failing_write};
  // Marks where the reset begins, so the calls of the earlier search pass stay out of the
  // comparison.
  const std::size_t before = journal.entries.size();
  const std::uint32_t pressed_at = journal.now;
  PressReset();

  std::vector<std::string> device_calls;
  for (std::size_t i = before; i < journal.entries.size(); ++i) {
    const std::string& what = journal.entries[i].what;
    // rfind with position 0 tests for a prefix. Dropping the label entries leaves the device
    // calls, but a save, an error box or a close would be left too and fail the comparison.
    if (what.rfind("status: ", 0) != 0 && what.rfind("repaint: ", 0) != 0) device_calls.push_back(what);
  }
  EXPECT_EQ(device_calls, c.device_calls);
  const auto resetting = journal.First("repaint: " + kResetting);
  const auto erase = journal.First("erase 0 31");
  ASSERT_TRUE(resetting && erase);
  EXPECT_EQ(erase->at - pressed_at, 1000u) << "\" Reseting ... \" shows for 1000 ms";
  EXPECT_EQ(lblDeviceFound.text, *c.status);
  // A failed erase or write brings the button back, so the operator can try again; success waits
  // for the unplug.
  ExpectArmed(c.succeeds ? &tmrWaitUplug : &btnReset);
  if (c.succeeds) {
    for (std::int32_t number : calibration::kBlockNumbers) {
      SCOPED_TRACE(number);
      EXPECT_EQ(tablet.blocks[number], kFactoryRecord);
    }
  }
}

// Calls stop at the first failure: after a failed erase nothing is written, and when 8190 fails,
// 8189 is not tried. A detect opens the pass in each row.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ResetPassTest,
    ::testing::Values(ResetCase{"EraseFails", false, 0, &kEraseFailed, {"detect", "erase 0 31"}, false},
                      ResetCase{"WriteFails",
                                true,
                                8190,
                                &kWriteFailed,
                                {"detect", "erase 0 31", "write 8191", "write 8190"},
                                false},
                      ResetCase{"Succeeds",
                                true,
                                0,
                                &kResetSuccess,
                                {"detect", "erase 0 31", "write 8191", "write 8190", "write 8189"},
                                true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TabletCycleTest, AFailedResetCanBeTriedAgain) {
  CheckTablet(WithBadChecksum());
  tablet.erase_fails = true;
  PressReset();
  ASSERT_EQ(lblDeviceFound.text, kEraseFailed);
  tablet.erase_fails = false;
  PressReset();
  EXPECT_EQ(lblDeviceFound.text, kResetSuccess);
  ExpectArmed(&tmrWaitUplug);
}

// --- What DetectDevice's answer means in each pass ---------------------------------

struct DetectCase {
  const char* name;
  std::int32_t detect;
  // What a pass makes of the answer. In the rows below, search and reset take a nonzero value as a
  // tablet, while the unplug check wants a positive one, so -1 means present to the first two and
  // gone to the last.
  bool tablet_for_search_and_reset;
  bool still_attached_after_reset;
};

class DetectDeviceTest : public TabletCycleTest, public ::testing::WithParamInterface<DetectCase> {};

TEST_P(DetectDeviceTest, Search) {
  const DetectCase& c = GetParam();
  Start();
  Plug(kFactoryRecord, c.detect);
  FireFindDevice();
  if (c.tablet_for_search_and_reset) {
    EXPECT_EQ(lblDeviceFound.text, kDataOk);
    ExpectArmed(nullptr);
  } else {
    EXPECT_EQ(lblDeviceFound.text, kNoDevice);
    EXPECT_EQ(journal.Count("read 8191"), 0);
    ExpectArmed(&tmrFindDevice);
  }
}

// Includes the tablet pulled out while the button waited.
TEST_P(DetectDeviceTest, Reset) {
  const DetectCase& c = GetParam();
  CheckTablet(WithBadChecksum());
  tablet.detect_answer = c.detect;
  PressReset();
  if (c.tablet_for_search_and_reset) {
    EXPECT_EQ(lblDeviceFound.text, kResetSuccess);
    ExpectArmed(&tmrWaitUplug);
  } else {
    EXPECT_EQ(lblDeviceFound.text, kNoDevice);
    EXPECT_EQ(journal.Count("erase 0 31"), 0);
    EXPECT_EQ(journal.Count("status: " + kResetting), 0) << "no reset wait without a tablet";
    ExpectArmed(&tmrFindDevice);
  }
}

TEST_P(DetectDeviceTest, UnplugCheck) {
  const DetectCase& c = GetParam();
  ResetBadTablet();
  tablet.detect_answer = c.detect;
  FireWaitUplug();
  EXPECT_EQ(lblDeviceFound.text, kResetSuccess) << "the unplug check leaves the status alone";
  ExpectArmed(c.still_attached_after_reset ? &tmrWaitUplug : &tmrFindDevice);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DetectDeviceTest,
    ::testing::Values(DetectCase{"Zero", 0, false, false}, DetectCase{"One", 1, true, true},
                      DetectCase{"Seven", 7, true, true}, DetectCase{"MinusOne", -1, true, false},
                      DetectCase{"Lowest", std::numeric_limits<std::int32_t>::min(), true, false},
                      DetectCase{"Highest", std::numeric_limits<std::int32_t>::max(), true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A loose cable: every call may get a different answer. Each pass acts on the answer
// it got, and the cycle never arms two triggers or loses its way.
TEST_F(TabletCycleTest, AFlappingDetectDeviceIsFollowedCallByCall) {
  Start();
  Plug(WithBadChecksum());
  // Seven answers for the seven passes that follow, one detect in each. They are used in order, so
  // an added detect call would shift the rest and fail a later check.
  tablet.detect_answers = {0, 1, 0, -1, 1, 1, 0};
  FireFindDevice();  // 0
  EXPECT_EQ(lblDeviceFound.text, kNoDevice);
  FireFindDevice();  // 1: checked, bad
  EXPECT_EQ(lblDeviceFound.text, kDataIncorrect);
  PressReset();  // 0: pulled out while the button waited
  EXPECT_EQ(lblDeviceFound.text, kNoDevice);
  ExpectArmed(&tmrFindDevice);
  FireFindDevice();  // -1 counts as a tablet in the search
  EXPECT_EQ(lblDeviceFound.text, kDataIncorrect);
  PressReset();  // 1
  EXPECT_EQ(lblDeviceFound.text, kResetSuccess);
  FireWaitUplug();  // 1: still attached
  ExpectArmed(&tmrWaitUplug);
  FireWaitUplug();  // 0: gone
  ExpectArmed(&tmrFindDevice);
  tablet.detect_answer = 1;
  FireFindDevice();
  EXPECT_EQ(lblDeviceFound.text, kDataOk) << "the reset took, and the replug is checked";
  // The first press got 0 and must not have erased; only the second did.
  EXPECT_EQ(journal.Count("erase 0 31"), 1);
}

// --- The whole road ----------------------------------------------------------------

TEST_F(TabletCycleTest, BadTabletIsResetUnpluggedRepluggedAndThenGood) {
  Start();
  FireFindDevice();
  EXPECT_EQ(lblDeviceFound.text, kNoDevice);

  Plug(WithBadChecksum());
  FireFindDevice();
  EXPECT_EQ(lblDeviceFound.text, kDataIncorrect);
  EXPECT_FALSE(cycle.DataOk);

  PressReset();
  EXPECT_EQ(lblDeviceFound.text, kResetSuccess);
  const LogLines log_before_reset = Memo1.lines;

  FireWaitUplug();  // still plugged in
  ExpectArmed(&tmrWaitUplug);
  tablet.detect_answer = 0;  // unplugged
  FireWaitUplug();
  ExpectArmed(&tmrFindDevice);
  EXPECT_EQ(Memo1.lines, log_before_reset) << "the reset writes nothing to the log";

  FireFindDevice();
  EXPECT_EQ(lblDeviceFound.text, kNoDevice);
  // Just the answer changes. Plug would store a new block and hide whether the reset had written
  // the right one.
  tablet.detect_answer = 1;  // replugged, with what the reset wrote
  FireFindDevice();
  EXPECT_EQ(lblDeviceFound.text, kDataOk);
  EXPECT_TRUE(cycle.DataOk);
  ExpectArmed(nullptr);
  ASSERT_EQ(saver.saved.size(), 1u);
  const auto& dump = testing_support::kFactoryDump;
  const LogLines expected = {
      dump[0], dump[1], dump[2], dump[3], "8191 Block verify ok", "8191---------------------------",
      dump[0], dump[1], dump[2], dump[3], "8190 Block verify ok", "8190---------------------------",
      dump[0], dump[1], dump[2], dump[3], "8189 Block verify ok", "8189---------------------------",
  };
  EXPECT_EQ(saver.saved[0], expected) << "the replugged tablet holds what the reset wrote";
}

// --- The end of a pass --------------------------------------------------------------

// What a pass's pumps held back from the program's own loop (its quit) goes on when the
// pass ends, so every handler's pass tells the host once that it is over.
TEST_F(TabletCycleTest, EveryPassTellsTheHostOnceThatItEnded) {
  Start();
  EXPECT_EQ(host.passes_ended, 0) << "showing the window runs no pass";
  // The order is fixed: each later pass needs the trigger that the one before it armed. Plug in
  // the second also sets the answer to 1, which the reset and the first unplug check then see.
  const struct {
    const char* name;
    std::function<void()> run;
  } passes[] = {
      {"a search without a tablet", [&] { FireFindDevice(); }},
      {"a search that reads a bad tablet",
       [&] {
         Plug(WithBadChecksum());
         FireFindDevice();
       }},
      {"a reset", [&] { PressReset(); }},
      {"an unplug check with the tablet still there", [&] { FireWaitUplug(); }},
      {"an unplug check that finds it gone",
       [&] {
         tablet.detect_answer = 0;
         FireWaitUplug();
       }},
  };
  int ended = 0;
  for (const auto& pass : passes) {
    SCOPED_TRACE(pass.name);
    pass.run();
    EXPECT_EQ(host.passes_ended, ++ended);
  }
}

// --- Closing the window ------------------------------------------------------------

TEST_F(TabletCycleTest, ClosingWhileIdleClosesAtOnce) {
  Start();
  cycle.RequestClose();
  EXPECT_EQ(journal.Count("CloseWindow"), 1);
}

struct CloseCase {
  const char* name;
  bool during_reset;
  std::uint32_t after;  // ms after the pass started
  const char* last_device_call;
  const std::string* final_status;
};

class CloseMidPassTest : public TabletCycleTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseMidPassTest, ThePassRunsToItsEndAndTheWindowClosesAfter) {
  const CloseCase& c = GetParam();
  Start();
  if (c.during_reset) {
    Plug(WithBadChecksum());
    FireFindDevice();
  } else {
    Plug(kFactoryRecord);
  }
  // PressReset starts its pass at the present time, while FireFindDevice first adds a period.
  const std::uint32_t pass_start = journal.now + (c.during_reset ? 0 : kTimerPeriod);
  bool asked = false;
  // Asks to close from inside a wait, as an operator would. The request must be held back here,
  // since closing now would take the window from a pass that is still on the stack.
  host.ArriveAt(pass_start + c.after, [&] {
    asked = true;
    cycle.RequestClose();
    EXPECT_EQ(journal.Count("CloseWindow"), 0) << "closed under a running pass";
  });
  if (c.during_reset) {
    PressReset();
  } else {
    FireFindDevice();
  }

  EXPECT_TRUE(asked) << "the close never arrived inside the pass";
  EXPECT_EQ(lblDeviceFound.text, *c.final_status);
  ASSERT_EQ(journal.Count("CloseWindow"), 1);
  EXPECT_EQ(journal.entries.back().what, "CloseWindow");
  const std::ptrdiff_t last_call = journal.IndexOf(c.last_device_call);
  EXPECT_GE(last_call, 0) << c.last_device_call << " never happened";
}

// 500 falls in the 1000 ms wait early in either pass; 2500 is past it and 1500 ms into the dots.
// The call named in a row shows that the pass was not cut short.
INSTANTIATE_TEST_SUITE_P(Moments, CloseMidPassTest,
                         ::testing::Values(CloseCase{"InTheFoundWait", false, 500, "Save", &kDataOk},
                                           CloseCase{"InTheDots", false, 2500, "Save", &kDataOk},
                                           CloseCase{"InTheResetWait", true, 500, "write 8189",
                                                     &kResetSuccess}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- An error that escapes a handler ---------------------------------------------

TEST_F(TabletCycleTest, ASearchTimerThatCannotStartEndsInTheErrorBox) {
  // FakeSwitch then throws from Enable. The error must not leave FormCreate or FormShow, and has
  // to show as one error box.
  tmrFindDevice.refuses = true;
  cycle.FormCreate();
  cycle.FormShow();
  EXPECT_EQ(journal.Count("ShowError The window's timer could not be started: no more timers."), 1);
  ExpectArmed(nullptr);
}

struct ThrowCase {
  const char* name;
  const char* throwing_call;  // the journal entry of the call that throws
  std::exception_ptr error;
  std::string box_text;
  int reach;            // 0: in the search pass, 1: in the reset pass, 2: in the unplug check
  bool close_mid_pass;  // the operator closes the window in a wait before the fault
};

class ErrorInAHandlerTest : public TabletCycleTest, public ::testing::WithParamInterface<ThrowCase> {};

TEST_P(ErrorInAHandlerTest, EndsInTheErrorBoxAndLeavesTheWindowIdle) {
  const ThrowCase& c = GetParam();
  Start();
  if (c.reach >= 1) {
    Plug(WithBadChecksum());
    FireFindDevice();
  }
  if (c.reach >= 2) {
    PressReset();
    ASSERT_TRUE(tmrWaitUplug.on) << lblDeviceFound.text;
  }
  if (c.reach == 0) Plug(kFactoryRecord);
  // Armed only now, because the passes above make calls of the same name, such as detect, and
  // those must succeed.
  journal.throw_at = c.throwing_call;
  journal.throw_what = c.error;
  // Half a second into the pass: a timer's pass starts one period from now.
  const std::uint32_t pass_start = journal.now + (c.reach == 1 ? 0 : kTimerPeriod);
  // 500 ms lies within the first wait of the pass, ahead of the fault in the rows that use it, so
  // the close is already pending when the call throws.
  if (c.close_mid_pass) host.ArriveAt(pass_start + 500, [&] { cycle.RequestClose(); });

  const int passes_before = host.passes_ended;
  if (c.reach == 0) {
    FireFindDevice();
  } else if (c.reach == 1) {
    PressReset();
  } else {
    FireWaitUplug();
  }

  ASSERT_GE(journal.IndexOf(c.throwing_call), 0) << "the fault was never reached";
  EXPECT_EQ(host.passes_ended, passes_before + 1) << "the pass that failed never told the host it ended";
  EXPECT_EQ(journal.Count("ShowError " + c.box_text), 1) << "the operator sees the error";
  ExpectArmed(nullptr);
  if (c.close_mid_pass) {
    EXPECT_EQ(journal.entries.back().what, "CloseWindow")
        << "a close asked for during the pass still happens after the box";
  } else {
    EXPECT_EQ(journal.Count("CloseWindow"), 0);
    // Shows that the failed pass no longer counts as running; otherwise the request would be held
    // for an end that has already gone by.
    cycle.RequestClose();
    EXPECT_EQ(journal.Count("CloseWindow"), 1) << "the idle window closes when asked";
  }
}

template <typename E>
std::exception_ptr Error(E e) {
  // E is deduced from the argument, so the pointer keeps the concrete type. That matters because
  // std::bad_alloc gets a box text of its own.
  return std::make_exception_ptr(e);
}

// The box shows the exception's own message, except for fixed texts for std::bad_alloc and for a
// thrown value that is no std::exception, here 42. The rows that close mid-pass fail at a call
// that comes after a wait; detect in the search comes before the waits, so no close could arrive
// ahead of it.
INSTANTIATE_TEST_SUITE_P(
    Faults, ErrorInAHandlerTest,
    ::testing::Values(
        ThrowCase{"DetectInTheSearch", "detect", Error(std::runtime_error("device gone")), "device gone", 0,
                  false},
        ThrowCase{"OutOfMemoryInTheRead", "read 8190", Error(std::bad_alloc()),
                  "Out of memory. The step was stopped.", 0, true},
        ThrowCase{"SaverThrows", "Save", Error(std::runtime_error("disk on fire")), "disk on fire", 0, true},
        ThrowCase{"NotAStdException", "erase 0 31", std::make_exception_ptr(42),
                  "An unexpected error stopped the step.", 1, false},
        ThrowCase{"WriteInTheReset", "write 8190", Error(std::length_error("too long")), "too long", 1, true},
        ThrowCase{"DetectInTheUnplugCheck", "detect", Error(std::runtime_error("usb reset")), "usb reset", 2,
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// A message handled by a wait's pump can fail too (the window procedure catches it and
// stops the cycle). The pass that was waiting must not carry on: no device call, no
// trigger armed again, whichever wait the error came through.
struct InnerPumpErrorCase {
  const char* name;
  bool in_reset;
  std::uint32_t after;  // ms after the pass started
};

class ErrorInAnInnerPumpTest : public TabletCycleTest,
                               public ::testing::WithParamInterface<InnerPumpErrorCase> {};

TEST_P(ErrorInAnInnerPumpTest, StopsThePassAndTheWindowIdles) {
  const InnerPumpErrorCase& c = GetParam();
  Start();
  Plug(WithBadChecksum());
  if (c.in_reset) FireFindDevice();
  const std::uint32_t pass_start = journal.now + (c.in_reset ? 0 : kTimerPeriod);
  std::size_t entries_at_error = 0;
  // Plays the window procedure that caught an error while the pass is still waiting further up the
  // stack. The journal's size is taken after StopOnError, so the box it shows is not counted as
  // something the pass did.
  host.ArriveAt(pass_start + c.after, [&] {
    cycle.StopOnError(std::make_exception_ptr(std::runtime_error("a paint failed")));
    entries_at_error = journal.entries.size();
  });

  if (c.in_reset) {
    PressReset();
  } else {
    FireFindDevice();
  }

  ASSERT_GT(entries_at_error, 0u) << "the error never arrived inside the pass";
  EXPECT_EQ(journal.Count("ShowError a paint failed"), 1);
  ExpectArmed(nullptr);
  for (std::size_t i = entries_at_error; i < journal.entries.size(); ++i) {
    // npos means that the entry does not start with the prefix. Repaints are not banned here, only
    // new statuses, device calls and saves.
    EXPECT_EQ(journal.entries[i].what.rfind("status: ", 0), std::string::npos)
        << "the pass went on after the error: " << journal.entries[i].what;
    for (const char* call : {"detect", "read ", "write ", "erase ", "Save"}) {
      EXPECT_NE(journal.entries[i].what.rfind(call, 0), 0u)
          << "a device call or save after the error: " << journal.entries[i].what;
    }
  }
  cycle.RequestClose();
  EXPECT_EQ(journal.Count("CloseWindow"), 1) << "the idle window closes when asked";
}

// The same moments as in the close tests: 500 in the found or reset wait, 2500 in the dots.
INSTANTIATE_TEST_SUITE_P(Waits, ErrorInAnInnerPumpTest,
                         ::testing::Values(InnerPumpErrorCase{"FoundWait", false, 500},
                                           InnerPumpErrorCase{"Dots", false, 2500},
                                           InnerPumpErrorCase{"ResetWait", true, 500}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
