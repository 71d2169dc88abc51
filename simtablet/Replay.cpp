#include "simtablet/Replay.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "simtablet/ByteCoding.h"

namespace simtablet {

namespace {

using recording::Function;

constexpr std::array<std::uint8_t, 8> kMagic{'Q', 'S', 'I', 'M', 'R', 'P', 'L', 'Y'};
constexpr std::uint32_t kVersion = 1;

bool Succeeded(std::uint32_t result) { return (result & 0xFF) != 0; }

void PutText(coding::Writer& out, const std::string& text) {
  out.U32(static_cast<std::uint32_t>(text.size()));
  out.Bytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool GetText(coding::Reader& in, std::string& text) {
  const std::uint32_t size = in.U32();
  if (!in.ok() || size > in.left()) return false;
  text.assign(size, '\0');
  in.Bytes(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  return in.ok();
}

ParsedReplay Refuse(std::string why) { return ParsedReplay{std::nullopt, std::move(why)}; }

std::vector<recording::Call> CallsOf(const Replay& replay, std::string& error, std::string* cut = nullptr) {
  recording::ParsedRecording parsed = recording::ParseRecording(replay.recording);
  if (!parsed.recording) {
    error = parsed.error;
    return {};
  }
  if (cut != nullptr) *cut = parsed.recording->cut;
  return std::move(parsed.recording->calls);
}

// A divergence that is only the end of a recording cut short.
constexpr std::string_view kEnds = "the recording ends at call ";

std::string Calls(std::size_t count) { return std::to_string(count) + (count == 1 ? " call" : " calls"); }

std::optional<Call> KindOf(Function function) {
  switch (function) {
    case Function::ReadBuffer:
      return Call::Read;
    case Function::WriteBuffer:
      return Call::Write;
    case Function::EraseBlock:
      return Call::Erase;
    case Function::DetectDevice:
      break;
  }
  return std::nullopt;
}

Effect EffectOf(std::uint32_t failed_result) { return failed_result == 0 ? Effect::Fail : Effect::HighByte; }

}  // namespace

std::vector<std::uint8_t> SerializeReplay(const Replay& replay) {
  coding::Writer out;
  out.Bytes(kMagic);
  out.U32(kVersion);
  out.U8(replay.timed ? 1 : 0);
  out.U32(replay.made);
  PutText(out, replay.divergence);
  PutText(out, replay.recording);
  return out.Finish();
}

ParsedReplay ParseReplay(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kMagic.size() + 8 || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
    return Refuse("not a simulated tablet's replay file");
  }
  if (coding::Reader(bytes.last(4)).U32() != coding::Crc32(bytes.first(bytes.size() - 4))) {
    return Refuse("replay file is damaged (checksum mismatch)");
  }
  coding::Reader in(bytes.first(bytes.size() - 4));
  std::array<std::uint8_t, kMagic.size()> magic{};
  in.Bytes(magic);
  if (const std::uint32_t version = in.U32(); version != kVersion) {
    return Refuse("replay file version " + std::to_string(version) + " is not supported");
  }
  Replay replay;
  const std::uint8_t timed = in.U8();
  replay.made = in.U32();
  if (!in.ok() || timed > 1) return Refuse("replay file holds a bad flag");
  replay.timed = timed == 1;
  if (!GetText(in, replay.divergence) || !GetText(in, replay.recording))
    return Refuse("replay file is truncated");
  if (in.left() != 0) return Refuse("replay file has trailing bytes");
  std::string error;
  const std::vector<recording::Call> calls = CallsOf(replay, error);
  if (!error.empty()) return Refuse("replay file's recording is refused: " + error);
  if (replay.made > calls.size()) return Refuse("replay file has made more calls than its recording holds");
  return ParsedReplay{std::move(replay), {}};
}

ReplayAnswer AnswerFromReplay(Replay& replay, const recording::Call& made) {
  const ReplayAnswer absent;
  if (!replay.divergence.empty()) return absent;
  std::string error;
  std::string cut;
  const std::vector<recording::Call> calls = CallsOf(replay, error, &cut);
  if (!error.empty()) {
    replay.divergence = "the recording is refused: " + error;
    return absent;
  }
  const std::string number = std::to_string(replay.made + 1);
  // Past the last call that returned, a recording cut short has nothing to answer with.
  if (!cut.empty() && (replay.made >= calls.size() || !calls[replay.made].returned)) {
    replay.divergence =
        std::string(kEnds) + number + ", where the tool made " + recording::Describe(made, true) + ": " + cut;
    return absent;
  }
  if (replay.made >= calls.size()) {
    replay.divergence = "call " + number + ": expected none, the recording ends after " + Calls(calls.size()) +
                        "; made " + recording::Describe(made, true);
    return absent;
  }
  const recording::Call& expected = calls[replay.made];
  if (!recording::SameCall(expected, made)) {
    // A write's bytes are named only where they are what differs.
    const bool bytes = expected.function == Function::WriteBuffer && made.function == Function::WriteBuffer;
    replay.divergence = "call " + number + " of " + std::to_string(calls.size()) + ": expected " +
                        recording::Describe(expected, bytes) + ", made " + recording::Describe(made, bytes);
    return absent;
  }
  ++replay.made;
  ReplayAnswer answer;
  answer.result = expected.result;
  if (expected.function == Function::ReadBuffer) answer.bytes = expected.bytes;
  if (replay.timed) answer.delay_us = expected.took_us;
  return answer;
}

ReplayVerdict JudgeReplay(const Replay& replay) {
  std::string error;
  std::string cut;
  const std::vector<recording::Call> calls = CallsOf(replay, error, &cut);
  // A recording cut short never passes for a whole session, however far the tool got.
  if (replay.divergence.starts_with(kEnds)) {
    return {false, "strict replay: the tool made the " + Calls(replay.made) + " before it as recorded, and " +
                       replay.divergence};
  }
  if (!replay.divergence.empty()) return {false, "strict replay diverged at " + replay.divergence};
  if (!error.empty()) return {false, "strict replay: the recording is refused: " + error};
  if (!cut.empty()) {
    const auto whole = static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(), [](const recording::Call& call) { return call.returned; }));
    if (replay.made >= whole) {
      return {false, "strict replay: all " + Calls(whole) +
                         " that returned were made as recorded, and the recording "
                         "is cut short there: " +
                         cut};
    }
  }
  if (replay.made < calls.size()) {
    return {false, "strict replay stopped after " + std::to_string(replay.made) + " of " + Calls(calls.size()) +
                       "; the next expected is call " + std::to_string(replay.made + 1) + ", " +
                       recording::Describe(calls[replay.made], true)};
  }
  return {true, "strict replay: all " + Calls(calls.size()) + " of the recording were made as recorded"};
}

std::string DescribeReplay(const Replay& replay) {
  std::string error;
  std::string cut;
  const std::size_t total = CallsOf(replay, error, &cut).size();
  std::string text = std::string("Replay: strict, ") + (replay.timed ? "timed as recorded" : "untimed") + ", " +
                     std::to_string(replay.made) + " of " + Calls(total) + " made";
  if (!cut.empty()) text += "; the recording is cut short: " + cut;
  if (!replay.divergence.empty()) text += "; diverged at " + replay.divergence;
  return text + "\n";
}

Tablet TabletFromRecording(const recording::Recording& recording) {
  Tablet tablet;
  bool detect_seen = false;
  std::map<std::int32_t, bool> read_done;
  struct History {
    std::size_t calls = 0;
    std::size_t leading_failures = 0;
    bool succeeded = false;
    std::uint32_t first_failure = 0;
    std::map<std::uint32_t, std::pair<bool, std::uint32_t>> blocks;  // block: ever succeeded, a failed result
  };
  std::map<Call, History> history;
  for (const recording::Call& call : recording.calls) {
    if (call.function == Function::DetectDevice) {
      if (!detect_seen && call.result != 0) {
        detect_seen = true;
        if (call.result != 1) tablet.SetDetectAnswer(static_cast<std::int32_t>(call.result));
      }
      continue;
    }
    const bool ok = Succeeded(call.result);
    if (call.function == Function::ReadBuffer && ok && call.bytes.size() == kBlockSize && call.block >= 0 &&
        call.block < kBlockCount && !read_done[call.block]) {
      read_done[call.block] = true;
      Block contents{};
      std::copy(call.bytes.begin(), call.bytes.end(), contents.begin());
      tablet.SetBlock(call.block, contents);
    }
    History& kind = history[*KindOf(call.function)];
    const std::int64_t block =
        call.function == Function::EraseBlock ? std::int64_t{kCalibrationAreaFirst} + call.first : call.block;
    if (block < 0 || block >= kBlockCount) continue;  // the stand-in refuses it anyway
    if (!ok && !kind.succeeded && kind.leading_failures == kind.calls) {
      ++kind.leading_failures;
      if (kind.leading_failures == 1) kind.first_failure = call.result;
    }
    kind.succeeded = kind.succeeded || ok;
    ++kind.calls;
    auto& entry = kind.blocks[static_cast<std::uint32_t>(block)];
    entry.first = entry.first || ok;
    if (!ok) entry.second = call.result;
  }
  for (const auto& [call, kind] : history) {
    if (!kind.succeeded && kind.calls > 0) {
      tablet.AddFault({call, EffectOf(kind.first_failure), Scope::Always, 0});
      continue;
    }
    if (kind.leading_failures > 0) {
      tablet.AddFault(
          {call, EffectOf(kind.first_failure), Scope::Next, static_cast<std::uint32_t>(kind.leading_failures)});
    }
    for (const auto& [block, entry] : kind.blocks) {
      if (!entry.first) tablet.AddFault({call, EffectOf(entry.second), Scope::Block, block});
    }
  }
  return tablet;
}

}  // namespace simtablet
