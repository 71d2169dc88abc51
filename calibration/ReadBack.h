#pragma once

#include <array>
#include <string>
#include <vector>

#include "calibration/CalibrationBlock.h"
#include "device/TabletDevice.h"

namespace calibration {

// The log as logical lines, never as a view would wrap them.
using LogLines = std::vector<std::string>;

struct SaveResult {
  bool saved = false;
  std::string path;     // full path of the report, UTF-8
  std::string message;  // when not saved: the path and the system's reason, for the operator
};

// Where a passing read-back's report goes. The window saves it beside the executable.
class ReportSaver {
 public:
  virtual ~ReportSaver() = default;
  virtual SaveResult Save(const LogLines& lines) = 0;
};

// One buffer per block number, in the order of kBlockNumbers. They outlive each
// read-back and are overwritten by the next.
using ReadBuffers = std::array<CalibrationBlock, kBlockNumbers.size()>;

enum class ReadBackResult { Good, Bad, ReportNotSaved };

struct ReadBackOutcome {
  ReadBackResult result = ReadBackResult::Bad;
  SaveResult report;  // set once a save was attempted
};

// Reads the three copies, dumps each to the log as hex, checks checksums and that the
// copies agree, and saves the report when they pass. The log is cleared first, so
// nothing from an earlier read-back or typed by the operator reaches the report.
ReadBackOutcome ReadBack(device::TabletDevice& device, ReadBuffers& buffers, LogLines& log, ReportSaver& saver);

// The four log lines of one block: 16 bytes each, "0E " per byte.
LogLines DumpLines(const CalibrationBlock& block);

}  // namespace calibration
