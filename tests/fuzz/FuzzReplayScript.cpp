// replay-script.bin, the strict replay's recording as steps, read a step at a time by the
// stand-in on every call: refused exactly when it says why, and what it accepts is
// written back byte for byte. Its checksums (the header's, each step's and the cut's)
// are fixed up so that inputs get past them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "simtablet/ByteCoding.h"
#include "simtablet/Replay.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void FixCrc(Bytes& bytes, std::size_t from, std::size_t to) {
  if (to < from + 4 || to > bytes.size()) return;
  const std::uint32_t crc = simtablet::coding::Crc32(std::span(bytes).subspan(from, to - 4 - from));
  for (std::size_t i = 0; i < 4; ++i) bytes[to - 4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
}

Bytes WithChecksumsFixed(Bytes bytes) {
  using simtablet::kScriptHeaderBytes;
  using simtablet::kScriptStepBytes;
  FixCrc(bytes, 0, kScriptHeaderBytes);
  if (bytes.size() < kScriptHeaderBytes) return bytes;
  const std::uint32_t steps = simtablet::coding::Reader(std::span(bytes).subspan(12, 4)).U32();
  std::size_t at = kScriptHeaderBytes;
  for (std::uint32_t i = 0; i < steps && at + kScriptStepBytes <= bytes.size(); ++i, at += kScriptStepBytes)
    FixCrc(bytes, at, at + kScriptStepBytes);
  FixCrc(bytes, at, bytes.size());
  return bytes;
}

void CheckParse(const Bytes& bytes) {
  std::string error;
  const std::optional<simtablet::ReplayScript> script = simtablet::ParseScript(bytes, error);
  FUZZ_CHECK_SAYING(script.has_value() == error.empty(), "error \"" + error + "\"");
  if (!script) return;
  FUZZ_CHECK(simtablet::SerializeScript(*script) == bytes);
  // Played against any calls, it answers without fault: here, each step's own call.
  simtablet::ScriptInMemory source(*script);
  simtablet::Replay replay;
  replay.script = source.header().id;
  for (const simtablet::ReplayStep& step : script->steps)
    simtablet::AnswerFromReplay(replay, source, step.call);
  const simtablet::ReplayVerdict verdict = simtablet::JudgeReplay(replay, source);
  FUZZ_CHECK(!verdict.text.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes bytes(data, data + size);
  CheckParse(bytes);
  CheckParse(WithChecksumsFixed(bytes));
  return 0;
}
