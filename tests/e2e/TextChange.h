#pragma once

// What the text hook inside Orvane.exe hands to the test's recorder for every text a
// window of that thread was given, and every change of a window's enabled state: this
// header, then any text in UTF-16 without its terminating null, sent with WM_COPYDATA.

#include <windows.h>

#include <cstdint>

namespace e2e {

// The test names its recorder window to the started program through this variable;
// the program inherits it and the hook reads it. The program itself never looks.
inline constexpr wchar_t kRecorderVariable[] = L"ORVANE_E2E_TEXT_RECORDER";

inline constexpr ULONG_PTR kTextChangeTag = 0x4F525654;  // "ORVT"

// The hook's exported procedure, for SetWindowsHookEx(WH_CALLWNDPROCRET, ...).
inline constexpr char kHookProcedure[] = "RecordTextChange";
inline constexpr wchar_t kHookLibrary[] = L"orvane_text_hook.dll";

// What a record tells: a text the window took, its enabled state changing (WM_ENABLE),
// or the answer to the test's sync message, which shows that nothing before it is
// still on its way.
enum class ChangeKind : std::uint32_t { kText, kEnabled, kDisabled, kSync };

// Sent by the test to the hooked window; its answer arrives as a kSync record.
inline constexpr wchar_t kSyncMessageName[] = L"OrvaneE2ETextRecorderSync";

struct TextChangeHeader {
  // Counts every record the hook made in that process, so that one lost on the way
  // shows as a gap.
  std::uint64_t sequence;
  std::uint64_t window;
  std::uint32_t tick;  // GetTickCount when it happened
  ChangeKind kind;
};

}  // namespace e2e
