#include "simtablet/Replay.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "simtablet/ByteCoding.h"

namespace simtablet {

namespace {

using recording::Function;

constexpr std::array<std::uint8_t, 8> kReplayMagic{'Q', 'S', 'I', 'M', 'R', 'P', 'L', 'Y'};
constexpr std::uint32_t kReplayVersion = 2;
constexpr std::array<std::uint8_t, 8> kScriptMagic{'Q', 'S', 'I', 'M', 'S', 'C', 'P', 'T'};
constexpr std::uint32_t kScriptVersion = 1;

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

// The bytes before a CRC-32 trailer, when it holds; empty otherwise.
std::optional<std::span<const std::uint8_t>> Checked(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4) return std::nullopt;
  const auto body = bytes.first(bytes.size() - 4);
  if (coding::Reader(bytes.last(4)).U32() != coding::Crc32(body)) return std::nullopt;
  return body;
}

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

bool SamePoll(const recording::Call& a, const recording::Call& b) {
  return a.function == Function::DetectDevice && b.function == Function::DetectDevice && a.window == b.window &&
         a.result == b.result && a.returned && b.returned;
}

ScriptHeader HeaderOf(const ReplayScript& script) {
  const std::vector<std::uint8_t> bytes = SerializeScript(script);
  std::string ignored;
  return *ParseScriptHeader(std::span(bytes).first(kScriptHeaderBytes), ignored);
}

// A run of polls takes at least this many of the tool's, where it holds as many.
constexpr std::uint64_t kSettlePolls = 2;

// A divergence that is only the end of a recording cut short.
constexpr std::string_view kEnds = "the recording ends at call ";

struct Next {
  std::optional<ReplayStep> step;  // the step a call is matched with next, if any
  std::string error;
};

Next NextStep(const Replay& replay, ScriptSource& script) {
  Next next;
  if (replay.made < script.header().steps) next.step = script.Step(replay.made, next.error);
  return next;
}

}  // namespace

ReplayScript ScriptFromRecording(const recording::Recording& recording) {
  ReplayScript script;
  script.recorded_calls = recording.calls.size();
  script.cut = recording.cut;
  for (std::size_t i = 0; i < recording.calls.size(); ++i) {
    const recording::Call& call = recording.calls[i];
    if (!script.steps.empty() && SamePoll(script.steps.back().call, call)) {
      ++script.steps.back().calls;
      continue;
    }
    ReplayStep step;
    step.call = call;
    step.first_call = i + 1;
    script.steps.push_back(std::move(step));
  }
  return script;
}

std::vector<std::uint8_t> SerializeScript(const ReplayScript& script) {
  std::vector<std::uint8_t> bytes;
  coding::Writer header;
  header.Bytes(kScriptMagic);
  header.U32(kScriptVersion);
  header.U32(static_cast<std::uint32_t>(script.steps.size()));
  header.U64(script.recorded_calls);
  header.U32(static_cast<std::uint32_t>(script.cut.size()));
  bytes = header.Finish();
  for (const ReplayStep& step : script.steps) {
    const recording::Call& call = step.call;
    coding::Writer out;
    out.U8(static_cast<std::uint8_t>(call.function));
    out.U8(call.window ? 1 : 0);
    out.U8(call.buffer ? 1 : 0);
    out.U8(call.returned ? 1 : 0);
    for (const std::int32_t value : {call.block, call.count, call.reserved, call.first, call.last})
      out.U32(static_cast<std::uint32_t>(value));
    out.U32(call.result);
    out.U64(call.took_us);
    out.U64(step.first_call);
    out.U64(step.calls);
    std::array<std::uint8_t, recording::kRecordedBytes + 3> held{};
    const std::size_t count = std::min(call.bytes.size(), std::size_t{recording::kRecordedBytes});
    std::copy_n(call.bytes.begin(), count, held.begin());
    out.U8(static_cast<std::uint8_t>(count));
    out.Bytes(held);
    const std::vector<std::uint8_t> record = out.Finish();
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  coding::Writer cut;
  cut.Bytes(std::span(reinterpret_cast<const std::uint8_t*>(script.cut.data()), script.cut.size()));
  const std::vector<std::uint8_t> tail = cut.Finish();
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

std::optional<ScriptHeader> ParseScriptHeader(std::span<const std::uint8_t> bytes, std::string& error) {
  if (bytes.size() != kScriptHeaderBytes ||
      !std::equal(kScriptMagic.begin(), kScriptMagic.end(), bytes.begin())) {
    error = "not a simulated tablet's replay script";
    return std::nullopt;
  }
  const auto body = Checked(bytes);
  if (!body) {
    error = "the replay script is damaged (checksum mismatch in its header)";
    return std::nullopt;
  }
  coding::Reader in(*body);
  std::array<std::uint8_t, kScriptMagic.size()> magic{};
  in.Bytes(magic);
  if (const std::uint32_t version = in.U32(); version != kScriptVersion) {
    error = "replay script version " + std::to_string(version) + " is not supported";
    return std::nullopt;
  }
  ScriptHeader header;
  header.steps = in.U32();
  header.recorded_calls = in.U64();
  header.cut_bytes = in.U32();
  header.id = coding::Reader(bytes.last(4)).U32();
  if (header.steps > header.recorded_calls) {
    error = "the replay script has more steps than recorded calls";
    return std::nullopt;
  }
  return header;
}

std::optional<ReplayStep> ParseScriptStep(std::span<const std::uint8_t> bytes, std::string& error) {
  const auto body = bytes.size() == kScriptStepBytes ? Checked(bytes) : std::nullopt;
  if (!body) {
    error = "the replay script is damaged (a step fails its checksum)";
    return std::nullopt;
  }
  coding::Reader in(*body);
  ReplayStep step;
  recording::Call& call = step.call;
  const std::uint8_t function = in.U8();
  const std::uint8_t window = in.U8();
  const std::uint8_t buffer = in.U8();
  const std::uint8_t returned = in.U8();
  std::int32_t* const fields[] = {&call.block, &call.count, &call.reserved, &call.first, &call.last};
  for (std::int32_t* field : fields) *field = static_cast<std::int32_t>(in.U32());
  call.result = in.U32();
  call.took_us = in.U64();
  step.first_call = in.U64();
  step.calls = in.U64();
  const std::uint8_t count = in.U8();
  std::array<std::uint8_t, recording::kRecordedBytes + 3> held{};
  in.Bytes(held);
  // Nothing but what SerializeScript writes: past the bytes held, only zeros.
  const bool padded = std::all_of(held.begin() + std::min<std::size_t>(count, held.size()), held.end(),
                                  [](std::uint8_t byte) { return byte == 0; });
  if (!in.ok() || function > static_cast<std::uint8_t>(Function::EraseBlock) || window > 1 || buffer > 1 ||
      returned > 1 || count > recording::kRecordedBytes || !padded || step.first_call == 0 || step.calls == 0) {
    error = "the replay script holds a step that is not one of ours";
    return std::nullopt;
  }
  call.function = static_cast<Function>(function);
  call.window = window == 1;
  call.buffer = buffer == 1;
  call.returned = returned == 1;
  call.bytes.assign(held.begin(), held.begin() + count);
  return step;
}

std::optional<std::string> ParseScriptCut(std::span<const std::uint8_t> bytes, std::string& error) {
  const auto body = Checked(bytes);
  if (!body) {
    error = "the replay script is damaged (its cut fails its checksum)";
    return std::nullopt;
  }
  return std::string(body->begin(), body->end());
}

std::optional<ReplayScript> ParseScript(std::span<const std::uint8_t> bytes, std::string& error) {
  if (bytes.size() < kScriptHeaderBytes) {
    error = "not a simulated tablet's replay script";
    return std::nullopt;
  }
  const std::optional<ScriptHeader> header = ParseScriptHeader(bytes.first(kScriptHeaderBytes), error);
  if (!header) return std::nullopt;
  if (bytes.size() != header->FileSize()) {
    error = "the replay script is cut short or has bytes after its end";
    return std::nullopt;
  }
  ReplayScript script;
  script.recorded_calls = header->recorded_calls;
  for (std::uint32_t i = 0; i < header->steps; ++i) {
    std::optional<ReplayStep> step =
        ParseScriptStep(bytes.subspan(header->StepOffset(i), kScriptStepBytes), error);
    if (!step) return std::nullopt;
    script.steps.push_back(std::move(*step));
  }
  std::optional<std::string> cut = ParseScriptCut(bytes.subspan(header->CutOffset()), error);
  if (!cut) return std::nullopt;
  script.cut = std::move(*cut);
  return script;
}

ScriptInMemory::ScriptInMemory(ReplayScript script) : script_(std::move(script)), header_(HeaderOf(script_)) {}

std::optional<ReplayStep> ScriptInMemory::Step(std::uint32_t index, std::string& error) {
  if (index >= script_.steps.size()) {
    error = "no step " + std::to_string(index + 1);
    return std::nullopt;
  }
  return script_.steps[index];
}

std::vector<std::uint8_t> SerializeReplay(const Replay& replay) {
  coding::Writer out;
  out.Bytes(kReplayMagic);
  out.U32(kReplayVersion);
  out.U8(replay.timed ? 1 : 0);
  out.U32(replay.script);
  out.U32(replay.made);
  out.U64(replay.through);
  out.U32(replay.polls);
  PutText(out, replay.divergence);
  return out.Finish();
}

ParsedReplay ParseReplay(std::span<const std::uint8_t> bytes) {
  const auto refuse = [](std::string why) { return ParsedReplay{std::nullopt, std::move(why)}; };
  if (bytes.size() < kReplayMagic.size() + 8 ||
      !std::equal(kReplayMagic.begin(), kReplayMagic.end(), bytes.begin())) {
    return refuse("not a simulated tablet's replay file");
  }
  const auto body = Checked(bytes);
  if (!body) return refuse("replay file is damaged (checksum mismatch)");
  coding::Reader in(*body);
  std::array<std::uint8_t, kReplayMagic.size()> magic{};
  in.Bytes(magic);
  if (const std::uint32_t version = in.U32(); version != kReplayVersion) {
    return refuse("replay file version " + std::to_string(version) + " is not supported");
  }
  Replay replay;
  const std::uint8_t timed = in.U8();
  replay.script = in.U32();
  replay.made = in.U32();
  replay.through = in.U64();
  replay.polls = in.U32();
  if (!in.ok() || timed > 1) return refuse("replay file holds a bad flag");
  replay.timed = timed == 1;
  if (!GetText(in, replay.divergence)) return refuse("replay file is truncated");
  if (in.left() != 0) return refuse("replay file has trailing bytes");
  if (replay.polls > 0 && replay.made == 0) return refuse("replay file is in a run before its first step");
  return ParsedReplay{std::move(replay), {}};
}

ReplayAnswer AnswerFromReplay(Replay& replay, ScriptSource& script, const recording::Call& made) {
  const ReplayAnswer absent;
  if (!replay.divergence.empty()) return absent;
  const ScriptHeader& header = script.header();
  if (replay.script != header.id) {
    replay.divergence = "the replay's script is not the one it was set with";
    return absent;
  }
  const Next next = NextStep(replay, script);
  if (!next.error.empty()) {
    replay.divergence = next.error;
    return absent;
  }
  // The poll step the last call matched, which may take this call too.
  std::optional<ReplayStep> run;
  if (replay.polls > 0) {
    std::string error;
    run = script.Step(replay.made - 1, error);
    if (!run) {
      replay.divergence = error;
      return absent;
    }
    if (!recording::SameCall(run->call, made)) run.reset();
  }
  std::optional<ReplayStep> matched;
  if (run && replay.polls < std::min<std::uint64_t>(run->calls, kSettlePolls)) {
    matched = std::move(run);
    ++replay.polls;
  } else if (next.step && next.step->call.returned && recording::SameCall(next.step->call, made)) {
    matched = next.step;
    ++replay.made;
    replay.through = next.step->first_call + next.step->calls - 1;
    replay.polls = next.step->call.function == Function::DetectDevice ? 1 : 0;
  } else if (run) {
    // Another poll while the recorded wait goes on.
    matched = std::move(run);
    if (replay.polls < UINT32_MAX) ++replay.polls;
  }
  if (!matched) {
    std::string error;
    const std::optional<std::string> cut = script.Cut(error);
    if (!cut) {
      replay.divergence = error;
      return absent;
    }
    const std::string number = std::to_string(next.step ? next.step->first_call : header.recorded_calls + 1);
    // Past the last call that returned, a recording cut short has nothing to answer with.
    if (!cut->empty() && (!next.step || !next.step->call.returned)) {
      replay.divergence = std::string(kEnds) + number + ", where the tool made " +
                          recording::Describe(made, true) + ": " + *cut;
    } else if (!next.step) {
      replay.divergence = "call " + number + ": expected none, the recording ends after " +
                          recording::CallCount(header.recorded_calls) + "; made " +
                          recording::Describe(made, true);
    } else {
      // A write's bytes are named only where they are what differs.
      const recording::Call& expected = next.step->call;
      const bool bytes = expected.function == Function::WriteBuffer && made.function == Function::WriteBuffer;
      replay.divergence = "call " + number + " of " + std::to_string(header.recorded_calls) + ": expected " +
                          recording::Describe(expected, bytes) + ", made " + recording::Describe(made, bytes);
    }
    return absent;
  }
  ReplayAnswer answer;
  answer.result = matched->call.result;
  if (matched->call.function == Function::ReadBuffer) answer.bytes = matched->call.bytes;
  if (replay.timed) answer.delay_us = std::min(matched->call.took_us, kMaxReplayDelayUs);
  return answer;
}

ReplayVerdict JudgeReplay(const Replay& replay, ScriptSource& script) {
  const ScriptHeader& header = script.header();
  // A recording cut short never passes for a whole session, however far the tool got.
  if (replay.divergence.starts_with(kEnds)) {
    return {false, "strict replay: the tool made the " + recording::CallCount(replay.through) +
                       " before it as recorded, and " + replay.divergence};
  }
  if (!replay.divergence.empty()) return {false, "strict replay diverged at " + replay.divergence};
  const Next next = NextStep(replay, script);
  if (!next.error.empty()) return {false, "strict replay: " + next.error};
  std::string error;
  const std::optional<std::string> cut = script.Cut(error);
  if (!cut) return {false, "strict replay: " + error};
  if (!cut->empty() && (!next.step || !next.step->call.returned)) {
    return {false, "strict replay: all " + recording::CallCount(replay.through) +
                       " that returned were made as recorded, and the recording is cut short there: " + *cut};
  }
  if (next.step) {
    return {false, "strict replay stopped after " + std::to_string(replay.through) + " of " +
                       recording::CallCount(header.recorded_calls) + "; the next expected is call " +
                       std::to_string(next.step->first_call) + ", " +
                       recording::Describe(next.step->call, true)};
  }
  return {true, "strict replay: all " + recording::CallCount(header.recorded_calls) +
                    " of the recording were made as recorded"};
}

std::string DescribeReplay(const Replay& replay, ScriptSource& script) {
  std::string text = std::string("Replay: strict, ") + (replay.timed ? "timed as recorded" : "untimed") + ", " +
                     std::to_string(replay.through) + " of " +
                     recording::CallCount(script.header().recorded_calls) + " made";
  std::string error;
  const std::optional<std::string> cut = script.Cut(error);
  if (!cut) text += "; " + error;
  if (cut && !cut->empty()) text += "; the recording is cut short: " + *cut;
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
