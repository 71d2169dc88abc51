#pragma once

// Small process helpers for the Windows test programs.

#include <windows.h>

#include <string>

namespace testing_support {

// Folder of the running test program, with its trailing backslash.
inline std::wstring ExeFolder() {
  wchar_t path[MAX_PATH * 4] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  std::wstring folder(path);
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

// Runs a command line to its end; the exit code, or -1 when it could not start or
// outlived the timeout.
inline int RunAndWait(std::wstring command, DWORD timeout_ms = 20000) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &info)) {
    return -1;
  }
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(info.hProcess, timeout_ms) == WAIT_OBJECT_0) GetExitCodeProcess(info.hProcess, &code);
  else TerminateProcess(info.hProcess, 1);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  return static_cast<int>(code);
}

// Runs the simulated tablet's control program beside this test program.
inline int RunTabletControl(const std::wstring& arguments) {
  return RunAndWait(L"\"" + ExeFolder() + L"quandelsim.exe\" " + arguments);
}

}  // namespace testing_support
