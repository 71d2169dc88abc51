// A DLL planted where a program must not load it from. Loaded, it leaves a file named
// after itself with ".loaded" added, so a test sees afterwards that it was loaded, even
// when the process that loaded it has gone or crashed.

#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t path[MAX_PATH + 8];
  const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return TRUE;
  lstrcpyW(path + length, L".loaded");
  const HANDLE marker =
      CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker != INVALID_HANDLE_VALUE) {
    // Which program loaded it, for the test's message.
    wchar_t program[MAX_PATH];
    const DWORD program_length = GetModuleFileNameW(nullptr, program, MAX_PATH);
    DWORD written = 0;
    WriteFile(marker, program, program_length * sizeof(wchar_t), &written, nullptr);
    CloseHandle(marker);
  }
  return TRUE;
}
