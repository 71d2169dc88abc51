// replay.bin, the strict replay's progress, read by the stand-in library on every call.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "simtablet/Replay.h"
#include "tests/fuzz/Checksummed.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using simtablet::ParsedReplay;
using Bytes = std::vector<std::uint8_t>;

void CheckParse(std::span<const std::uint8_t> bytes) {
  const ParsedReplay parsed = simtablet::ParseReplay(bytes);
  FUZZ_CHECK_SAYING(parsed.replay.has_value() == parsed.error.empty(), "error \"" + parsed.error + "\"");
  if (!parsed.replay) return;

  const Bytes written = simtablet::SerializeReplay(*parsed.replay);
  const ParsedReplay again = simtablet::ParseReplay(written);
  FUZZ_CHECK_SAYING(again.replay.has_value() && again.error.empty(), "error \"" + again.error + "\"");
  FUZZ_CHECK(*again.replay == *parsed.replay);
  FUZZ_CHECK(simtablet::SerializeReplay(*again.replay) == written);
  // Each field has one way to be written: a file of the version it writes comes back
  // byte for byte. The version is the u32 after the 8-byte magic.
  if (std::equal(bytes.begin() + 8, bytes.begin() + 12, written.begin() + 8)) {
    FUZZ_CHECK(written == Bytes(bytes.begin(), bytes.end()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckParse(std::span(data, size));
  CheckParse(fuzzing::WithChecksumFixed(data, size));
  return 0;
}
