#pragma once

// Starting a program from a test or a bench driver, apart from GoogleTest.

#include <windows.h>

#include <cstdio>
#include <string>

namespace testing_support {

// CreateProcessW, tried again when Wine fails the start itself: now and then its new
// process dies before its first instruction and the start ends in ERROR_INTERNAL_ERROR
// (seen twice in the Wine suites, never at a start made by the tool). That is the test
// harness failing, not the program under test, so it is said on stderr and retried.
inline BOOL StartProcess(const wchar_t* application, std::wstring& command, BOOL inherit_handles, DWORD flags,
                         const wchar_t* folder, STARTUPINFOW& startup, PROCESS_INFORMATION& info) {
  constexpr int kAttempts = 3;
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessW(application, command.data(), nullptr, nullptr, inherit_handles, flags, nullptr, folder,
                       &startup, &info)) {
      return TRUE;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR || attempt == kAttempts) {
      SetLastError(error);
      return FALSE;
    }
    fprintf(stderr, "note: the system failed to start %ls (error %lu); starting it again\n", command.c_str(),
            static_cast<unsigned long>(error));
  }
}

}  // namespace testing_support
