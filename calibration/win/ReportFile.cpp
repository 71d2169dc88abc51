#include "calibration/win/ReportFile.h"

#include <vector>

#include "winapi/SystemError.h"
#include "winapi/Utf8.h"

namespace calibration {

namespace {

using winapi::ToUtf8;

SaveResult Failure(const std::wstring& path, const std::wstring& reason) {
  SaveResult result;
  result.path = ToUtf8(path);
  // The wording operators know from the platform's own file errors.
  result.message = ToUtf8(L"Cannot create file \"" + path + L"\". " + reason);
  return result;
}

}  // namespace

ReportName ReportFileNameFor(const SYSTEMTIME& local_time) {
  // No format picture and no flags: the user's long time format.
  const auto format = [&](wchar_t* text, int size) {
    SetLastError(ERROR_SUCCESS);
    return GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &local_time, nullptr, text, size);
  };
  const int size = format(nullptr, 0);
  std::vector<wchar_t> time_text(static_cast<std::size_t>(size > 0 ? size : 1));
  if (size == 0 || format(time_text.data(), size) == 0) {
    const DWORD error = GetLastError();
    return {{}, error != ERROR_SUCCESS ? error : ERROR_INVALID_DATA};
  }
  const LocalDate date{local_time.wYear, local_time.wMonth, local_time.wDay};
  return {winapi::FromUtf8(ReportFileName(date, ToUtf8(time_text.data()))), ERROR_SUCCESS};
}

SaveResult SaveReportFile(const std::wstring& path, const LogLines& lines) {
  return SaveReportFile(
      path, lines, [&path](int attempt) { return winapi::TemporaryNameBeside(path, L"TabRead", attempt); });
}

SaveResult SaveReportFile(const std::wstring& path, const LogLines& lines,
                          const TemporaryNamer& temporary_name) {
  const std::wstring folder = winapi::FolderOf(path);
  const std::string name = ToUtf8(path.substr(folder.size()));
  const auto numbered = [&](int number) {
    return folder + winapi::FromUtf8(NumberedReportFileName(name, number));
  };
  std::wstring taken;
  std::wstring reason;
  if (!winapi::WriteNewFile(numbered, ReportContent(lines), temporary_name, taken, reason)) {
    return Failure(path, reason);
  }

  SaveResult result;
  result.saved = true;
  result.path = ToUtf8(taken);
  return result;
}

SaveResult SaveReportIn(const winapi::FolderResult& folder, const SYSTEMTIME& local_time,
                        const LogLines& lines) {
  const ReportName name = ReportFileNameFor(local_time);
  if (!folder.ok()) {
    return Failure(name.name,
                   L"The folder of the program cannot be found: " + winapi::SystemErrorText(folder.error));
  }
  if (!name.ok()) {
    SaveResult result;
    result.path = ToUtf8(folder.folder);
    result.message = ToUtf8(L"Cannot name the report in \"" + folder.folder +
                            L"\": the time of day cannot be formatted. " + winapi::SystemErrorText(name.error));
    return result;
  }
  return SaveReportFile(folder.folder + name.name, lines);
}

SaveResult ExecutableFolderReportSaver::Save(const LogLines& lines) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return SaveReportIn(winapi::ExecutableFolder(), now, lines);
}

}  // namespace calibration
