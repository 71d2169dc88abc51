#pragma once

// Small file and process helpers for the Windows test programs.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/StartProcess.h"
#include "winapi/ModulePath.h"
#include "winapi/Utf8.h"

namespace testing_support {

// Folder of the running test program, with its trailing backslash.
inline std::wstring ExeFolder() { return winapi::ExecutableFolder().folder; }

// An empty folder of the running test's own under the temporary folder, with a
// trailing backslash: "<prefix>-<process id>-<test name>", whatever an earlier run left
// there removed first.
inline std::wstring FreshFolderForThisTest(const std::wstring& prefix) {
  wchar_t temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, temp);
  std::wstring name = winapi::FromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name());
  for (wchar_t& c : name) {
    if (c == L'/') c = L'-';  // a parameterised test's name
  }
  const std::wstring folder =
      std::wstring(temp) + prefix + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" + name + L"\\";
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

struct CapturedRun {
  int exit_code = -1;  // -1 when it could not start or outlived the timeout
  std::string output;  // standard output and standard error, as written
};

// Runs a command line to its end and keeps what it printed.
inline CapturedRun RunAndCapture(std::wstring command, DWORD timeout_ms = 20000) {
  CapturedRun run;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
    run.output = "<no pipe: error " + std::to_string(GetLastError()) + ">";
    return run;
  }
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  PROCESS_INFORMATION info{};
  const BOOL started = StartProcess(nullptr, command, TRUE, CREATE_NO_WINDOW, nullptr, startup, info);
  // The child has its own copy of the write end.
  CloseHandle(write_end);
  if (!started) {
    run.output = "<could not start: error " + std::to_string(GetLastError()) + ">";
    CloseHandle(read_end);
    return run;
  }
  // Drained while it runs, so that a full pipe cannot stall it, and never waited on
  // past the timeout.
  // A pipe that closes early only ends the reading; the process is still waited for.
  const ULONGLONG start = GetTickCount64();
  bool ended = false;
  bool readable = true;
  for (;;) {
    DWORD available = 0;
    if (readable && PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
      char chunk[4096];
      DWORD got = 0;
      if (ReadFile(read_end, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        run.output.append(chunk, got);
        continue;
      }
      readable = false;
    }
    if (ended) break;  // exited, and everything it wrote has been read
    ended = WaitForSingleObject(info.hProcess, 10) == WAIT_OBJECT_0;
    if (!ended && GetTickCount64() - start >= timeout_ms) {
      run.output += "<still running after " + std::to_string(timeout_ms) + " ms>";
      break;
    }
  }
  CloseHandle(read_end);
  DWORD code = static_cast<DWORD>(-1);
  if (!ended) {
    TerminateProcess(info.hProcess, 1);
  } else if (!GetExitCodeProcess(info.hProcess, &code)) {
    run.output += "<no exit code: error " + std::to_string(GetLastError()) + ">";
  }
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  run.exit_code = static_cast<int>(code);
  return run;
}

// Runs the simulated tablet's control program beside this test program. What it
// printed comes back with its exit code, so that a failed command says why.
inline CapturedRun RunTabletControl(const std::wstring& arguments) {
  return RunAndCapture(L"\"" + ExeFolder() + L"quandelsim.exe\" " + arguments);
}

// The whole file, or "<missing>" when it cannot be opened.
inline std::string ReadFileBytes(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string bytes;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  CloseHandle(h);
  return bytes;
}

// Names of the files (not folders) in `folder` that match `pattern`.
inline std::vector<std::wstring> FilesMatching(const std::wstring& folder, const std::wstring& pattern) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + pattern).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(data.cFileName);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

}  // namespace testing_support
