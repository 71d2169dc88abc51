/*
 * Finds a program's window by going through the top-level windows, sorts its child controls by
 * class, reads their text and posts clicks. The enumeration callbacks return FALSE to stop at a
 * match and TRUE to go on, and hand their result back through the struct passed as LPARAM.
 * FindMainWindow polls until the window shows; FindDialog looks once.
 */
#include "tests/e2e/WindowDriver.h"

#include <iterator>
#include <vector>

namespace e2e {

namespace {

struct Search {
  DWORD process_id;
  HWND found;
};

BOOL CALLBACK MatchTopLevel(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (search->process_id != 0 && owner != search->process_id) return TRUE;
  wchar_t title[64] = {};
  GetWindowTextW(window, title, 64);
  // The whole title must match. A window still hidden is passed over, and a later poll can take
  // it.
  if (std::wstring(title) != kMainWindowTitle || !IsWindowVisible(window)) return TRUE;
  search->found = window;
  return FALSE;
}

// The text the system keeps for the window, read without sending the program a message.
// Wine 9.0 can corrupt the heap of a program that is sent WM_GETTEXT from another process
// while its window is still being set up, and the window is told apart right then.
std::wstring StoredText(HWND window) {
  wchar_t text[128] = {};
  InternalGetWindowText(window, text, static_cast<int>(std::size(text)));
  return text;
}

BOOL CALLBACK MatchDialog(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  // "#32770" is the class Windows gives its dialog boxes. Here a process id of 0 is no wildcard.
  if (owner != search->process_id || !IsWindowVisible(window) || ClassOf(window) != L"#32770") return TRUE;
  search->found = window;
  return FALSE;
}

BOOL CALLBACK ClassifyChild(HWND child, LPARAM param) {
  auto* main = reinterpret_cast<MainWindow*>(param);
  const std::wstring kind = ClassOf(child);
  if (_wcsicmp(kind.c_str(), L"Button") == 0) {
    main->button = child;
  } else if (_wcsicmp(kind.c_str(), L"Edit") == 0) {
    main->memo = child;
  } else if (_wcsicmp(kind.c_str(), L"Static") == 0) {
    static constexpr wchar_t kSupport[] = L"Technical support email: ";
    const std::wstring text = StoredText(child);
    // The size less one leaves out the terminating null. A label without this prefix, an empty one
    // included, is taken as the status.
    if (text.compare(0, std::size(kSupport) - 1, kSupport) == 0)
      main->support = child;
    else
      main->status = child;
  }
  return TRUE;
}

}  // namespace

MainWindow FindMainWindow(DWORD process_id, DWORD timeout_ms) {
  MainWindow main;
  WaitUntil(
      [&] {
        Search search{process_id, nullptr};
        EnumWindows(MatchTopLevel, reinterpret_cast<LPARAM>(&search));
        main.form = search.found;
        return main.form != nullptr;
      },
      timeout_ms);
  // The children are sorted once, so a control made after this moment stays null.
  if (main.form) EnumChildWindows(main.form, ClassifyChild, reinterpret_cast<LPARAM>(&main));
  return main;
}

HWND FindDialog(DWORD process_id) {
  Search search{process_id, nullptr};
  EnumWindows(MatchDialog, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::wstring Text(HWND window) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) {
    return L"<no answer>";
  }
  // The text may grow between the two questions; a full buffer is asked again, larger.
  std::vector<wchar_t> buffer(length + 64);
  for (;;) {
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                             SMTO_ABORTIFHUNG, 5000, &copied)) {
      return L"<no answer>";
    }
    // The count leaves out the null, so a full buffer may mean cut text. A length of 10 gives 74
    // places; 73 characters copied means asking again with 148.
    if (copied + 1 < buffer.size()) return std::wstring(buffer.data(), copied);
    buffer.resize(buffer.size() * 2);
  }
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

bool WaitUntil(const std::function<bool()>& condition, DWORD timeout_ms) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    // Tested before the clock, so a timeout of 0 still gets one try.
    if (condition()) return true;
    if (GetTickCount64() - start >= timeout_ms) return false;
    Sleep(20);
  }
}

// Posted rather than sent, so a click that opens a modal dialog does not hold the caller.
void Click(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

}  // namespace e2e
