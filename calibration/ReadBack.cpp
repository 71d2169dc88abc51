#include "calibration/ReadBack.h"

#include <cstddef>

namespace calibration {

namespace {
constexpr std::size_t kBytesPerDumpLine = 16;
constexpr std::int32_t kReservedArgument = 0;

void AppendHexByte(std::string& line, std::uint8_t byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  line += kDigits[byte >> 4];
  line += kDigits[byte & 0x0F];
  line += ' ';
}

std::string VerifyOkLine(std::int32_t block) { return std::to_string(block) + " Block verify ok"; }
std::string BlockErrorLine(std::int32_t block) { return std::to_string(block) + " block error"; }
std::string SeparatorLine(std::int32_t block) { return std::to_string(block) + std::string(27, '-'); }
}  // namespace

LogLines DumpLines(const CalibrationBlock& block) {
  LogLines lines;
  std::string line;
  for (std::size_t i = 0; i < block.size(); ++i) {
    AppendHexByte(line, block[i]);
    if ((i + 1) % kBytesPerDumpLine == 0) {
      lines.push_back(std::move(line));
      line.clear();
    }
  }
  return lines;
}

ReadBackOutcome ReadBack(device::TabletDevice& device, ReadBuffers& buffers, LogLines& log,
                         ReportSaver& saver) {
  log.clear();
  ReadBackOutcome outcome;

  for (std::size_t i = 0; i < kBlockNumbers.size(); ++i) {
    const std::int32_t number = kBlockNumbers[i];
    CalibrationBlock& buffer = buffers[i];
    if (!device.ReadBuffer(number, buffer.data(), static_cast<std::int32_t>(buffer.size()),
                           kReservedArgument)) {
      return outcome;
    }
    for (std::string& line : DumpLines(buffer)) log.push_back(std::move(line));
    if (!IsUnprogrammed(buffer)) {
      if (!ChecksumHolds(buffer)) {
        log.push_back(BlockErrorLine(number));
        return outcome;
      }
      log.push_back(VerifyOkLine(number));
    }
    log.push_back(SeparatorLine(number));
  }

  const CalibrationBlock& first = buffers[0];
  const CalibrationBlock& second = buffers[1];
  const CalibrationBlock& third = buffers[2];
  if (!CopiesAgree(second, third) || !CopiesAgree(second, first)) return outcome;

  outcome.report = saver.Save(log);
  if (!outcome.report.saved) {
    outcome.result = ReadBackResult::ReportNotSaved;
    return outcome;
  }
  log.push_back("Data Saved in file:");
  log.push_back(outcome.report.path);
  outcome.result = ReadBackResult::Good;
  return outcome;
}

}  // namespace calibration
