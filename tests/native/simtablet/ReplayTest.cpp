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

// A strict replay set from a recording's text, as quandelsim replay sets it.
struct Set {
  explicit Set(const std::string& text, bool timed = false)
      : script(ScriptFromRecording(*recording::ParseRecording(text).recording)) {
    replay.timed = timed;
    replay.script = script.header().id;
  }
  ReplayAnswer Answer(const recording::Call& made) { return AnswerFromReplay(replay, script, made); }
  ReplayVerdict Judge() { return JudgeReplay(replay, script); }
  ScriptInMemory script;
  Replay replay;
};

// A tool that crashed inside its second call: the recording names the call, and ends.
TEST(ReplayTest, ARecordingCutShortPlaysItsWholeCallsAndThenSaysWhereItEnds) {
  recording::Call read = Transfer(Function::ReadBuffer, 8190, 1);
  std::string text = Text({Detect(1)});
  text = text.substr(0, text.find("{\"closed\"")) + recording::CallLine(2, read);
  Set set(text);
  EXPECT_EQ(DescribeReplay(set.replay, set.script),
            "Replay: strict, untimed, 0 of 2 calls made; the recording is cut short: call 2, "
            "ReadBuffer(8190, a buffer, 64, 0), never returned\n");
  EXPECT_EQ(set.Answer(Detect(0)).result, 1u);
  EXPECT_FALSE(set.Judge().passed) << "the calls that returned, and no more: not a whole session";
  EXPECT_EQ(set.Answer(read).result, 0u) << "never answered in the recording";
  const ReplayVerdict verdict = set.Judge();
  EXPECT_FALSE(verdict.passed);
  EXPECT_EQ(
      verdict.text,
      "strict replay: the tool made the 1 call before it as recorded, and the recording ends at call 2, where "
      "the tool made ReadBuffer(8190, a buffer, 64, 0): call 2, ReadBuffer(8190, a buffer, 64, 0), never "
      "returned");
  // The same whole calls, with the last line gone: the tool stops where the recording does.
  Set no_last_line(text.substr(0, text.find("{\"n\":2")));
  no_last_line.Answer(Detect(0));
  EXPECT_EQ(
      no_last_line.Judge().text,
      "strict replay: all 1 call that returned were made as recorded, and the recording is cut short there: "
      "the recording ends after 1 call with no last line: the tool was ended from outside, or the disk took "
      "no more");
}

TEST(ReplayTest, StrictAnswersAsRecordedUntilTheFirstCallThatDiffers) {
  Set set(Text({Detect(0xFFFFFFFF), Transfer(Function::ReadBuffer, 8191, 0x100, 0x5A), Erase(1)}), true);
  EXPECT_EQ(set.Answer(Detect(0)).result, 0xFFFFFFFFu) << "the recorded result, not the one given";
  const ReplayAnswer read = set.Answer(Transfer(Function::ReadBuffer, 8191, 0, 0x00));
  EXPECT_EQ(read.result, 0x100u);
  EXPECT_EQ(read.bytes, std::vector<std::uint8_t>(64, 0x5A));
  EXPECT_EQ(read.delay_us, 2500u) << "timed";
  EXPECT_EQ(set.Judge().text,
            "strict replay stopped after 2 of 3 calls; the next expected is call 3, EraseBlock(0, 31)");
  recording::Call other = Erase(1);
  other.first = 1;
  EXPECT_EQ(set.Answer(other).result, 0u);
  EXPECT_EQ(set.Answer(Erase(1)).result, 0u) << "nothing is answered after a divergence";
  const ReplayVerdict verdict = set.Judge();
  EXPECT_FALSE(verdict.passed);
  EXPECT_EQ(verdict.text,
            "strict replay diverged at call 3 of 3: expected EraseBlock(0, 31), made EraseBlock(1, 31)");

  Set whole(Text({Erase(1)}));
  EXPECT_EQ(whole.Answer(Erase(0)).result, 1u);
  EXPECT_EQ(whole.Judge().text, "strict replay: all 1 call of the recording were made as recorded");
  EXPECT_TRUE(whole.Judge().passed);
}

// How many polls fall in a wait is the clock's: a run of the same DetectDevice answer
// takes any number of polls, at least two where it holds two; every other call still
// matches exactly.
TEST(ReplayTest, ARunOfTheSamePollTakesAnyNumberOfPollsAndNothingElseIsLoosened) {
  std::vector<recording::Call> calls(500, Detect(0));
  calls.insert(calls.end(), 3, Detect(1));
  calls.push_back(Transfer(Function::ReadBuffer, 8191, 1));
  calls.insert(calls.end(), 4, Detect(1));
  calls.push_back(Transfer(Function::WriteBuffer, 8191, 1, 0x11));
  const std::string text = Text(calls);
  EXPECT_EQ(Set(text).script.header().steps, 5u) << "a wait is one step";
  const struct {
    const char* name;
    int between;  // polls between the read and the write: the recording made 4
    bool read_at_once;
    std::uint8_t write_fill;
    bool passed;
    const char* verdict;
  } cases[] = {
      {"as many polls as recorded", 4, false, 0x11, true,
       "strict replay: all 509 calls of the recording were made as recorded"},
      {"one", 1, false, 0x11, true, "strict replay: all 509 calls of the recording were made as recorded"},
      {"many", 300, false, 0x11, true, "strict replay: all 509 calls of the recording were made as recorded"},
      {"a read before the tablet was there", 1, true, 0x11, false,
       "strict replay diverged at call 501 of 509: expected DetectDevice(a window), made ReadBuffer"},
      {"a write of other bytes after a wait", 4, false, 0x12, false,
       "strict replay diverged at call 509 of 509: expected WriteBuffer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Set set(text);
    // The recorded wait for a tablet: two polls find none, the next one finds it, however
    // many polls the recording made meanwhile.
    EXPECT_EQ(set.Answer(Detect(7)).result, 0u);
    EXPECT_EQ(set.Answer(Detect(7)).result, 0u);
    if (!c.read_at_once) EXPECT_EQ(set.Answer(Detect(7)).result, 1u);
    EXPECT_EQ(set.Answer(Transfer(Function::ReadBuffer, 8191, 0)).result, c.read_at_once ? 0u : 1u);
    for (int i = 0; i < c.between; ++i) set.Answer(Detect(7));
    set.Answer(Transfer(Function::WriteBuffer, 8191, 0, c.write_fill));
    const ReplayVerdict verdict = set.Judge();
    EXPECT_EQ(verdict.passed, c.passed) << verdict.text;
    EXPECT_EQ(verdict.text.rfind(c.verdict, 0), 0u) << verdict.text;
  }
}

TEST(ReplayTest, ATimedReplayWaitsAsRecordedUpToItsBound) {
  recording::Call slow = Erase(1);
  slow.took_us = 3'600'000'000ull;  // an hour
  Set set(Text({Transfer(Function::ReadBuffer, 8191, 1), slow}), true);
  EXPECT_EQ(set.Answer(Transfer(Function::ReadBuffer, 8191, 1)).delay_us, 2500u);
  EXPECT_EQ(set.Answer(Erase(1)).delay_us, kMaxReplayDelayUs);
}

TEST(ReplayTest, TheScriptAndTheProgressReadBackAndRefuseDamage) {
  recording::Recording cut = *recording::ParseRecording(Text({Detect(1), Detect(1), Erase(1)})).recording;
  cut.cut = "call 3, EraseBlock(0, 31), never returned";
  cut.calls.back().returned = false;
  const ReplayScript script = ScriptFromRecording(cut);
  const std::vector<std::uint8_t> bytes = SerializeScript(script);
  EXPECT_EQ(bytes.size(), kScriptHeaderBytes + 2 * kScriptStepBytes + cut.cut.size() + 4);
  std::string error;
  const std::optional<ReplayScript> back = ParseScript(bytes, error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->recorded_calls, 3u);
  EXPECT_EQ(back->cut, cut.cut);
  ASSERT_EQ(back->steps.size(), 2u);
  EXPECT_EQ(back->steps[0].calls, 2u);
  EXPECT_EQ(back->steps[1].first_call, 3u);
  EXPECT_FALSE(back->steps[1].call.returned);
  EXPECT_EQ(back->steps[1].call.last, 31);

  const Replay replay{true, 0x12345678, 1, 2, 3, "call 2 of 2: expected this, made that"};
  const std::vector<std::uint8_t> progress = SerializeReplay(replay);
  const ParsedReplay parsed = ParseReplay(progress);
  ASSERT_TRUE(parsed.replay) << parsed.error;
  EXPECT_EQ(*parsed.replay, replay);

  const auto flipped = [](std::vector<std::uint8_t> b, std::size_t at) {
    b[at] ^= 1;
    return b;
  };
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* error;
  } scripts[] = {
      {"cut short", {bytes.begin(), bytes.end() - 1}, "cut short"},
      {"a bit flipped in the header", flipped(bytes, 12), "damaged (checksum mismatch in its header)"},
      {"a bit flipped in a step", flipped(bytes, kScriptHeaderBytes + 5), "a step fails its checksum"},
      {"a bit flipped in the cut", flipped(bytes, bytes.size() - 6), "its cut fails its checksum"},
      {"not ours", {bytes.begin(), bytes.begin() + 8}, "not a simulated tablet's replay script"},
  };
  for (const auto& c : scripts) {
    SCOPED_TRACE(c.name);
    std::string why;
    EXPECT_FALSE(ParseScript(c.bytes, why));
    EXPECT_NE(why.find(c.error), std::string::npos) << why;
  }
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* error;
  } progresses[] = {
      {"cut short", {progress.begin(), progress.end() - 1}, "damaged"},
      {"a bit flipped", flipped(progress, 30), "damaged"},
      {"not ours", {'Q', 'S', 'I', 'M', 'S', 'T', 'A', 'T', 0, 0, 0, 0, 0, 0, 0, 0}, "not a simulated"},
      {"in a run before any step", SerializeReplay(Replay{false, 1, 0, 0, 1, {}}), "in a run before"},
  };
  for (const auto& c : progresses) {
    SCOPED_TRACE(c.name);
    const ParsedReplay refused = ParseReplay(c.bytes);
    EXPECT_FALSE(refused.replay);
    EXPECT_NE(refused.error.find(c.error), std::string::npos) << refused.error;
  }
  // Progress that names another script plays nothing.
  Set set(Text({Erase(1)}));
  set.replay.script ^= 1;
  EXPECT_EQ(set.Answer(Erase(1)).result, 0u);
  EXPECT_EQ(set.Judge().text, "strict replay diverged at the replay's script is not the one it was set with");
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
