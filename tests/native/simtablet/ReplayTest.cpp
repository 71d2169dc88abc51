#include "simtablet/Replay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace simtablet {
namespace {

using recording::Function;

recording::Call Detect(std::uint32_t result) {
  recording::Call call;
  call.window = true;
  call.result = result;
  return call;
}

recording::Call Transfer(Function function, std::int32_t block, std::uint32_t result,
                         std::uint8_t fill = 0xAB) {
  recording::Call call;
  call.function = function;
  call.block = block;
  call.buffer = true;
  call.count = 64;
  call.bytes.assign(64, fill);
  call.result = result;
  call.took_us = 2500;
  return call;
}

recording::Call Erase(std::uint32_t result) {
  recording::Call call;
  call.function = Function::EraseBlock;
  call.last = 31;
  call.result = result;
  return call;
}

std::string Text(const std::vector<recording::Call>& calls) {
  return recording::RecordingText(recording::Recording{recording::Header{}, calls, ""});
}

// A tool that crashed inside its second call: the recording names the call, and ends.
TEST(ReplayTest, ARecordingCutShortPlaysItsWholeCallsAndThenSaysWhereItEnds) {
  recording::Call read = Transfer(Function::ReadBuffer, 8190, 1);
  std::string text = Text({Detect(1)});
  text = text.substr(0, text.find("{\"closed\"")) + recording::CallLine(2, read);
  Replay replay{false, text, 0, {}};
  EXPECT_EQ(DescribeReplay(replay),
            "Replay: strict, untimed, 0 of 2 calls made; the recording is cut short: call 2, "
            "ReadBuffer(8190, a buffer, 64, 0), never returned\n");
  EXPECT_EQ(AnswerFromReplay(replay, Detect(0)).result, 1u);
  EXPECT_EQ(JudgeReplay(replay).passed, false) << "the calls that returned, and no more: not yet the end";
  EXPECT_EQ(AnswerFromReplay(replay, read).result, 0u) << "never answered in the recording";
  const ReplayVerdict verdict = JudgeReplay(replay);
  EXPECT_FALSE(verdict.passed);
  EXPECT_EQ(
      verdict.text,
      "strict replay: the tool made the 1 call before it as recorded, and the recording ends at call 2, where "
      "the tool made ReadBuffer(8190, a buffer, 64, 0): call 2, ReadBuffer(8190, a buffer, 64, 0), never "
      "returned");
  // The same whole calls, with the last line gone: the tool stops where the recording does.
  Replay no_last_line{false, text.substr(0, text.find("{\"n\":2")), 0, {}};
  AnswerFromReplay(no_last_line, Detect(0));
  EXPECT_EQ(
      JudgeReplay(no_last_line).text,
      "strict replay: all 1 call that returned were made as recorded, and the recording is cut short there: "
      "the recording ends after 1 call with no last line: the tool was ended from outside, or the disk took "
      "no more");
}

TEST(ReplayTest, StrictAnswersAsRecordedUntilTheFirstCallThatDiffers) {
  Replay replay{
      true, Text({Detect(0xFFFFFFFF), Transfer(Function::ReadBuffer, 8191, 0x100, 0x5A), Erase(1)}), 0, {}};
  EXPECT_EQ(AnswerFromReplay(replay, Detect(0)).result, 0xFFFFFFFFu)
      << "the recorded result, not the one given";
  const ReplayAnswer read = AnswerFromReplay(replay, Transfer(Function::ReadBuffer, 8191, 0, 0x00));
  EXPECT_EQ(read.result, 0x100u);
  EXPECT_EQ(read.bytes, std::vector<std::uint8_t>(64, 0x5A));
  EXPECT_EQ(read.delay_us, 2500u) << "timed";
  EXPECT_EQ(JudgeReplay(replay).text,
            "strict replay stopped after 2 of 3 calls; the next expected is call 3, EraseBlock(0, 31)");
  recording::Call other = Erase(1);
  other.first = 1;
  EXPECT_EQ(AnswerFromReplay(replay, other).result, 0u);
  EXPECT_EQ(AnswerFromReplay(replay, Erase(1)).result, 0u) << "nothing is answered after a divergence";
  const ReplayVerdict verdict = JudgeReplay(replay);
  EXPECT_FALSE(verdict.passed);
  EXPECT_EQ(verdict.text,
            "strict replay diverged at call 3 of 3: expected EraseBlock(0, 31), made EraseBlock(1, 31)");

  Replay whole{false, Text({Erase(1)}), 0, {}};
  EXPECT_EQ(AnswerFromReplay(whole, Erase(0)).result, 1u);
  EXPECT_EQ(JudgeReplay(whole).text, "strict replay: all 1 call of the recording were made as recorded");
  EXPECT_TRUE(JudgeReplay(whole).passed);
}

TEST(ReplayTest, TheReplayFileKeepsEverythingAndRefusesDamage) {
  Replay replay{true, Text({Detect(1), Erase(1)}), 1, "call 2 of 2: expected this, made that"};
  const std::vector<std::uint8_t> bytes = SerializeReplay(replay);
  const ParsedReplay back = ParseReplay(bytes);
  ASSERT_TRUE(back.replay) << back.error;
  EXPECT_EQ(*back.replay, replay);
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* error;
  } cases[] = {
      {"cut short", {bytes.begin(), bytes.end() - 1}, "damaged"},
      {"a bit flipped",
       [&] {
         auto b = bytes;
         b[30] ^= 1;
         return b;
       }(),
       "damaged"},
      {"not ours", {'Q', 'S', 'I', 'M', 'S', 'T', 'A', 'T', 0, 0, 0, 0, 0, 0, 0, 0}, "not a simulated"},
      {"more made than recorded", SerializeReplay(Replay{false, Text({Erase(1)}), 2, {}}), "more calls"},
      {"a recording cut off", SerializeReplay(Replay{false, Text({Erase(1)}).substr(0, 30), 0, {}}), "cut off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedReplay parsed = ParseReplay(c.bytes);
    EXPECT_FALSE(parsed.replay);
    EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
  }
}

TEST(ReplayTest, AsATabletTheRecordingSeedsBlocksDetectAndFaults) {
  const recording::Recording recording{
      {},
      {Detect(0), Detect(2), Transfer(Function::ReadBuffer, 8191, 0),
       Transfer(Function::ReadBuffer, 8191, 1, 0x11), Transfer(Function::ReadBuffer, 8190, 1, 0x22),
       Transfer(Function::ReadBuffer, 8190, 1, 0x33), Transfer(Function::WriteBuffer, 8189, 0x100), Erase(0),
       Erase(1), Transfer(Function::ReadBuffer, 100, 0)}};
  const Tablet tablet = TabletFromRecording(recording);
  EXPECT_TRUE(tablet.plugged());
  EXPECT_EQ(tablet.detect_answer(), 2) << "the first answer of a tablet";
  Block first_read{};
  first_read.fill(0x11);
  EXPECT_EQ(tablet.block(8191), first_read);
  first_read.fill(0x22);
  EXPECT_EQ(tablet.block(8190), first_read) << "the first successful read";
  EXPECT_EQ(tablet.block(8189), kFactoryRecord) << "never read";
  const std::vector<Fault> expected = {
      {Call::Read, Effect::Fail, Scope::Next, 1},         // failed once, then worked
      {Call::Read, Effect::Fail, Scope::Block, 100},      // never worked on block 100
      {Call::Write, Effect::HighByte, Scope::Always, 0},  // never worked at all
      {Call::Erase, Effect::Fail, Scope::Next, 1},
  };
  EXPECT_EQ(tablet.faults(), expected);
}

}  // namespace
}  // namespace simtablet
