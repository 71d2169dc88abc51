// A recording from the field, read by quandelsim replay and the tests: whatever the file
// holds, the reader refuses it exactly when it gives no recording back, and what it gives
// back, written again, reads back the same and writes the same.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "recording/Recording.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

bool Same(const recording::Call& a, const recording::Call& b) {
  return a.function == b.function && a.window == b.window && a.block == b.block && a.buffer == b.buffer &&
         a.count == b.count && a.reserved == b.reserved && a.first == b.first && a.last == b.last &&
         a.returned == b.returned && a.result == b.result && a.bytes == b.bytes && a.since_us == b.since_us &&
         a.took_us == b.took_us && a.thread == b.thread;
}

bool SameHeader(const recording::Header& a, const recording::Header& b) {
  return a.recorder == b.recorder && a.bitness == b.bitness && a.windows == b.windows &&
         a.tool_file == b.tool_file && a.tool_version == b.tool_version && a.library_file == b.library_file &&
         a.library_version == b.library_version && a.library_error == b.library_error;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const recording::ParsedRecording parsed = recording::ParseRecording(text);
  FUZZ_CHECK_SAYING(parsed.recording.has_value() == parsed.error.empty(), "error \"" + parsed.error + "\"");
  if (!parsed.recording) return 0;
  const recording::Recording& first = *parsed.recording;
  FUZZ_CHECK(!first.calls.empty() || first.cut.empty() || first.cut.find("0 calls") != std::string::npos);

  const std::string written = recording::RecordingText(first);
  const recording::ParsedRecording again = recording::ParseRecording(written);
  FUZZ_CHECK_SAYING(again.recording.has_value(), "written again, refused: " + again.error);
  const recording::Recording& second = *again.recording;
  FUZZ_CHECK(SameHeader(first.header, second.header));
  FUZZ_CHECK(second.calls.size() == first.calls.size());
  for (std::size_t i = 0; i < first.calls.size(); ++i) {
    // A call cut off before its answer comes back unanswered; every other one whole.
    FUZZ_CHECK_SAYING(Same(first.calls[i], second.calls[i]), recording::Describe(first.calls[i]));
  }
  FUZZ_CHECK(first.cut.empty() == second.cut.empty());
  FUZZ_CHECK(recording::RecordingText(second) == written);
  return 0;
}
