// The simulated tablet's state file, read on every call the stand-in library answers.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "simtablet/ByteCoding.h"
#include "simtablet/StateFile.h"
#include "tests/fuzz/Checksummed.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using simtablet::ParsedState;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kVersionAt = 8;
// Version 2 added the last window, a flag and a u64, after the detect answer.
constexpr std::size_t kWindowAt = 18;
constexpr std::size_t kWindowSize = 9;

std::uint32_t VersionOf(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(bytes[kVersionAt]) |
         static_cast<std::uint32_t>(bytes[kVersionAt + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[kVersionAt + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[kVersionAt + 3]) << 24;
}

// What version 2 writes for a version 1 file's tablet: the same fields, with no window.
Bytes AsVersionTwo(std::span<const std::uint8_t> version_one) {
  simtablet::coding::Writer out;
  out.Bytes(version_one.first(kVersionAt));
  out.U32(2);
  out.Bytes(version_one.subspan(kVersionAt + 4, kWindowAt - kVersionAt - 4));
  out.Bytes(Bytes(kWindowSize, 0));
  out.Bytes(version_one.subspan(kWindowAt, version_one.size() - kWindowAt - 4));
  return out.Finish();
}

void CheckParse(std::span<const std::uint8_t> bytes) {
  const ParsedState parsed = simtablet::ParseState(bytes);
  FUZZ_CHECK_SAYING(parsed.tablet.has_value() == parsed.error.empty(), "error \"" + parsed.error + "\"");
  if (!parsed.tablet) return;

  const Bytes written = simtablet::SerializeState(*parsed.tablet);
  const ParsedState again = simtablet::ParseState(written);
  FUZZ_CHECK_SAYING(again.tablet.has_value() && again.error.empty(), "error \"" + again.error + "\"");
  FUZZ_CHECK(*again.tablet == *parsed.tablet);
  FUZZ_CHECK(simtablet::SerializeState(*again.tablet) == written);

  // It accepts only what it writes: a file of this version comes back byte for byte, and
  // an older one as this version would have written it.
  const std::uint32_t version = VersionOf(bytes);
  FUZZ_CHECK(version == 1 || version == 2);
  if (version == 2) {
    FUZZ_CHECK(written == Bytes(bytes.begin(), bytes.end()));
  } else {
    FUZZ_CHECK(!parsed.tablet->last_window().has_value());
    FUZZ_CHECK(bytes.size() >= kWindowAt + 4 && written == AsVersionTwo(bytes));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // As it comes, which the checksum almost always refuses, then with the checksum right.
  CheckParse(std::span(data, size));
  CheckParse(fuzzing::WithChecksumFixed(data, size));
  return 0;
}
