#include "device/QuandelLibrary.h"

#include <cstdint>

#include "device/LibraryImage.h"
#include "winapi/Handle.h"
#include "winapi/ModulePath.h"
#include "winapi/SystemError.h"
#include "winapi/Utf8.h"

namespace device {
namespace {

constexpr Bitness kToolBitness = sizeof(void*) == 8 ? Bitness::k64 : Bitness::k32;
constexpr ImageKind kToolImage = sizeof(void*) == 8 ? ImageKind::kLibrary64 : ImageKind::kLibrary32;

// The system's sentence for an error, naming the file it concerns.
std::string SystemReason(DWORD error, const std::wstring& path = L"the file") {
  return winapi::ToUtf8(winapi::SystemErrorText(error, path));
}

QuandelLibrary Failed(std::string text) {
  QuandelLibrary library;
  library.error = std::move(text);
  return library;
}

FARPROC Lookup(HMODULE module, const FunctionNames& names) {
  if (FARPROC plain = GetProcAddress(module, names.plain)) return plain;
  if (kToolBitness == Bitness::k32) return GetProcAddress(module, names.decorated);
  return nullptr;
}

}  // namespace

QuandelLibrary LoadQuandelLibrary(const std::wstring& folder) {
  return LoadQuandelFile(folder + L"Quandel.dll");
}

QuandelLibrary LoadQuandelFile(const std::wstring& path) {
  const std::string shown = winapi::ToUtf8(path);

  // Its headers first, so that a file of the other bitness is named as such instead of
  // by the loader's "not a valid Win32 application".
  {
    const winapi::UniqueHandle file = winapi::Own(CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return Failed(MissingLibraryText(shown));
      return Failed(UnreadableLibraryText(shown, SystemReason(error, path)));
    }
    std::uint8_t head[4096];
    DWORD got = 0;
    if (!ReadFile(file.get(), head, sizeof head, &got, nullptr)) {
      return Failed(UnreadableLibraryText(shown, SystemReason(GetLastError(), path)));
    }
    const ImageKind kind = InspectImage(head, got);
    if (kind != kToolImage) return Failed(WrongImageText(shown, kind, kToolBitness));
  }

  const HMODULE module =
      LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    const DWORD error = GetLastError();
    // The file itself was there a moment ago, so a missing module is one it imports.
    return Failed(LoadFailedText(shown, error, SystemReason(error, path)));
  }

  QuandelLibrary library;
  const struct {
    const FunctionNames& names;
    FARPROC& entry;
  } functions[] = {
      {kDetectDevice, library.entries.DetectDevice},
      {kReadBuffer, library.entries.ReadBuffer},
      {kWriteBuffer, library.entries.WriteBuffer},
      {kEraseBlock, library.entries.EraseBlock},
  };
  for (const auto& function : functions) {
    function.entry = Lookup(module, function.names);
    if (function.entry == nullptr) {
      FreeLibrary(module);
      return Failed(MissingFunctionText(shown, function.names, kToolBitness));
    }
  }
  return library;
}

QuandelLibrary LoadQuandelBesideProgram() {
  const winapi::FolderResult folder = winapi::ExecutableFolder();
  if (!folder.ok()) return Failed(NoProgramFolderText(SystemReason(folder.error)));
  return LoadQuandelLibrary(folder.folder);
}

}  // namespace device
