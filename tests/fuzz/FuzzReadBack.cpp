// The read-back with a tablet whose every answer, and every byte it puts in a buffer,
// comes from the input: the maker's library is outside code too.
//
// Each ReadBuffer takes one byte: bit 0 is its answer; bits 1-2 say what it puts in the
// buffer: 64 bytes of input, the same with a checksum that holds, the bytes of the read
// before (so that copies agree), or nothing. Each save takes one byte, its bit 0 the
// answer, then the report's path as a length byte and text. The read-back runs again on
// the same buffers and log while input is left, as the window runs it on each tablet.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calibration/ReadBack.h"
#include "device/TabletDevice.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using calibration::LogLines;
using calibration::ReadBackResult;
using Copy = std::array<std::uint8_t, 64>;
using fuzzing::InputBytes;

constexpr std::array<std::int32_t, 3> kCopies{8191, 8190, 8189};
constexpr int kMostRounds = 4;

class FuzzedTablet final : public device::TabletDevice {
 public:
  FuzzedTablet(InputBytes& input, const calibration::ReadBuffers& buffers) : input_(input), buffers_(buffers) {}

  struct Read {
    bool answer = false;
    Copy left{};  // what the buffer held when the call returned
  };
  std::vector<Read> reads;

  // The read-back only reads.
  std::int32_t DetectDevice() override {
    fuzzing::Fail("the read-back called DetectDevice", __FILE__, __LINE__, {});
  }
  bool WriteBuffer(std::int32_t, const std::uint8_t*, std::int32_t, std::int32_t) override {
    fuzzing::Fail("the read-back wrote to the tablet", __FILE__, __LINE__, {});
  }
  bool EraseBlock(std::int32_t, std::int32_t) override {
    fuzzing::Fail("the read-back erased the tablet", __FILE__, __LINE__, {});
  }

  bool ReadBuffer(std::int32_t block, std::uint8_t* buffer, std::int32_t count,
                  std::int32_t reserved) override {
    const std::size_t i = reads.size();
    FUZZ_CHECK_SAYING(i < kCopies.size(), "a fourth read, of block " + std::to_string(block));
    FUZZ_CHECK_SAYING(block == kCopies[i], "read " + std::to_string(i) + " of block " + std::to_string(block));
    FUZZ_CHECK(count == 64 && reserved == 0);
    FUZZ_CHECK(buffer == buffers_[i].data());

    const std::uint8_t how = input_.Byte();
    switch ((how >> 1) & 3) {
      case 0:
        input_.Fill(std::span(buffer, 64));
        break;
      case 1: {
        input_.Fill(std::span(buffer, 62));
        unsigned sum = 0;
        for (std::size_t b = 0; b < 62; ++b) sum += buffer[b];
        buffer[62] = static_cast<std::uint8_t>(sum >> 8);
        buffer[63] = static_cast<std::uint8_t>(sum);
        break;
      }
      case 2:
        if (i > 0) {
          std::memcpy(buffer, reads.back().left.data(), 64);
        } else {
          input_.Fill(std::span(buffer, 64));
        }
        break;
      default:
        break;
    }
    Read read;
    read.answer = (how & 1) != 0;
    std::memcpy(read.left.data(), buffer, 64);
    reads.push_back(read);
    return read.answer;
  }

 private:
  InputBytes& input_;
  const calibration::ReadBuffers& buffers_;
};

class KeptReports final : public calibration::ReportSaver {
 public:
  explicit KeptReports(InputBytes& input) : input_(input) {}

  std::vector<LogLines> saved;
  calibration::SaveResult answer;

  calibration::SaveResult Save(const LogLines& lines) override {
    saved.push_back(lines);
    answer = {};
    answer.saved = (input_.Byte() & 1) != 0;
    answer.path = input_.Text();
    if (!answer.saved) answer.message = "Cannot create file " + answer.path;
    return answer;
  }

 private:
  InputBytes& input_;
};

std::string Hex(const Copy& copy, std::size_t from) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string line;
  for (std::size_t b = from; b < from + 16; ++b) {
    line += kDigits[copy[b] >> 4];
    line += kDigits[copy[b] & 15];
    line += ' ';
  }
  return line;
}

// What the read-back must have done with the reads the tablet answered: the log it must
// have written before a save, and whether it had to save.
struct Expected {
  LogLines log;
  std::size_t reads = 0;
  bool saves = false;
};

Expected Judge(const std::vector<FuzzedTablet::Read>& reads) {
  Expected expected;
  for (std::size_t i = 0; i < kCopies.size(); ++i) {
    ++expected.reads;
    if (i >= reads.size() || !reads[i].answer) return expected;
    const Copy& copy = reads[i].left;
    const std::string number = std::to_string(kCopies[i]);
    for (std::size_t from = 0; from < 64; from += 16) expected.log.push_back(Hex(copy, from));
    // Both checksum bytes 0xFF: never programmed, so there is no checksum to hold.
    if (copy[62] != 0xFF || copy[63] != 0xFF) {
      unsigned sum = 0;
      for (std::size_t b = 0; b < 62; ++b) sum += copy[b];
      if ((sum & 0xFFFF) != (static_cast<unsigned>(copy[62]) << 8 | copy[63])) {
        expected.log.push_back(number + " block error");
        return expected;
      }
      expected.log.push_back(number + " Block verify ok");
    }
    expected.log.push_back(number + std::string(27, '-'));
  }
  expected.saves = reads[0].left == reads[1].left && reads[1].left == reads[2].left;
  return expected;
}

std::string FirstDifference(const LogLines& got, const LogLines& expected) {
  for (std::size_t i = 0; i < std::max(got.size(), expected.size()); ++i) {
    const std::string g = i < got.size() ? got[i] : "(none)";
    const std::string e = i < expected.size() ? expected[i] : "(none)";
    if (g != e) return "log line " + std::to_string(i) + ": got \"" + g + "\", expected \"" + e + "\"";
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputBytes input(std::span(data, size));
  // On the heap and of their own size, so that AddressSanitizer sees a step past them.
  const auto buffers = std::make_unique<calibration::ReadBuffers>();
  LogLines log{"typed by the operator"};

  for (int round = 0; round < kMostRounds && (round == 0 || !input.empty()); ++round) {
    FuzzedTablet tablet(input, *buffers);
    KeptReports reports(input);
    const calibration::ReadBackOutcome outcome = calibration::ReadBack(tablet, *buffers, log, reports);

    const Expected expected = Judge(tablet.reads);
    FUZZ_CHECK_SAYING(
        tablet.reads.size() == expected.reads,
        "made " + std::to_string(tablet.reads.size()) + " reads, expected " + std::to_string(expected.reads));
    FUZZ_CHECK(reports.saved.size() == (expected.saves ? 1u : 0u));
    if (!expected.saves) {
      FUZZ_CHECK(outcome.result == ReadBackResult::Bad);
      FUZZ_CHECK(!outcome.report.saved && outcome.report.path.empty() && outcome.report.message.empty());
      FUZZ_CHECK_SAYING(log == expected.log, FirstDifference(log, expected.log));
      continue;
    }
    // The report holds the log as it stood, and the log then names where it went.
    FUZZ_CHECK_SAYING(reports.saved[0] == expected.log, FirstDifference(reports.saved[0], expected.log));
    FUZZ_CHECK(outcome.report.saved == reports.answer.saved && outcome.report.path == reports.answer.path &&
               outcome.report.message == reports.answer.message);
    if (!reports.answer.saved) {
      FUZZ_CHECK(outcome.result == ReadBackResult::ReportNotSaved);
      FUZZ_CHECK_SAYING(log == expected.log, FirstDifference(log, expected.log));
      continue;
    }
    FUZZ_CHECK(outcome.result == ReadBackResult::Good);
    LogLines after = expected.log;
    after.push_back("Data Saved in file:");
    after.push_back(reports.answer.path);
    FUZZ_CHECK_SAYING(log == after, FirstDifference(log, after));
  }
  return 0;
}
