#pragma once

// What the maker's library file is, read from its headers before Windows is asked to
// load it, so that a wrong file is named in the operator's words rather than the
// loader's.

#include <cstddef>
#include <cstdint>
#include <string>

namespace device {

enum class ImageKind {
  kLibrary32,     // an x86 DLL
  kLibrary64,     // an x64 DLL
  kOtherMachine,  // a DLL for another processor, such as ARM64
  kProgram,       // an executable image, but not a DLL
  kNotAnImage,    // no valid headers: another kind of file, damaged or cut short
};

// Reads the DOS and PE headers at the start of a file; `size` may be less than the
// whole file, as long as it covers the headers.
ImageKind InspectImage(const std::uint8_t* data, std::size_t size) noexcept;

// The version in a file version resource's fixed part ("1.0.1.507"), found by its
// signature; empty when there is none.
std::string FileVersionIn(const std::uint8_t* resource, std::size_t size);

enum class Bitness { k32, k64 };

// The names the tool looks a function up by. 32-bit libraries built with stdcall
// often export only the decorated name.
struct FunctionNames {
  const char* plain;
  const char* decorated;  // _Name@bytes of arguments
};
inline constexpr FunctionNames kDetectDevice{"DetectDevice", "_DetectDevice@4"};
inline constexpr FunctionNames kReadBuffer{"ReadBuffer", "_ReadBuffer@16"};
inline constexpr FunctionNames kWriteBuffer{"WriteBuffer", "_WriteBuffer@16"};
inline constexpr FunctionNames kEraseBlock{"EraseBlock", "_EraseBlock@8"};

// The error box texts for a library that cannot be used. Paths are UTF-8.
std::string NoProgramFolderText(const std::string& reason);
std::string MissingLibraryText(const std::string& path);
std::string UnreadableLibraryText(const std::string& path, const std::string& reason);
// For every kind but the one that matches the tool's own bitness.
std::string WrongImageText(const std::string& path, ImageKind found, Bitness tool);
// The loader's error codes that the texts tell apart.
inline constexpr std::uint32_t kErrorModuleNotFound = 126;       // ERROR_MOD_NOT_FOUND
inline constexpr std::uint32_t kErrorBadExeFormat = 193;         // ERROR_BAD_EXE_FORMAT
inline constexpr std::uint32_t kErrorMachineTypeMismatch = 216;  // ERROR_EXE_MACHINE_TYPE_MISMATCH
// `system_reason` is the system's sentence for `error`; the two format errors get the
// tool's own instead, since the headers already passed and the system's names no file.
std::string LoadFailedText(const std::string& path, std::uint32_t error, const std::string& system_reason);
std::string MissingFunctionText(const std::string& path, const FunctionNames& function, Bitness tool);

}  // namespace device
