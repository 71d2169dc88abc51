#pragma once

// The simulated tablet driven by a recording of the maker's library (recording/).
//
// Strict: each call must be the recording's next one, the same function with the same
// arguments (a write's bytes included), and is answered with the recorded result and
// bytes. A run of DetectDevice calls with the same argument and the same answer is one
// step, which takes any number of the tool's polls: how many polls fall in a wait is the
// clock's doing, not the tool's, and a day of searching then replays in the time of its
// distinct steps. It takes at least two where the recording made two or more, since the
// tool may spend one poll changing its state on an answer and act on it at the next (the
// unplug wait hands over to the search at the first 0, and the search says "No Device
// found!" at the second); past that, the same answer changes nothing. The first call that differs is the
// divergence: it is kept, named with the call expected and the call made, and from then on every call answers
// as an absent tablet would, so the tool goes no further along a road the recording never took. A recording cut
// short plays as far as it goes, and never passes for a whole session.
//
// The recording is read once, when the replay is set, into a script whose steps each
// take the same room, so that a call reads only its own step and writes only the
// progress: its cost does not grow with the recording.
//
// As a tablet: the recording seeds an ordinary simulated tablet, which then behaves as
// the stand-in always does.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "recording/Recording.h"
#include "simtablet/Tablet.h"

namespace simtablet {

// The largest recording a replay takes: a week of searching at one poll a second is
// about 600,000 calls, some 75 MB in version 2.
inline constexpr std::uint64_t kMaxRecordingBytes = 128ull * 1024 * 1024;
// A timed replay waits at most this long per call, whatever the recording says.
inline constexpr std::uint64_t kMaxReplayDelayUs = 10'000'000;

struct ReplayStep {
  recording::Call call;
  std::uint64_t first_call = 1;  // its number in the recording
  std::uint64_t calls = 1;       // how many recorded calls it stands for
};

struct ReplayScript {
  std::vector<ReplayStep> steps;
  std::uint64_t recorded_calls = 0;
  std::string cut;  // the recording's own; empty when it is whole
};

ReplayScript ScriptFromRecording(const recording::Recording& recording);

// The script's file: "QSIMSCPT", version (u32), steps (u32), recorded calls (u64), the
// cut's length (u32), a CRC-32 of the header; then each step in kScriptStepBytes with a
// CRC-32 of its own; then the cut and its CRC-32. Little-endian.
inline constexpr std::size_t kScriptHeaderBytes = 32;
inline constexpr std::size_t kScriptStepBytes = 124;
std::vector<std::uint8_t> SerializeScript(const ReplayScript& script);

struct ScriptHeader {
  std::uint32_t steps = 0;
  std::uint64_t recorded_calls = 0;
  std::uint32_t cut_bytes = 0;
  std::uint32_t id = 0;  // the header's CRC, which the progress names
  std::uint64_t FileSize() const {
    return kScriptHeaderBytes + std::uint64_t{steps} * kScriptStepBytes + cut_bytes + 4;
  }
  std::uint64_t StepOffset(std::uint32_t index) const {
    return kScriptHeaderBytes + std::uint64_t{index} * kScriptStepBytes;
  }
  std::uint64_t CutOffset() const { return StepOffset(steps); }
};

// Each refuses damage with `error` set and nothing returned.
std::optional<ScriptHeader> ParseScriptHeader(std::span<const std::uint8_t> bytes, std::string& error);
std::optional<ReplayStep> ParseScriptStep(std::span<const std::uint8_t> bytes, std::string& error);
std::optional<std::string> ParseScriptCut(std::span<const std::uint8_t> bytes, std::string& error);
// The whole file at once.
std::optional<ReplayScript> ParseScript(std::span<const std::uint8_t> bytes, std::string& error);

// Where a replay reads its steps: the script's file on Windows, memory in a test.
class ScriptSource {
 public:
  virtual ~ScriptSource() = default;
  virtual const ScriptHeader& header() const = 0;
  // Empty, with `error`, when the step cannot be read.
  virtual std::optional<ReplayStep> Step(std::uint32_t index, std::string& error) = 0;
  virtual std::optional<std::string> Cut(std::string& error) = 0;
};

class ScriptInMemory : public ScriptSource {
 public:
  explicit ScriptInMemory(ReplayScript script);
  const ScriptHeader& header() const override { return header_; }
  std::optional<ReplayStep> Step(std::uint32_t index, std::string& error) override;
  std::optional<std::string> Cut(std::string&) override { return script_.cut; }

 private:
  ReplayScript script_;
  ScriptHeader header_;
};

// How far a strict replay has got, kept in the state folder beside the script.
struct Replay {
  bool timed = false;         // each answer waits as long as the recorded call took
  std::uint32_t script = 0;   // the id of the script it plays
  std::uint32_t made = 0;     // steps matched so far
  std::uint64_t through = 0;  // the recorded calls they stand for
  std::uint32_t polls = 0;    // the polls the last step matched has taken, when it is a poll
  std::string divergence;     // the first call that differed; empty while none has

  bool operator==(const Replay&) const = default;
};

// "QSIMRPLY", version (u32), timed (u8), script (u32), made (u32), through (u64),
// polls (u32), the divergence as a length (u32) and bytes, then a CRC-32 of all before
// it; little-endian.
std::vector<std::uint8_t> SerializeReplay(const Replay& replay);

struct ParsedReplay {
  std::optional<Replay> replay;
  std::string error;
};

ParsedReplay ParseReplay(std::span<const std::uint8_t> bytes);

struct ReplayAnswer {
  std::uint32_t result = 0;
  std::vector<std::uint8_t> bytes;  // for a read: what goes into the caller's buffer
  std::uint64_t delay_us = 0;       // how long to wait before answering
};

// Answers `made` from the script and moves the replay on; `made` is described as a
// recording would hold it (its result and times are not looked at).
ReplayAnswer AnswerFromReplay(Replay& replay, ScriptSource& script, const recording::Call& made);

struct ReplayVerdict {
  bool passed = false;  // every recorded step made, in order, and no other
  std::string text;     // for the person running the test
};

ReplayVerdict JudgeReplay(const Replay& replay, ScriptSource& script);

// One line for `show`: how far the replay got.
std::string DescribeReplay(const Replay& replay, ScriptSource& script);

// A fresh tablet as the recording found it: each copy holds the bytes of its first
// successful read (copies never read keep the factory record); DetectDevice answers
// the first attached answer the recording saw (its first nonzero one), when it was not
// 1; and a call kind that failed on a block gets a fault there: for as long as it
// failed from the start, or on every call when it never succeeded. It starts plugged in.
Tablet TabletFromRecording(const recording::Recording& recording);

}  // namespace simtablet
