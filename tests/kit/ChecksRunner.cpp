// The check kit's runner: the Windows suites' test programs, run whole on this PC, each
// in a fresh folder of its own under %TEMP%, with a JUnit XML and a log per program and a
// summary of the machine they ran on. The list of programs (checks.list) is written by
// the build from the suites' own definitions (cmake/WineTests.cmake).
//
//   orvane-checks.exe [--quick] [--only NAME] [--results FOLDER] [--timeout-minutes N]
//
// Exit code: 0 when every program passed, 1 when any failed, 2 when the run could not
// start (not elevated, no list, no results folder).

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/StartProcess.h"
#include "tests/support/WineVersion.h"
#include "winapi/Handle.h"
#include "winapi/ModulePath.h"
#include "winapi/SystemError.h"
#include "winapi/Utf8.h"

namespace {

using winapi::FromUtf8;
using winapi::ToUtf8;

constexpr int kExitFailed = 1;
constexpr int kExitCannotRun = 2;

// Everything said goes to the console (or the pipe CI reads) and into summary.txt's
// record of the run.
std::wstring g_said;

void Say(const std::wstring& text) {
  g_said += text;
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  DWORD written = 0;
  // GetConsoleMode succeeds only for a real console, which takes UTF-16 directly. A pipe or a file
  // gets UTF-8 bytes instead.
  if (GetConsoleMode(out, &mode)) {
    WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  } else {
    const std::string bytes = ToUtf8(text);
    WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
}

// One line of checks.list. A skipped check has only its name and reason filled in; a check to run
// has everything but the reason.
struct Check {
  bool run = false;
  std::wstring name;
  std::wstring program;  // relative to bin
  std::wstring quick;    // GoogleTest filter of the quick run, or empty
  // NAME=value pairs for the program's environment. A value may hold @SCREEN_DPI@, which is
  // replaced just before the run.
  std::vector<std::wstring> env;
  std::vector<std::wstring> args;
  std::wstring reason;  // why a skipped one is skipped
};

// Gives at least one part, even for empty text, so a caller may read the first part unchecked.
// Empty parts are kept: two separators in a row give an empty field between them, and later fields
// hold their places.
std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    // For the last part `end` is npos. The count is then far too large, and substr cuts it at the
    // end of the text.
    parts.push_back(text.substr(start, end - start));
    if (end == std::wstring::npos) return parts;
    start = end + 1;
  }
}

std::string ReadWhole(const std::wstring& path, bool& ok) {
  std::string bytes;
  const winapi::UniqueHandle file =
      winapi::Own(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  // `ok` tells only whether the file could be opened. An empty file gives true and no bytes.
  ok = static_cast<bool>(file);
  if (!ok) return bytes;
  char chunk[65536];
  DWORD got = 0;
  while (ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  return bytes;
}

// Replaces an existing file. A write that stored fewer bytes than asked counts as a failure.
bool WriteWhole(const std::wstring& path, const std::string& bytes) {
  const winapi::UniqueHandle file =
      winapi::Own(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  DWORD written = 0;
  return file && WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

// Reads checks.list; a line it cannot read stops the run with the line's number.
bool LoadChecks(const std::wstring& path, std::vector<Check>& checks, std::wstring& error) {
  bool ok = false;
  const std::string bytes = ReadWhole(path, ok);
  if (!ok) {
    error = L"cannot read " + path + L": " + winapi::SystemErrorText(GetLastError());
    return false;
  }
  int number = 0;
  for (std::wstring line : Split(FromUtf8(bytes), L'\n')) {
    // Empty lines are counted before they are skipped, so the number in an error message matches
    // what an editor shows.
    ++number;
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    if (line.empty()) continue;
    const std::vector<std::wstring> fields = Split(line, L'\t');
    Check check;
    if (fields[0] == L"run" && fields.size() >= 5) {
      check.run = true;
      check.name = fields[1];
      check.program = fields[2];
      std::replace(check.program.begin(), check.program.end(), L'/', L'\\');
      // A lone "-" stands for an empty field, here and in the environment.
      if (fields[3] != L"-") check.quick = fields[3];
      // Pairs are parted by spaces, so a value cannot contain one.
      if (fields[4] != L"-") check.env = Split(fields[4], L' ');
      check.args.assign(fields.begin() + 5, fields.end());
    } else if (fields[0] == L"skip" && fields.size() == 3) {
      check.name = fields[1];
      check.reason = fields[2];
    } else {
      error = path + L", line " + std::to_wstring(number) + L": not a check: " + line;
      return false;
    }
    checks.push_back(check);
  }
  // An empty list is an error, so that a broken kit does not look like a run with nothing wrong.
  if (checks.empty()) {
    error = path + L" lists no checks";
    return false;
  }
  return true;
}

// When the token cannot be opened or asked, the answer is no, and wmain then refuses to start
// except under Wine.
bool Elevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool known = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) != FALSE;
  CloseHandle(token);
  return known && elevation.TokenIsElevated != 0;
}

std::wstring RegistryText(const wchar_t* value) {
  wchar_t text[256] = {};
  // The last element is kept out of the size given, so the zeroed array still ends the text.
  DWORD size = sizeof text - sizeof(wchar_t);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", value, RRF_RT_REG_SZ,
                   nullptr, text, &size) != ERROR_SUCCESS) {
    return L"";
  }
  return text;
}

// "10.0.19045.3803 (Windows 10 Pro, 22H2)", and the Wine it runs under if any. The
// version comes from the kernel, which no compatibility shim changes.
std::wstring WindowsVersion() {
  RTL_OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  using GetVersion = LONG(WINAPI*)(RTL_OSVERSIONINFOW*);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // The step through a plain function pointer type avoids compiler warnings about casting between
  // unlike function types.
  const auto get =
      reinterpret_cast<GetVersion>(reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlGetVersion")));
  std::wstring text = L"unknown";
  // A status of 0 means success. Version 10.0, build 19045 and revision 3803 become "10.0 build
  // 19045.3803"; without the UBR value the revision is left off.
  if (get != nullptr && get(&version) == 0) {
    text = std::to_wstring(version.dwMajorVersion) + L"." + std::to_wstring(version.dwMinorVersion) +
           L" build " + std::to_wstring(version.dwBuildNumber);
    DWORD revision = 0;
    DWORD size = sizeof revision;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"UBR",
                     RRF_RT_REG_DWORD, nullptr, &revision, &size) == ERROR_SUCCESS) {
      text += L"." + std::to_wstring(revision);
    }
  }
  std::wstring product = RegistryText(L"ProductName");
  const std::wstring release = RegistryText(L"DisplayVersion");
  // The comma is added only when there is a product name before it. When both values are missing,
  // the parentheses are left out too.
  if (!release.empty()) product += (product.empty() ? L"" : L", ") + release;
  if (!product.empty()) text += L" (" + product + L")";
  const std::wstring wine = FromUtf8(testing_support::WineVersion());
  if (!wine.empty()) text += L", under Wine " + wine;
  return text;
}

std::wstring Bitness() {
#ifdef _WIN64
  return L"x64 programs on 64-bit Windows";
#else
  BOOL wow64 = FALSE;
  // Tells a 32-bit program whether it runs on 64-bit Windows. If the call fails, wow64 stays FALSE
  // and the text says 32-bit Windows.
  IsWow64Process(GetCurrentProcess(), &wow64);
  return wow64 ? L"x86 programs on 64-bit Windows (WoW64)" : L"x86 programs on 32-bit Windows";
#endif
}

// Gives the real value only after wmain has called SetProcessDPIAware; before that Windows may
// answer 96 whatever the scaling.
int ScreenDpi() {
  const HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi;
}

std::wstring Replace(std::wstring text, const std::wstring& from, const std::wstring& to) {
  // The search goes on behind the inserted text, so a replacement that contains `from` is not
  // replaced again: "a" to "aa" turns "aba" into "aabaa". `from` must not be empty.
  for (std::size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// As the C runtime splits a command line: quotes around, backslashes before a quote doubled.
std::wstring Quoted(const std::wstring& argument) {
  std::wstring out = L"\"";
  // Length of the run of backslashes just read. They are held back because how many to write
  // depends on the character that follows.
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, n backslashes become 2n+1, the last one escaping the quote itself: one
    // backslash and a quote turn into three and a quote. Before any other character they stay as
    // they are.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// For attribute values in double quotes, so an apostrophe may stay. Line breaks become character
// references, since an XML parser turns raw ones in an attribute into spaces.
std::string XmlEscaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string XmlUnescaped(const std::string& text) {
  // The ampersand has to come last. "&amp;lt;" stands for the text "&lt;"; were "&amp;" replaced
  // first, a later pass would turn the result into "<".
  static const std::pair<const char*, const char*> kEntities[] = {
      {"&lt;", "<"},   {"&gt;", ">"},    {"&quot;", "\""}, {"&apos;", "'"}, {"&#x0A;", "\n"},
      {"&#10;", "\n"}, {"&#x0D;", "\r"}, {"&#13;", "\r"},  {"&amp;", "&"}};
  std::string out = text;
  for (const auto& [entity, plain] : kEntities) {
    std::string next;
    std::size_t start = 0;
    for (std::size_t at = out.find(entity); at != std::string::npos; at = out.find(entity, start)) {
      next += out.substr(start, at - start) + plain;
      start = at + std::char_traits<char>::length(entity);
    }
    out = next + out.substr(start);
  }
  return out;
}

std::string Attribute(const std::string& element, const std::string& name) {
  // The space in front keeps "name" from matching inside "classname". A missing attribute and an
  // empty one both give an empty string.
  const std::string key = " " + name + "=\"";
  const std::size_t at = element.find(key);
  if (at == std::string::npos) return {};
  const std::size_t start = at + key.size();
  return XmlUnescaped(element.substr(start, element.find('"', start) - start));
}

// Serves for one program and for the total of the run. The total leaves failed_cases empty, as
// those names are printed right after each program.
struct Outcome {
  int passed = 0;
  int failed = 0;
  int skipped = 0;
  std::vector<std::string> failed_cases;
  std::vector<std::string> skipped_cases;  // "case: why"
};

// The cases of GoogleTest's XML report, each passed, failed or skipped.
Outcome ReadReport(const std::string& xml) {
  Outcome outcome;
  for (std::size_t at = xml.find("<testcase "); at != std::string::npos; at = xml.find("<testcase ", at + 1)) {
    const std::size_t open_end = xml.find('>', at);
    if (open_end == std::string::npos) break;
    const std::string open = xml.substr(at, open_end - at);
    // A case closed with "/>" has nothing inside. Its body stays empty, so it cannot take a
    // failure from the case after it.
    const bool empty = xml[open_end - 1] == '/';
    // When the closing tag is missing, as in a report cut short, the body runs to the end of the
    // text.
    const std::size_t close = empty ? open_end : xml.find("</testcase>", open_end);
    const std::string body =
        xml.substr(open_end, close == std::string::npos ? std::string::npos : close - open_end);
    const std::string name = Attribute(open, "classname") + "." + Attribute(open, "name");
    // Looked for first, so a case that holds both a failure and a skip counts as failed.
    if (body.find("<failure") != std::string::npos) {
      ++outcome.failed;
      outcome.failed_cases.push_back(name);
    } else if (Attribute(open, "result") == "skipped" || Attribute(open, "status") == "notrun" ||
               body.find("<skipped") != std::string::npos) {
      ++outcome.skipped;
      const std::size_t skipped = body.find("<skipped");
      std::string why = skipped == std::string::npos ? "" : Attribute(body.substr(skipped), "message");
      // GoogleTest puts the place in the source ("file:line") on a line before the message.
      const std::size_t line_end = why.find('\n');
      if (line_end != std::string::npos && line_end > 0 &&
          std::isdigit(static_cast<unsigned char>(why[line_end - 1])))
        why = why.substr(line_end + 1);
      while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
      outcome.skipped_cases.push_back(name + (why.empty() ? "" : ": " + why));
    } else {
      ++outcome.passed;
    }
  }
  return outcome;
}

// A JUnit XML of the runner's own, for a program that was not run or wrote none.
std::string OwnReport(const std::wstring& name, const std::string& element, const std::string& message) {
  const std::string suite = XmlEscaped(ToUtf8(name));
  const bool failure = element == "failure";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites tests=\"1\" failures=\"" +
         std::string(failure ? "1" : "0") + "\" skipped=\"" + (failure ? "0" : "1") + "\" name=\"" + suite +
         "\">\n  <testsuite name=\"" + suite + "\" tests=\"1\" failures=\"" + (failure ? "1" : "0") +
         "\" skipped=\"" + (failure ? "0" : "1") + "\">\n    <testcase name=\"" + suite +
         "\" classname=\"kit\">\n      <" + element + " message=\"" + XmlEscaped(message) +
         "\"/>\n    </testcase>\n  </testsuite>\n</testsuites>\n";
}

// The job of the program now running; Ctrl+C ends it, and so all it started.
HANDLE g_job = nullptr;
// Set on the console handler's thread and read by wmain between programs. It is not cleared again,
// so one Ctrl+C ends the whole run.
volatile LONG g_interrupted = 0;

// Windows calls this on a thread of its own. Returning TRUE keeps Ctrl+C from ending the runner,
// which goes on to write its summary.
BOOL WINAPI OnConsoleControl(DWORD) {
  // Set before the job ends: that wakes the wait in RunProgram, and the loop must find the flag
  // before it starts the next program.
  InterlockedExchange(&g_interrupted, 1);
  if (g_job != nullptr) TerminateJobObject(g_job, 1);
  return TRUE;
}

// How one program ended. `error` can be set even when `started` is true, if the process was made
// but could not be put in its job; callers have to look at both.
struct Run {
  DWORD exit_code = 0;
  bool started = false;
  bool timed_out = false;
  std::wstring error;
  ULONGLONG milliseconds = 0;
};

// Runs the program in a job, so that whatever it starts and leaves (a tool it could not
// close) ends with it.
Run RunProgram(std::wstring command, const std::wstring& folder, const std::wstring& log, DWORD timeout_ms) {
  Run run;
  // The log and the input must be inheritable, since the child gets them as its standard handles.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const winapi::UniqueHandle output = winapi::Own(CreateFileW(
      log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  // A program that reads its input meets the end of it at once instead of waiting for someone at
  // the console.
  const winapi::UniqueHandle input = winapi::Own(CreateFileW(
      L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
  if (!output || !input) {
    run.error = L"cannot open " + log + L": " + winapi::SystemErrorText(GetLastError());
    return run;
  }
  const winapi::UniqueHandle job = winapi::Own(CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // Closing the last handle to the job ends every process still in it. The runner's handle is not
  // inheritable and closes when this function returns, on each path out.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!job || !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    run.error = L"cannot make a job object: " + winapi::SystemErrorText(GetLastError());
    return run;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = output.get();
  // Output and errors share one handle and so one file position, which keeps them from overwriting
  // each other in the log.
  startup.hStdError = output.get();
  PROCESS_INFORMATION process{};
  const ULONGLONG start = GetTickCount64();
  // Started suspended, so that it cannot launch anything before it is in the job; what it starts
  // later joins the job by default.
  if (!testing_support::StartProcess(nullptr, command, TRUE, CREATE_SUSPENDED | CREATE_NO_WINDOW,
                                     folder.c_str(), startup, process)) {
    run.error = L"cannot start it: " + winapi::SystemErrorText(GetLastError());
    return run;
  }
  const winapi::UniqueHandle process_handle = winapi::Own(process.hProcess);
  const winapi::UniqueHandle thread = winapi::Own(process.hThread);
  run.started = true;
  if (!AssignProcessToJobObject(job.get(), process.hProcess)) {
    run.error = L"cannot put it in a job: " + winapi::SystemErrorText(GetLastError());
    // Still suspended and outside the job, so closing the job would leave it behind.
    TerminateProcess(process.hProcess, 1);
    return run;
  }
  // Made known before the program runs, so that Ctrl+C finds a job to end. It is taken back below
  // before the handle closes.
  g_job = job.get();
  ResumeThread(process.hThread);
  // Ctrl+C also ends this wait, since it ends the job and the program with it.
  if (WaitForSingleObject(process.hProcess, timeout_ms) == WAIT_TIMEOUT) {
    run.timed_out = true;
    TerminateJobObject(job.get(), 1);
    // Ending a job does not wait for its processes, so the program gets up to 10 seconds to be
    // gone before its exit code is read.
    WaitForSingleObject(process.hProcess, 10000);
  }
  g_job = nullptr;
  GetExitCodeProcess(process.hProcess, &run.exit_code);
  run.milliseconds = GetTickCount64() - start;
  return run;
}

// What the command line asks for. An empty `only` means all checks, an empty `results` a new
// folder beside the runner, and the timeout holds for each program, not for the whole run.
struct Options {
  bool quick = false;
  std::wstring only;
  std::wstring results;
  DWORD timeout_minutes = 60;
};

bool ParseOptions(int argc, wchar_t** argv, Options& options, std::wstring& error) {
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    // An option that lacks its value matches none of the branches below and is refused as an
    // unknown argument, with the usage text.
    const bool has_value = i + 1 < argc;
    if (arg == L"--quick") {
      options.quick = true;
    } else if (arg == L"--only" && has_value) {
      options.only = argv[++i];
    } else if (arg == L"--results" && has_value) {
      options.results = argv[++i];
    } else if (arg == L"--timeout-minutes" && has_value) {
      options.timeout_minutes = static_cast<DWORD>(std::wcstoul(argv[++i], nullptr, 10));
      // wcstoul gives 0 for text that does not begin with a number, so this refuses words as well
      // as a plain 0.
      if (options.timeout_minutes == 0) {
        error = L"--timeout-minutes takes a whole number of minutes above 0";
        return false;
      }
    } else {
      error = L"unknown argument: " + arg +
              L"\nusage: run-checks.cmd [--quick] [--only NAME] [--results FOLDER] [--timeout-minutes N]";
      return false;
    }
  }
  return true;
}

// Eight digits, a dash and six digits. Names made from it sort by time, and it has no colon, which
// a Windows file name cannot hold.
std::wstring LocalStamp() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t text[32];
  std::swprintf(text, 32, L"%04u%02u%02u-%02u%02u%02u", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
                now.wSecond);
  return text;
}

// Text already wider than the column is returned whole, not cut.
std::wstring Padded(std::wstring text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), L' ');
  return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // The screen's real DPI, not the 96 that Windows shows a program unaware of it.
  SetProcessDPIAware();
  Options options;
  std::wstring error;
  if (!ParseOptions(argc, argv, options, error)) {
    Say(error + L"\n");
    return kExitCannotRun;
  }
  // Wine (10, not 8) gives a process without a manifest a limited token, and has no
  // elevated prompt to start one from; but it elevates Orvane.exe by its manifest without
  // asking, and lets a limited process hook an elevated one's window, so the reason to
  // refuse does not hold there.
  const bool elevated = Elevated();
  const std::wstring wine = FromUtf8(testing_support::WineVersion());
  if (!elevated && wine.empty()) {
    Say(L"The checks must run elevated. Orvane.exe asks for administrator rights, so from an unelevated runner "
        L"every case would stop at a consent prompt, and the checks could not watch its window. Open a command "
        L"prompt with \"Run as administrator\" and start run-checks.cmd again.\n");
    return kExitCannotRun;
  }
  const winapi::FolderResult self = winapi::ExecutableFolder();
  if (!self.ok()) {
    Say(L"cannot tell the kit's folder: " + winapi::SystemErrorText(self.error) + L"\n");
    return kExitCannotRun;
  }
  const std::wstring kit = self.folder;
  std::vector<Check> checks;
  if (!LoadChecks(kit + L"checks.list", checks, error)) {
    Say(error + L"\n");
    return kExitCannotRun;
  }
  // The name must match exactly. One that fits nothing ends the run with an error, so a typing
  // mistake does not pass for a run without failures.
  if (!options.only.empty()) {
    checks.erase(
        std::remove_if(checks.begin(), checks.end(), [&](const Check& c) { return c.name != options.only; }),
        checks.end());
    if (checks.empty()) {
      Say(L"no check is named " + options.only + L" in checks.list\n");
      return kExitCannotRun;
    }
  }

  // Taken by the file system calls below so that they report through it instead of throwing. Each
  // call sets it anew, so it must be looked at before the next one.
  std::error_code failed;
  std::wstring results = options.results;
  if (results.empty()) {
    const std::wstring base = kit + L"results-" + LocalStamp();
    results = base;
    // A second run within the same second finds the name taken and gets "-2" at its end, then "-3"
    // and so on.
    for (int n = 2; std::filesystem::exists(results, failed); ++n) results = base + L"-" + std::to_wstring(n);
  }
  std::filesystem::create_directories(results, failed);
  // A folder that exists already is no error, so --results may name one used before. The second
  // test refuses a path that is there but is no folder.
  if (failed || !std::filesystem::is_directory(results, failed)) {
    Say(L"cannot make the results folder " + results + L": " + FromUtf8(failed.message()) +
        L"\nUnpack the kit where you can write, or name another folder with --results FOLDER.\n");
    return kExitCannotRun;
  }
  // The programs run with their own bin folder as the current one. A relative path passed to them
  // for the report would lead there and not to the results folder.
  results = std::filesystem::absolute(results, failed).wstring();
  if (results.back() != L'\\') results += L'\\';

  wchar_t temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, temp);
  // The process id keeps two runners working at the same time out of each other's folders.
  // Whatever an earlier process with the same id left there is removed first.
  const std::wstring work =
      std::wstring(temp) + L"orvane-checks-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
  std::filesystem::remove_all(work, failed);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);

  const int dpi = ScreenDpi();
  const std::wstring header =
      std::wstring(L"Orvane Tool checks ") + ORVANE_KIT_VERSION + L", " +
      (options.quick ? L"quick run (one case of each program)" : L"full run") + L"\nWindows: " +
      WindowsVersion() + L"\nScreen:  " + std::to_wstring(dpi) + L" DPI\nBitness: " + Bitness() +
      L"\nElevated: " + (elevated ? L"yes" : L"no, which Wine does not hold against the checks") + L"\n\n";
  Say(header);

  Outcome total;
  int programs_failed = 0;
  std::vector<std::wstring> skipped_programs;
  // The longest name sets the column in which the verdicts line up.
  const std::size_t width = [&] {
    std::size_t longest = 0;
    for (const Check& c : checks) longest = std::max(longest, c.name.size());
    return longest;
  }();
  int index = 0;
  for (const Check& check : checks) {
    ++index;
    const std::wstring counter = L"[" + std::to_wstring(index) + L"/" + std::to_wstring(checks.size()) + L"] ";
    const std::wstring xml = results + check.name + L".xml";
    // Comes before each program, so the results of the one that was interrupted are still
    // reported. The checks after it get no report at all.
    if (InterlockedCompareExchange(&g_interrupted, 0, 0) != 0) break;
    if (!check.run) {
      // A skipped program leaves a report too, so that whoever reads the folder sees it as skipped
      // and not as missing. It counts as one skipped case in the total.
      WriteWhole(xml, OwnReport(check.name, "skipped", ToUtf8(check.reason)));
      ++total.skipped;
      skipped_programs.push_back(check.name + L": " + check.reason);
      Say(counter + Padded(check.name, width) + L"  skipped: " + check.reason + L"\n");
      continue;
    }
    // A folder of its own: a copy of the programs, its temporary folder and its tablet.
    const std::wstring folder = work + check.name + L"\\";
    const std::wstring bin = folder + L"bin\\";
    // Each step runs only if the one before it worked; otherwise a later success would clear the
    // error.
    std::filesystem::create_directories(folder + L"temp", failed);
    if (!failed) std::filesystem::create_directories(folder + L"tablet", failed);
    if (!failed) std::filesystem::copy(kit + L"bin", bin, std::filesystem::copy_options::recursive, failed);
    Outcome outcome;
    bool have_report = false;
    // Stays empty unless the report and the way the program ended agree. An empty verdict is
    // turned into a failure below, with `detail` as its reason.
    std::wstring verdict;
    std::wstring detail;
    if (failed) {
      detail = L"cannot make its folder " + folder + L": " + FromUtf8(failed.message());
    } else {
      // The program inherits the runner's environment, so these are set in the runner itself and
      // put back after the run. The check's own variables come last and can replace the first
      // three.
      std::vector<std::pair<std::wstring, std::wstring>> variables = {
          {L"TEMP", folder + L"temp"}, {L"TMP", folder + L"temp"}, {L"QUANDEL_SIM_DIR", folder + L"tablet"}};
      for (const std::wstring& assignment : check.env) {
        // Parted at the first equals sign, so "A=b=c" sets A to "b=c". On a screen of 144 DPI,
        // "D=@SCREEN_DPI@" sets D to "144".
        const std::size_t equals = assignment.find(L'=');
        variables.emplace_back(assignment.substr(0, equals),
                               Replace(assignment.substr(equals + 1), L"@SCREEN_DPI@", std::to_wstring(dpi)));
      }
      std::vector<std::pair<std::wstring, std::wstring>> saved;
      for (const auto& [name, value] : variables) {
        // 32768 characters hold the longest value a variable can have, with its null.
        std::vector<wchar_t> old(32768);
        const DWORD length = GetEnvironmentVariableW(name.c_str(), old.data(), 32768);
        // The control character marks a variable that was not set, so that it is deleted
        // afterwards rather than left behind. One set to an empty text is treated the same way.
        saved.emplace_back(name, length > 0 ? std::wstring(old.data(), length) : L"\x01");
        SetEnvironmentVariableW(name.c_str(), value.c_str());
      }
      std::wstring command = Quoted(bin + check.program);
      for (const std::wstring& arg : check.args) command += L" " + Quoted(arg);
      // A check without a quick filter runs whole, even in a quick run.
      if (options.quick && !check.quick.empty()) command += L" " + Quoted(L"--gtest_filter=" + check.quick);
      command += L" " + Quoted(L"--gtest_output=xml:" + xml);
      // In a results folder used before, an old report would otherwise be read as this run's when
      // the program ends without writing one.
      DeleteFileW(xml.c_str());
      const Run run = RunProgram(command, bin, results + check.name + L".log", options.timeout_minutes * 60000);
      for (const auto& [name, value] : saved) {
        SetEnvironmentVariableW(name.c_str(), value == L"\x01" ? nullptr : value.c_str());
      }
      outcome = ReadReport(ReadWhole(xml, have_report));
      // Rounded to the nearest second: 1499 ms shows as 1 s and 1500 ms as 2 s.
      const std::wstring took = L" in " + std::to_wstring((run.milliseconds + 500) / 1000) + L" s";
      // The branches go from the earliest cause to the latest: a program that did not start or was
      // stopped may also lack a report, and only the first reason is worth telling.
      if (!run.started || !run.error.empty()) {
        detail = run.error;
      } else if (run.timed_out) {
        detail =
            L"still running after " + std::to_wstring(options.timeout_minutes) + L" minutes, stopped" + took;
      } else if (!have_report) {
        detail = L"ended with exit code " + std::to_wstring(run.exit_code) + L" and wrote no results" + took;
      } else if (outcome.passed + outcome.failed + outcome.skipped == 0) {
        // A filter that matches nothing can end with exit code 0, which would otherwise look like
        // a pass.
        detail = L"ran no case" + took;
      } else if (outcome.failed == 0 && run.exit_code != 0) {
        // Catches a program that wrote a good report and then failed on its way out. With failed
        // cases a nonzero exit code is expected and adds nothing.
        detail = L"every case passed, but it ended with exit code " + std::to_wstring(run.exit_code) + took;
      } else {
        verdict = outcome.failed == 0 ? L"passed" : L"FAILED";
        detail = std::to_wstring(outcome.passed) + L" passed, " + std::to_wstring(outcome.failed) +
                 L" failed, " + std::to_wstring(outcome.skipped) + L" skipped" + took;
      }
    }
    if (verdict.empty()) {
      verdict = L"FAILED";
      // Counts the program itself as one failed case when its report names none, so that the total
      // and the exit code show the failure. Failed cases already read are kept as they are.
      if (outcome.failed == 0) {
        outcome.failed = 1;
        outcome.failed_cases.push_back(ToUtf8(check.name) + " (the program)");
      }
      // Only fills a gap. A report the program did write stays, even when its ending made the
      // verdict a failure.
      if (!have_report) WriteWhole(xml, OwnReport(check.name, "failure", ToUtf8(detail)));
    }
    if (outcome.failed > 0) ++programs_failed;
    Say(counter + Padded(check.name, width) + L"  " + verdict + L": " + detail + L"\n");
    for (const std::string& name : outcome.failed_cases) Say(L"      failed: " + FromUtf8(name) + L"\n");
    if (outcome.failed > 0) Say(L"      its log: " + results + check.name + L".log\n");
    total.passed += outcome.passed;
    total.failed += outcome.failed;
    total.skipped += outcome.skipped;
    for (const std::string& skipped : outcome.skipped_cases) total.skipped_cases.push_back(skipped);
    // Removed after each program, so that copies of bin do not pile up. A failure here is not
    // reported.
    std::filesystem::remove_all(folder, failed);
  }
  std::filesystem::remove_all(work, failed);

  const bool interrupted = InterlockedCompareExchange(&g_interrupted, 0, 0) != 0;
  std::wstring summary = L"\n";
  if (interrupted) summary += L"Stopped by Ctrl+C before the end: this run proves nothing.\n";
  summary += L"Result:  " + std::to_wstring(total.passed) + L" passed, " + std::to_wstring(total.failed) +
             L" failed, " + std::to_wstring(total.skipped) + L" skipped (" + std::to_wstring(programs_failed) +
             L" of " + std::to_wstring(checks.size()) + L" programs failed)\n";
  if (!skipped_programs.empty() || !total.skipped_cases.empty()) summary += L"Skipped:\n";
  for (const std::wstring& skipped : skipped_programs) summary += L"  " + skipped + L"\n";
  for (const std::string& skipped : total.skipped_cases) summary += L"  " + FromUtf8(skipped) + L"\n";
  summary += L"Results: " + results + L" (a JUnit XML and a log per program, and this summary)\n";
  Say(summary);
  // Taken after the summary was said, so summary.txt holds the header, every verdict and the
  // summary.
  std::string text = ToUtf8(g_said);
  std::string crlf;
  for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  if (!WriteWhole(results + L"summary.txt", crlf)) {
    Say(L"cannot write " + results + L"summary.txt: " + winapi::SystemErrorText(GetLastError()) + L"\n");
    return kExitFailed;
  }
  // At least one case must have passed: a run in which everything was skipped exits with 1, as
  // does one that was interrupted.
  return total.failed == 0 && !interrupted && total.passed > 0 ? 0 : kExitFailed;
}
