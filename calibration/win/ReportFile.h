#pragma once

#include <windows.h>

#include <string>

#include "calibration/ReadBack.h"
#include "calibration/Report.h"
#include "calibration/win/Utf8.h"

namespace calibration {

// Folder of the running executable, with its trailing backslash.
std::wstring ExecutableFolder();

// The report's file name for a local time, with the time of day in the user's long
// time format.
std::wstring ReportFileNameFor(const SYSTEMTIME& local_time);

// Writes the report to a new temporary file in the target's folder and then moves it
// over the target in one step: a failed save leaves no truncated report, and a link
// planted at the target's name is replaced, never written through.
SaveResult SaveReportFile(const std::wstring& path, const LogLines& lines);

// Saves each report beside the executable, named from the current local time.
class ExecutableFolderReportSaver final : public ReportSaver {
 public:
  SaveResult Save(const LogLines& lines) override;
};

}  // namespace calibration
