// orvane-probe: lets a shell script watch and click a running Orvane.exe.
//   orvane-probe wait TEXT [SECONDS]    waits until the status reads TEXT ("\r" for CR)
//   orvane-probe wait-prefix TEXT [SECONDS]
//   orvane-probe click                  clicks the reset button
//   orvane-probe status                 prints the status text
//   orvane-probe close                  asks the window to close
// Exit code 0 on success, 1 on a timeout or a missing window, 2 on bad usage.

#include <cstdio>
#include <string>

#include "tests/e2e/WindowDriver.h"

namespace {

std::wstring Unescape(const std::wstring& text) {
  std::wstring out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\\' && i + 1 < text.size() && text[i + 1] == L'r') {
      out += L'\r';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string Shown(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) out += c == L'\r' ? std::wstring(L"\\r") : std::wstring(1, c);
  return e2e::ToUtf8(out);
}

int Usage() {
  std::fputs("usage: orvane-probe wait|wait-prefix TEXT [SECONDS] | click | status | close\n", stderr);
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return Usage();
  const std::wstring verb = argv[1];
  const bool waits = verb == L"wait" || verb == L"wait-prefix";
  const DWORD seconds = waits && argc > 3 ? static_cast<DWORD>(_wtoi(argv[3])) : 30;
  // A wait's whole time may go on the window showing: a start on a busy machine is slow.
  const ULONGLONG started = GetTickCount64();
  const e2e::MainWindow window = e2e::FindMainWindow(0, waits ? seconds * 1000 : 20000);
  if (!window.form) {
    std::fputs("orvane-probe: no window titled \"Orvane Tool\"\n", stderr);
    return 1;
  }
  if (verb == L"wait" || verb == L"wait-prefix") {
    if (argc < 3) return Usage();
    const std::wstring expected = Unescape(argv[2]);
    const ULONGLONG spent = GetTickCount64() - started;
    const DWORD left = spent < seconds * 1000ULL ? static_cast<DWORD>(seconds * 1000ULL - spent) : 0;
    std::wstring seen;
    const bool reached = e2e::WaitUntil(
        [&] {
          seen = e2e::Text(window.status);
          return verb == L"wait" ? seen == expected : seen.rfind(expected, 0) == 0;
        },
        left);
    if (!reached) {
      std::fprintf(stderr, "orvane-probe: expected \"%s\", status is \"%s\"\n", Shown(expected).c_str(),
                   Shown(seen).c_str());
      return 1;
    }
    return 0;
  }
  if (verb == L"click") {
    e2e::Click(window.button);
    return 0;
  }
  if (verb == L"status") {
    std::printf("%s\n", Shown(e2e::Text(window.status)).c_str());
    return 0;
  }
  if (verb == L"close") {
    PostMessageW(window.form, WM_CLOSE, 0, 0);
    return 0;
  }
  return Usage();
}
