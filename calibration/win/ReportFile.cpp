#include "calibration/win/ReportFile.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <type_traits>
#include <vector>

namespace calibration {

namespace {

struct HandleCloser {
  void operator()(HANDLE h) const noexcept { CloseHandle(h); }
};
using FileHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

std::wstring SystemReason(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring reason = length != 0 ? std::wstring(text, length) : std::wstring();
  LocalFree(text);
  while (!reason.empty() && (reason.back() == L'\r' || reason.back() == L'\n' || reason.back() == L' ')) {
    reason.pop_back();
  }
  if (reason.empty()) reason = L"System error " + std::to_wstring(error) + L".";
  return reason;
}

SaveResult Failure(const std::wstring& path, DWORD error) {
  SaveResult result;
  result.path = ToUtf8(path);
  // The wording operators know from the platform's own file errors.
  result.message = ToUtf8(L"Cannot create file \"" + path + L"\". " + SystemReason(error));
  return result;
}

std::wstring FolderOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// A fresh name beside the report. CREATE_NEW never opens anything already there, so a
// file or link planted under the temporary name is not written through either.
FileHandle CreateTemporaryBeside(const std::wstring& path, std::wstring& temporary, DWORD& error) {
  const std::wstring folder = FolderOf(path);
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = folder + L"TabRead-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++counter) + L".tmp";
    HANDLE h = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) return FileHandle(h);
    error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  return nullptr;
}

bool WriteAll(HANDLE file, const std::string& bytes, DWORD& error) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
      error = GetLastError();
      return false;
    }
    done += written;
  }
  if (!FlushFileBuffers(file)) {
    error = GetLastError();
    return false;
  }
  return true;
}

}  // namespace

std::wstring ExecutableFolder() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return FolderOf(std::wstring(buffer.data(), length));
    buffer.resize(buffer.size() * 2);  // a long path was cut short
  }
}

std::wstring ReportFileNameFor(const SYSTEMTIME& local_time) {
  wchar_t time_text[128] = {};
  // No format picture and no flags: the user's long time format.
  if (GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &local_time, nullptr, time_text,
                      static_cast<int>(std::size(time_text))) == 0) {
    time_text[0] = L'\0';
  }
  const LocalDate date{local_time.wYear, local_time.wMonth, local_time.wDay};
  return FromUtf8(ReportFileName(date, ToUtf8(time_text)));
}

SaveResult SaveReportFile(const std::wstring& path, const LogLines& lines) {
  std::wstring temporary;
  DWORD error = ERROR_SUCCESS;
  FileHandle file = CreateTemporaryBeside(path, temporary, error);
  if (!file) return Failure(path, error);

  const bool written = WriteAll(file.get(), ReportContent(lines), error);
  file.reset();
  // Renaming replaces whatever entry holds the report's name, a planted link included,
  // instead of opening it.
  if (!written ||
      !MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    if (written) error = GetLastError();
    DeleteFileW(temporary.c_str());
    return Failure(path, error);
  }

  SaveResult result;
  result.saved = true;
  result.path = ToUtf8(path);
  return result;
}

SaveResult ExecutableFolderReportSaver::Save(const LogLines& lines) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return SaveReportFile(ExecutableFolder() + ReportFileNameFor(now), lines);
}

}  // namespace calibration
