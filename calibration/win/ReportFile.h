#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "calibration/ReadBack.h"
#include "calibration/Report.h"
#include "winapi/FileReplace.h"
#include "winapi/ModulePath.h"

namespace calibration {

struct ReportName {
  std::wstring name;
  DWORD error = ERROR_SUCCESS;  // why the time of day could not be formatted
  bool ok() const { return error == ERROR_SUCCESS; }
};

// The report's file name for a local time, with the time of day in the user's long
// time format. Fails when the system cannot format that time: a name of the date
// alone would let each later report of the day replace the last.
ReportName ReportFileNameFor(const SYSTEMTIME& local_time);

using winapi::TemporaryNamer;

// Writes the report through winapi::WriteNewFile at `path`, or, when that name is
// taken, at the first free "name (2).txt", "name (3).txt", ...: no earlier report, and
// nothing else at those names, a link included, is replaced or written through. A
// failed save leaves no temporary file, and nobody can swap the temporary entry
// before the rename. The result's path is the name taken.
SaveResult SaveReportFile(const std::wstring& path, const LogLines& lines);
SaveResult SaveReportFile(const std::wstring& path, const LogLines& lines,
                          const TemporaryNamer& temporary_name);

// Saves into `folder`, named from `local_time`. A folder that could not be found
// fails the save with that reason instead of falling back to the working directory.
SaveResult SaveReportIn(const winapi::FolderResult& folder, const SYSTEMTIME& local_time,
                        const LogLines& lines);

// Saves each report beside the executable, named from the current local time.
class ExecutableFolderReportSaver final : public ReportSaver {
 public:
  SaveResult Save(const LogLines& lines) override;
};

}  // namespace calibration
