#include "winapi/FileReplace.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "winapi/Handle.h"
#include "winapi/ModulePath.h"
#include "winapi/SystemError.h"

namespace winapi {

namespace {

constexpr int kTemporaryAttempts = 100;

// Some calls fail without setting an error; the caller still gets a reason.
std::wstring ErrorTextOr(DWORD error, const wchar_t* when_unset) {
  return error != ERROR_SUCCESS ? SystemErrorText(error) : std::wstring(when_unset);
}

bool NameTaken(DWORD error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }

// A fresh file, opened so that it can later be renamed and, on failure, deleted
// through this same handle. CREATE_NEW never opens anything already there.
UniqueHandle CreateTemporary(const TemporaryNamer& name, std::wstring& reason) {
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    const std::wstring temporary = name(attempt);
    UniqueHandle file = Own(CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (file) return file;
    const DWORD error = GetLastError();
    if (!NameTaken(error)) {
      reason =
          L"A temporary file cannot be created beside it: " + ErrorTextOr(error, L"the system gave no reason.");
      return nullptr;
    }
  }
  reason = L"A temporary file cannot be created beside it: the " + std::to_wstring(kTemporaryAttempts) +
           L" names tried are all taken.";
  return nullptr;
}

bool WriteAll(HANDLE file, std::string_view bytes, std::wstring& reason) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    SetLastError(ERROR_SUCCESS);
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
      reason = ErrorTextOr(GetLastError(), L"The disk took none of the data written to it.");
      return false;
    }
    done += written;
  }
  SetLastError(ERROR_SUCCESS);
  if (!FlushFileBuffers(file)) {
    reason = ErrorTextOr(GetLastError(), L"The data could not be flushed to the disk.");
    return false;
  }
  return true;
}

// Renames an open file; with `replace`, an entry already under the new name, a
// planted link included, is replaced rather than opened. The error when it fails.
DWORD Rename(HANDLE file, const std::wstring& path, bool replace) {
  const std::size_t name_bytes = path.size() * sizeof(wchar_t);
  std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, path.data(), name_bytes);
  SetLastError(ERROR_SUCCESS);
  if (SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size()))) {
    return ERROR_SUCCESS;
  }
  const DWORD error = GetLastError();
  return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
}

bool SetDeleteOnClose(HANDLE file, bool on) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = on ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

// Windows refuses to rename over a file that someone holds open, even one who shares
// delete; such a file may still be renamed itself. So the target moves aside under a
// temporary name, marked to go once its last reader closes it. Null, with `path` as
// it was, when it could not.
UniqueHandle MoveAside(const std::wstring& path, const TemporaryNamer& name, std::wstring& aside_path) {
  UniqueHandle target =
      Own(CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!target) return nullptr;
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    aside_path = name(attempt) + L".old";
    const DWORD error = Rename(target.get(), aside_path, false);
    if (error == ERROR_SUCCESS) {
      // Marked before the new file takes its place, so that success never leaves it.
      if (SetDeleteOnClose(target.get(), true)) return target;
      Rename(target.get(), path, false);
      return nullptr;
    }
    if (!NameTaken(error)) return nullptr;
  }
  return nullptr;
}

// A temporary file with `bytes` in it, or null with `reason` when it could not be
// written; a failed one is already gone.
UniqueHandle WrittenTemporary(std::string_view bytes, const TemporaryNamer& temporary_name,
                              std::wstring& reason) {
  UniqueHandle file = CreateTemporary(temporary_name, reason);
  if (!file) return nullptr;
  if (!WriteAll(file.get(), bytes, reason)) {
    // Through the handle, so that only the file written here can go.
    SetDeleteOnClose(file.get(), true);
    return nullptr;
  }
  return file;
}

}  // namespace

std::wstring TemporaryNameBeside(const std::wstring& path, const wchar_t* stem, int attempt) {
  static unsigned counter = 0;
  return FolderOf(path) + stem + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++counter) + L"-" +
         std::to_wstring(attempt) + L".tmp";
}

bool WriteNewFile(const FinalNamer& name, std::string_view bytes, const TemporaryNamer& temporary_name,
                  std::wstring& path, std::wstring& reason) {
  return CreateNewFile(name, bytes, temporary_name, path, reason) != nullptr;
}

UniqueHandle CreateNewFile(const FinalNamer& name, std::string_view bytes, const TemporaryNamer& temporary_name,
                           std::wstring& path, std::wstring& reason) {
  constexpr int kNames = 1000;
  UniqueHandle file = WrittenTemporary(bytes, temporary_name, reason);
  if (!file) return nullptr;
  DWORD error = ERROR_ALREADY_EXISTS;
  for (int number = 1; number <= kNames && NameTaken(error); ++number) {
    path = name(number);
    error = Rename(file.get(), path, false);
    if (error == ERROR_SUCCESS) return file;
  }
  reason = NameTaken(error) ? L"The " + std::to_wstring(kNames) + L" names tried are all taken."
                            : ErrorTextOr(error, L"The system refused to rename the temporary file.");
  SetDeleteOnClose(file.get(), true);
  path = name(1);
  return nullptr;
}

bool WriteFileReplacing(const std::wstring& path, std::string_view bytes, const TemporaryNamer& temporary_name,
                        std::wstring& reason) {
  const UniqueHandle file = WrittenTemporary(bytes, temporary_name, reason);
  if (!file) return false;
  DWORD error = Rename(file.get(), path, true);
  std::wstring earlier;  // what became of the earlier file, when it is not back in its place
  if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
    std::wstring aside_path;
    if (const UniqueHandle aside = MoveAside(path, temporary_name, aside_path)) {
      error = Rename(file.get(), path, true);
      if (error != ERROR_SUCCESS) {
        // The earlier file back in its place, no longer marked to go.
        if (!SetDeleteOnClose(aside.get(), false)) {
          earlier = L" The earlier file, moved aside to " + aside_path +
                    L", could not be kept: it goes when its last reader closes it.";
        } else if (Rename(aside.get(), path, false) != ERROR_SUCCESS) {
          earlier = L" The earlier file could not be put back; it is now " + aside_path + L".";
        }
      }
    }
  }
  if (error != ERROR_SUCCESS) {
    reason = ErrorTextOr(error, L"The system refused to rename the temporary file.") + earlier;
    SetDeleteOnClose(file.get(), true);
    return false;
  }
  return true;
}

}  // namespace winapi
