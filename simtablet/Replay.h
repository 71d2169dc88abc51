#pragma once

// The simulated tablet driven by a recording of the maker's library (recorder/).
//
// Strict: each call must be the next call of the recording, the same function with the
// same arguments (a write's bytes included), and is answered with the recorded result
// and bytes. The first call that differs is the divergence: it is kept, named with the
// call expected and the call made, and from then on every call answers as an absent
// tablet would, so the tool goes no further along a road the recording never took.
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

// A strict replay in progress, kept in the state folder beside the tablet.
struct Replay {
  bool timed = false;      // each answer waits as long as the recorded call took
  std::string recording;   // the recording's text, whole
  std::uint32_t made = 0;  // calls answered from the recording so far
  std::string divergence;  // the first call that differed; empty while none has

  bool operator==(const Replay&) const = default;
};

// "QSIMRPLY", version (u32), timed (u8), made (u32), divergence and recording as a
// length (u32) and bytes each, then a CRC-32 of all before it; little-endian.
std::vector<std::uint8_t> SerializeReplay(const Replay& replay);

struct ParsedReplay {
  std::optional<Replay> replay;
  std::string error;
};

// Refuses a damaged file, and one whose recording no longer reads as whole.
ParsedReplay ParseReplay(std::span<const std::uint8_t> bytes);

struct ReplayAnswer {
  std::uint32_t result = 0;
  std::vector<std::uint8_t> bytes;  // for a read: what goes into the caller's buffer
  std::uint64_t delay_us = 0;       // how long to wait before answering
};

// Answers `made` from the replay and moves it on; `made` is described as a recording
// would hold it (its result and times are not looked at).
ReplayAnswer AnswerFromReplay(Replay& replay, const recording::Call& made);

struct ReplayVerdict {
  bool passed = false;  // every recorded call made, in order, and no other
  std::string text;     // for the person running the test
};

ReplayVerdict JudgeReplay(const Replay& replay);

// One line for `show`: how far the replay got.
std::string DescribeReplay(const Replay& replay);

// A fresh tablet as the recording found it: each copy holds the bytes of its first
// successful read (copies never read keep the factory record); DetectDevice answers
// the first attached answer the recording saw, when it was not 1; and a call kind that
// failed on a block gets a fault there: for as long as it failed from the start, or
// on every call when it never succeeded. It starts plugged in.
Tablet TabletFromRecording(const recording::Recording& recording);

}  // namespace simtablet
