#include "simtablet/Control.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "tests/support/FactoryRecord.h"

namespace simtablet {
namespace {

using Args = std::vector<std::wstring>;

std::string Narrow(const Args& args) {
  std::string text;
  for (const std::wstring& arg : args) {
    for (const wchar_t c : arg) text += c < 0x80 ? static_cast<char>(c) : '?';
    text += ' ';
  }
  return text;
}

Command Make(Verb verb) {
  Command command;
  command.verb = verb;
  return command;
}

Command Load(RecordKind record, std::int32_t copy = 0, std::wstring file = {}) {
  Command command = Make(Verb::Load);
  command.record = record;
  command.copy = copy;
  command.file = std::move(file);
  return command;
}

Command Replay(std::wstring file, bool as_tablet = false, bool timed = false) {
  Command command = Make(Verb::Replay);
  command.file = std::move(file);
  command.as_tablet = as_tablet;
  command.timed = timed;
  return command;
}

Command Detect(std::optional<std::int32_t> answer) {
  Command command = Make(Verb::Detect);
  command.detect = answer;
  return command;
}

Command AddFault(Call call, Effect effect, Scope scope = Scope::Always, std::uint32_t value = 0) {
  Command command = Make(Verb::AddFault);
  command.fault = {call, effect, scope, value};
  return command;
}

TEST(ControlTest, ParsesEveryCommandForm) {
  const struct {
    Args args;
    Command expected;
  } cases[] = {
      {{L"plug"}, Make(Verb::Plug)},
      {{L"unplug"}, Make(Verb::Unplug)},
      {{L"show"}, Make(Verb::Show)},
      {{L"clear"}, Make(Verb::Clear)},
      {{L"reset-state"}, Make(Verb::ResetState)},
      {{L"load", L"default"}, Load(RecordKind::Default)},
      {{L"load", L"blank"}, Load(RecordKind::Blank)},
      {{L"load", L"bad-checksum"}, Load(RecordKind::BadChecksum, 8191)},
      {{L"load", L"bad-checksum", L"8189"}, Load(RecordKind::BadChecksum, 8189)},
      {{L"load", L"disagree"}, Load(RecordKind::Disagree, 8190)},
      {{L"load", L"disagree", L"8191"}, Load(RecordKind::Disagree, 8191)},
      {{L"load", L"C:\\r\u00E9glage\\\u6821\u6B63.bin"},
       Load(RecordKind::OwnFile, 0, L"C:\\r\u00E9glage\\\u6821\u6B63.bin")},
      {{L"detect", L"0"}, Detect(0)},
      {{L"detect", L"-1"}, Detect(-1)},
      {{L"detect", L"+2"}, Detect(2)},
      {{L"detect", L"-2147483648"}, Detect(INT_MIN)},
      {{L"detect", L"normal"}, Detect(std::nullopt)},
      {{L"fail", L"read"}, AddFault(Call::Read, Effect::Fail)},
      {{L"fail", L"write", L"--block", L"8190"}, AddFault(Call::Write, Effect::Fail, Scope::Block, 8190)},
      {{L"fail", L"erase", L"--next", L"3"}, AddFault(Call::Erase, Effect::Fail, Scope::Next, 3)},
      {{L"fail", L"read", L"--block", L"0"}, AddFault(Call::Read, Effect::Fail, Scope::Block, 0)},
      {{L"lose-write"}, AddFault(Call::Write, Effect::LoseWrite)},
      {{L"lose-write", L"--next", L"2"}, AddFault(Call::Write, Effect::LoseWrite, Scope::Next, 2)},
      {{L"hibyte", L"read", L"--next", L"1"}, AddFault(Call::Read, Effect::HighByte, Scope::Next, 1)},
      {{L"hibyte", L"erase", L"--block", L"8160"}, AddFault(Call::Erase, Effect::HighByte, Scope::Block, 8160)},
      {{L"replay", L"C:\\field\\séance.jsonl"}, Replay(L"C:\\field\\séance.jsonl")},
      {{L"replay", L"s.jsonl", L"--timed"}, Replay(L"s.jsonl", false, true)},
      {{L"replay", L"s.jsonl", L"--as-tablet"}, Replay(L"s.jsonl", true)},
      {{L"replay", L".\\off"}, Replay(L".\\off")},
      {{L"replay", L"off"}, Make(Verb::ReplayOff)},
      {{L"replay-check"}, Make(Verb::ReplayCheck)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.args));
    const ParsedCommand parsed = ParseCommand(c.args);
    ASSERT_TRUE(parsed.command.has_value()) << std::string(parsed.error.begin(), parsed.error.end());
    EXPECT_TRUE(*parsed.command == c.expected);
  }
}

TEST(ControlTest, RefusesBadInputWithAReason) {
  const Args cases[] = {
      {},
      {L"frobnicate"},
      {L"PLUG"},
      {L"plug", L"now"},
      {L"show", L"all"},
      {L"load"},
      {L"load", L""},
      {L"load", L"default", L"8191"},
      {L"load", L"bad-checksum", L"8188"},
      {L"load", L"disagree", L"abc"},
      {L"load", L"bad-checksum", L"8191", L"8190"},
      {L"load", L"a.bin", L"b.bin"},
      {L"detect"},
      {L"detect", L"2x"},
      {L"detect", L"2147483648"},
      {L"detect", L"1", L"2"},
      {L"fail"},
      {L"fail", L"delete"},
      {L"fail", L"read", L"--block"},
      {L"fail", L"read", L"--block", L"8192"},
      {L"fail", L"read", L"--block", L"-1"},
      {L"fail", L"erase", L"--block", L"100"},
      {L"fail", L"read", L"--next", L"0"},
      {L"fail", L"read", L"--next", L"4294967296"},
      {L"fail", L"read", L"--next", L"2", L"extra"},
      {L"hibyte", L"write", L"--sometimes", L"1"},
      {L"lose-write", L"read"},
      {L"replay"},
      {L"replay", L"--timed"},
      {L"replay", L"off", L"now"},
      {L"replay", L"s.jsonl", L"--fast"},
      {L"replay", L"s.jsonl", L"--timed", L"--timed"},
      {L"replay", L"s.jsonl", L"--as-tablet", L"--timed"},
      {L"replay-check", L"now"},
  };
  for (const Args& args : cases) {
    SCOPED_TRACE(Narrow(args));
    const ParsedCommand parsed = ParseCommand(args);
    EXPECT_FALSE(parsed.command.has_value());
    EXPECT_FALSE(parsed.error.empty());
  }
}

TEST(ControlTest, CommandsChangeTheTabletAsNamed) {
  Tablet tablet;
  const auto run = [&](const Args& args) {
    const ParsedCommand parsed = ParseCommand(args);
    ASSERT_TRUE(parsed.command.has_value()) << Narrow(args);
    ApplyCommand(tablet, *parsed.command);
  };

  run({L"unplug"});
  EXPECT_FALSE(tablet.plugged());
  run({L"detect", L"-1"});
  run({L"plug"});
  EXPECT_EQ(tablet.DetectDevice(), -1);
  run({L"load", L"bad-checksum", L"8190"});
  const Block bad_copy = testing_support::FactoryRecordEndingIn(0x39, 0x07);
  EXPECT_EQ(tablet.block(8190), bad_copy);
  run({L"fail", L"read", L"--next", L"2"});
  run({L"hibyte", L"write"});
  ASSERT_EQ(tablet.faults().size(), 2u);

  const Tablet before_show = tablet;
  run({L"show"});
  EXPECT_TRUE(tablet == before_show);

  run({L"clear"});
  EXPECT_TRUE(tablet.faults().empty());
  EXPECT_EQ(tablet.DetectDevice(), 1);
  EXPECT_EQ(tablet.block(8190), bad_copy) << "clear reached the flash";

  run({L"unplug"});
  run({L"reset-state"});
  EXPECT_TRUE(tablet == Tablet());
}

TEST(ControlTest, OwnRecordIsTheBytesTheCallerRead) {
  Tablet tablet;
  Command command = Load(RecordKind::OwnFile, 0, L"x.bin");
  command.own_record.fill(0x5A);
  ApplyCommand(tablet, command);
  for (const std::int32_t number : {8191, 8190, 8189}) {
    EXPECT_EQ(tablet.block(number), command.own_record) << "copy " << number;
  }
}

TEST(ControlTest, ShowsAFreshTabletInTheLogsHexFormat) {
  const std::string ff12 = "FF FF FF FF FF FF FF FF FF FF FF FF ";
  const std::string ff16 = ff12 + "FF FF FF FF ";
  const std::string dump = "06 0E 1D 01 " + ff12 + "\n" + ff16 + "\n" + ff16 + "\n" + ff12 + "FF FF 39 F8 \n";
  EXPECT_EQ(DescribeState(Tablet()),
            "Tablet: plugged in\n"
            "DetectDevice answers: 1\n"
            "window: none\n"
            "Faults: none\n"
            "8191 (checksum ok):\n" +
                dump + "8190 (checksum ok):\n" + dump + "8189 (checksum ok):\n" + dump + "Copies: identical\n");
}

TEST(ControlTest, ShowsFaultsAsTheCommandsThatGiveThem) {
  Tablet tablet;
  tablet.SetPlugged(false);
  tablet.SetDetectAnswer(2);
  tablet.AddFault({Call::Read, Effect::Fail, Scope::Block, 8190});
  tablet.AddFault({Call::Write, Effect::LoseWrite, Scope::Next, 3});
  tablet.AddFault({Call::Erase, Effect::HighByte, Scope::Always, 0});
  Block blank;
  blank.fill(0xFF);
  tablet.SetBlock(8189, blank);

  const std::string text = DescribeState(tablet);
  for (const char* line :
       {"Tablet: unplugged\n", "DetectDevice answers: 0 (2 once plugged in)\n", "  fail read --block 8190\n",
        "  lose-write --next 3\n", "  hibyte erase\n", "8189 (unprogrammed):\n", "Copies: differ\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << "missing line: " << line << "in:\n" << text;
  }
}

// Another test reads this line to see which window the tool handed DetectDevice, so
// its form is fixed: lower-case hex, no leading zeros, the full 64 bits.
TEST(ControlTest, ShowsTheLastWindowGivenToDetectDevice) {
  const struct {
    std::uint64_t window;
    const char* line;
  } cases[] = {
      {0x0, "window: 0x0\n"},
      {0x5, "window: 0x5\n"},
      {0x10, "window: 0x10\n"},
      {0x000A00F0, "window: 0xa00f0\n"},
      {0xFFFFFFFF, "window: 0xffffffff\n"},
      {0x1234567890ABCDEFull, "window: 0x1234567890abcdef\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Tablet tablet;
    tablet.RecordWindow(c.window);
    const std::string text = DescribeState(tablet);
    EXPECT_NE(text.find("\n" + std::string(c.line)), std::string::npos)
        << "expected the line " << c.line << "in:\n"
        << text;
    EXPECT_EQ(text.find("window: none"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace simtablet
