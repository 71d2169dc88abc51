#pragma once

// The tablet maker's library, loaded by the program itself rather than bound when the
// executable loads: the program runs elevated, and a load-time import would be searched
// for in the working folder and along PATH when it is missing beside the executable.

#include <windows.h>

#include <string>

namespace device {

struct QuandelEntryPoints {
  FARPROC DetectDevice = nullptr;
  FARPROC ReadBuffer = nullptr;
  FARPROC WriteBuffer = nullptr;
  FARPROC EraseBlock = nullptr;
};

struct QuandelLibrary {
  QuandelEntryPoints entries;
  std::string error;  // for the operator, naming the path; empty when loaded
  bool ok() const { return error.empty(); }
};

// Loads Quandel.dll from the given folder (a full path with its trailing backslash),
// and only from there; what it needs in turn comes only from that folder and System32.
// The library stays loaded for the rest of the run.
QuandelLibrary LoadQuandelLibrary(const std::wstring& folder);

// The same for the library file at `path`, a full path, whatever its name.
QuandelLibrary LoadQuandelFile(const std::wstring& path);

// The same, from the folder of the running executable.
QuandelLibrary LoadQuandelBesideProgram();

}  // namespace device
