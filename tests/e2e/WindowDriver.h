#pragma once

// Drives a running Orvane.exe from another process the way assistive tools do: finds
// its window by title, reads controls with WM_GETTEXT and IsWindowEnabled, clicks with
// BM_CLICK. Every wait has a timeout.

#include <windows.h>

#include <functional>
#include <string>

#include "winapi/Utf8.h"

namespace e2e {

inline constexpr wchar_t kMainWindowTitle[] = L"Orvane Tool";

struct MainWindow {
  HWND form = nullptr;
  HWND status = nullptr;   // lblDeviceFound
  HWND support = nullptr;  // lblSupport
  HWND button = nullptr;   // btnReset
  HWND memo = nullptr;     // Memo1
};

// The main window of the given process (any process when 0), with its controls.
MainWindow FindMainWindow(DWORD process_id, DWORD timeout_ms);

// A visible dialog of the given process, such as its error box, that is up now; null
// when there is none.
HWND FindDialog(DWORD process_id);

std::wstring Text(HWND window);

// The window's class name, as GetClassName gives it.
std::wstring ClassOf(HWND window);

// Polls until the condition holds; false when the timeout passed first.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeout_ms);

// Queues a click on the button; the click is handled by the window's own thread.
void Click(HWND button);

using winapi::FromUtf8;
using winapi::ToUtf8;

}  // namespace e2e
