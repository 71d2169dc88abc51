#include "calibration/win/ReportFile.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <vector>

#include "winapi/Handle.h"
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

// Some calls fail without setting an error; the operator still gets a reason.
std::wstring ReasonFor(DWORD error, const wchar_t* when_unset) {
  return error != ERROR_SUCCESS ? winapi::SystemErrorText(error) : std::wstring(when_unset);
}

std::wstring DefaultTemporaryName(const std::wstring& folder, int attempt) {
  static unsigned counter = 0;
  return folder + L"TabRead-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++counter) + L"-" +
         std::to_wstring(attempt) + L".tmp";
}

constexpr int kTemporaryAttempts = 100;

// A fresh file beside the report, opened so that it can later be renamed and, on
// failure, deleted through this same handle. CREATE_NEW never opens anything already
// there, so a file or link planted under the temporary name is not written through.
winapi::UniqueHandle CreateTemporary(const TemporaryNamer& name, std::wstring& reason) {
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    const std::wstring temporary = name(attempt);
    winapi::UniqueHandle file = winapi::Own(
        CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (file) return file;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      reason = L"A temporary file cannot be created beside it: " +
               ReasonFor(error, L"the system gave no reason.");
      return nullptr;
    }
  }
  reason = L"A temporary file cannot be created beside it: the " +
           std::to_wstring(kTemporaryAttempts) + L" names tried are all taken.";
  return nullptr;
}

bool WriteAll(HANDLE file, const std::string& bytes, std::wstring& reason) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    SetLastError(ERROR_SUCCESS);
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
      reason = ReasonFor(GetLastError(), L"The disk took none of the data written to it.");
      return false;
    }
    done += written;
  }
  SetLastError(ERROR_SUCCESS);
  if (!FlushFileBuffers(file)) {
    reason = ReasonFor(GetLastError(), L"The data could not be flushed to the disk.");
    return false;
  }
  return true;
}

// Renames the open file; an entry already under the new name, a planted link
// included, is replaced rather than opened.
bool RenameOver(HANDLE file, const std::wstring& path, std::wstring& reason) {
  const std::size_t name_bytes = path.size() * sizeof(wchar_t);
  std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, path.data(), name_bytes);
  SetLastError(ERROR_SUCCESS);
  if (SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size()))) {
    return true;
  }
  reason = ReasonFor(GetLastError(), L"The system refused to rename the temporary file.");
  return false;
}

void DeleteThrough(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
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
  const std::wstring folder = winapi::FolderOf(path);
  return SaveReportFile(path, lines,
                        [&folder](int attempt) { return DefaultTemporaryName(folder, attempt); });
}

SaveResult SaveReportFile(const std::wstring& path, const LogLines& lines,
                          const TemporaryNamer& temporary_name) {
  std::wstring reason;
  const winapi::UniqueHandle file = CreateTemporary(temporary_name, reason);
  if (!file) return Failure(path, reason);

  if (!WriteAll(file.get(), ReportContent(lines), reason) ||
      !RenameOver(file.get(), path, reason)) {
    // Through the handle, so that only the file written here can go.
    DeleteThrough(file.get());
    return Failure(path, reason);
  }

  SaveResult result;
  result.saved = true;
  result.path = ToUtf8(path);
  return result;
}

SaveResult SaveReportIn(const winapi::FolderResult& folder, const SYSTEMTIME& local_time,
                        const LogLines& lines) {
  const ReportName name = ReportFileNameFor(local_time);
  if (!folder.ok()) {
    return Failure(name.name, L"The folder of the program cannot be found: " +
                                  winapi::SystemErrorText(folder.error));
  }
  if (!name.ok()) {
    SaveResult result;
    result.path = ToUtf8(folder.folder);
    result.message = ToUtf8(L"Cannot name the report in \"" + folder.folder +
                            L"\": the time of day cannot be formatted. " +
                            winapi::SystemErrorText(name.error));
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
