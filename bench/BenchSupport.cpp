#include "bench/BenchSupport.h"

#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <iterator>
#include <sstream>
#include <utility>

#include "tests/support/StartProcess.h"
#include "winapi/Utf8.h"

namespace bench {

double NowMs() {
  static const double ticks_per_ms = [] {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(frequency.QuadPart) / 1000.0;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / ticks_per_ms;
}

// --- Programs ---------------------------------------------------------------------

Program::Program(const std::wstring& exe_path) {
  std::wstring command = L"\"" + exe_path + L"\"";
  const std::wstring folder = FolderOf(exe_path);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // Wine 8 now and then fails a start itself (ERROR_INTERNAL_ERROR); that start is tried again.
  if (!testing_support::StartProcess(exe_path.c_str(), command, FALSE, 0, folder.c_str(), startup, info)) {
    throw Failure("cannot start " + winapi::ToUtf8(exe_path) + " (error " + std::to_string(GetLastError()) +
                  ")");
  }
  process_ = info.hProcess;
  thread_ = info.hThread;
  id_ = info.dwProcessId;
}

Program::Program(Program&& other) noexcept
    : process_(std::exchange(other.process_, nullptr)),
      thread_(std::exchange(other.thread_, nullptr)),
      id_(std::exchange(other.id_, 0)) {}

Program& Program::operator=(Program&& other) noexcept {
  if (this != &other) {
    Release();
    process_ = std::exchange(other.process_, nullptr);
    thread_ = std::exchange(other.thread_, nullptr);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

Program::~Program() {
  // A driver that stops early must not leave a tool running in the prefix.
  if (process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
  Release();
}

void Program::Release() noexcept {
  if (thread_ != nullptr) CloseHandle(thread_);
  if (process_ != nullptr) CloseHandle(process_);
  thread_ = process_ = nullptr;
}

void Program::Close(HWND main_window, DWORD timeout_ms) {
  if (process_ == nullptr) return;
  if (main_window != nullptr) PostMessageW(main_window, WM_CLOSE, 0, 0);
  if (!PumpUntil([&] { return WaitForSingleObject(process_, 0) == WAIT_OBJECT_0; }, timeout_ms)) {
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, 5000);
  }
}

StartedTool StartTool(const std::wstring& exe_path) {
  const std::string exe_name = winapi::ToUtf8(exe_path.substr(FolderOf(exe_path).size()));
  // Wine starts the desktop process for the first program that needs a window; a
  // console driver needs none, so it asks for the desktop now and the tool finds it ready.
  if (GetDesktopWindow() == nullptr) throw Failure("Wine has no desktop window");
  StartedTool tool;
  for (;;) {
    // Only processes started since now are searched, so that the tool's Linux process
    // is found well before its first tick.
    const std::vector<int> known = LinuxPids();
    tool.program = Program(exe_path);
    tool.linux_pid = 0;
    PumpUntil([&] { return (tool.linux_pid = FindLinuxProgram(exe_name, known)) != 0; }, 10000);
    PumpUntil(
        [&] {
          tool.form = VisibleWindowOf(tool.program.Id(), L"TForm1");
          return tool.form != nullptr || WaitForSingleObject(tool.program.Handle(), 0) == WAIT_OBJECT_0;
        },
        60000);
    if (tool.form != nullptr) break;
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(tool.program.Handle(), &code);
    if (code == STILL_ACTIVE) throw Failure(exe_name + " showed no window within 60 s");
    ++tool.failed_starts;
    std::fprintf(stderr, "%s ended with exit code %lu before showing its window (start %d)\n", exe_name.c_str(),
                 static_cast<unsigned long>(code), tool.failed_starts);
    if (tool.failed_starts == 3) throw Failure(exe_name + " ended before showing its window three times");
  }
  if (tool.linux_pid == 0) throw Failure("no Linux process of " + exe_name + " in this prefix");
  return tool;
}

void RunTablet(const std::wstring& bin, const std::wstring& arguments) {
  const std::wstring exe = bin + L"quandelsim.exe";
  std::wstring command = L"\"" + exe + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!testing_support::StartProcess(exe.c_str(), command, FALSE, CREATE_NO_WINDOW, nullptr, startup, info)) {
    throw Failure("cannot start quandelsim " + winapi::ToUtf8(arguments) + " (error " +
                  std::to_string(GetLastError()) + ")");
  }
  DWORD code = 0;
  const bool ended = PumpUntil([&] { return WaitForSingleObject(info.hProcess, 0) == WAIT_OBJECT_0; }, 30000);
  if (ended)
    GetExitCodeProcess(info.hProcess, &code);
  else
    TerminateProcess(info.hProcess, 1);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  if (!ended) throw Failure("quandelsim " + winapi::ToUtf8(arguments) + " did not end within 30 s");
  if (code != 0)
    throw Failure("quandelsim " + winapi::ToUtf8(arguments) + " exited with " + std::to_string(code));
}

std::wstring FolderOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring(L".\\") : path.substr(0, slash + 1);
}

bool FileExists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// --- Process counters as Windows reports them ----------------------------------------

WindowsCounters ReadWindowsCounters(HANDLE process) {
  WindowsCounters counters;
  PROCESS_MEMORY_COUNTERS_EX memory{};
  memory.cb = sizeof memory;
  if (GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory)) {
    counters.private_bytes = memory.PrivateUsage;
    counters.working_set = memory.WorkingSetSize;
    counters.peak_working_set = memory.PeakWorkingSetSize;
  }
  GetProcessHandleCount(process, &counters.handles);
  counters.gdi_objects = GetGuiResources(process, GR_GDIOBJECTS);
  counters.user_objects = GetGuiResources(process, GR_USEROBJECTS);
  return counters;
}

// --- Linux side ---------------------------------------------------------------------

namespace {

// Wine maps the Linux root to Z:. /proc files report no size, so read to the end.
std::optional<std::string> ReadLinuxFile(const std::string& linux_path) {
  std::wstring path = L"Z:" + winapi::FromUtf8(linux_path);
  std::replace(path.begin(), path.end(), L'/', L'\\');
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string content;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got != 0) content.append(chunk, got);
  CloseHandle(file);
  return content;
}

}  // namespace

std::vector<int> LinuxPids() {
  std::vector<int> pids;
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(L"Z:\\proc\\*", &entry);
  if (search == INVALID_HANDLE_VALUE) return pids;
  do {
    const std::wstring name = entry.cFileName;
    if (!name.empty() &&
        std::all_of(name.begin(), name.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; })) {
      pids.push_back(_wtoi(name.c_str()));
    }
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return pids;
}

namespace {

// NUL-separated fields of /proc/<pid>/cmdline or environ.
std::vector<std::string> NulFields(const std::string& content) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\0', start);
    if (end == std::string::npos) end = content.size();
    fields.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

bool InThisPrefix(int pid) {
  const auto environment = ReadLinuxFile("/proc/" + std::to_string(pid) + "/environ");
  if (!environment) return false;
  const std::string wanted = "WINEPREFIX=" + WinePrefix();
  for (const std::string& field : NulFields(*environment)) {
    if (field == wanted || field == wanted + "/") return true;
  }
  return false;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string StatCommand(int pid) {
  const auto stat = ReadLinuxFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return {};
  const std::size_t open = stat->find('(');
  const std::size_t close = stat->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return {};
  return stat->substr(open + 1, close - open - 1);
}

}  // namespace

std::string WinePrefix() {
  for (const char* name : {"BENCH_WINEPREFIX", "WINEPREFIX"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      std::string prefix = value;
      while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
      return prefix;
    }
  }
  throw Failure("BENCH_WINEPREFIX is not set: the driver cannot tell its own processes from others'");
}

int FindLinuxProgram(const std::string& exe_name, const std::vector<int>& known) {
  const std::string wanted = Lower(exe_name);
  for (int pid : LinuxPids()) {
    if (std::find(known.begin(), known.end(), pid) != known.end()) continue;
    const auto cmdline = ReadLinuxFile("/proc/" + std::to_string(pid) + "/cmdline");
    if (!cmdline) continue;
    const std::vector<std::string> fields = NulFields(*cmdline);
    if (fields.empty()) continue;
    const std::string first = Lower(fields[0]);
    if (!(EndsWith(first, "\\" + wanted) || EndsWith(first, "/" + wanted) || first == wanted)) continue;
    if (InThisPrefix(pid)) return pid;
  }
  return 0;
}

int FindWineserver() {
  for (int pid : LinuxPids()) {
    if (StatCommand(pid).rfind("wineserver", 0) == 0 && InThisPrefix(pid)) return pid;
  }
  return 0;
}

std::optional<double> CpuSeconds(int linux_pid) {
  // The scheduler's own count, in nanoseconds, summed over the threads now running;
  // /proc/<pid>/stat counts in clock ticks of 10 ms, too coarse for a check that costs
  // a few of them.
  const std::string tasks = "/proc/" + std::to_string(linux_pid) + "/task/";
  std::wstring pattern = L"Z:" + winapi::FromUtf8(tasks) + L"*";
  std::replace(pattern.begin(), pattern.end(), L'/', L'\\');
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(pattern.c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    double nanoseconds = 0;
    bool read = false;
    do {
      if (entry.cFileName[0] == L'.') continue;
      const auto schedstat = ReadLinuxFile(tasks + winapi::ToUtf8(entry.cFileName) + "/schedstat");
      if (!schedstat || schedstat->empty()) continue;
      nanoseconds += std::stod(*schedstat);
      read = true;
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    if (read) return nanoseconds / 1e9;
  }
  const auto stat = ReadLinuxFile("/proc/" + std::to_string(linux_pid) + "/stat");
  if (!stat) return std::nullopt;
  const std::size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // After the command: state is field 3, utime field 14, stime field 15.
  std::istringstream rest(stat->substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int number = 3; number <= 15 && rest >> field; ++number) {
    if (number == 14) utime = std::stoull(field);
    if (number == 15) stime = std::stoull(field);
  }
  if (!rest) return std::nullopt;
  return static_cast<double>(utime + stime) / 100.0;  // USER_HZ is 100 on Linux
}

std::optional<std::uint64_t> ProcBytes(int linux_pid, const char* file, const char* field) {
  const auto status = ReadLinuxFile("/proc/" + std::to_string(linux_pid) + "/" + file);
  if (!status) return std::nullopt;
  const std::string key = std::string("\n") + field + ":";
  const std::size_t at = status->find(key);
  if (at == std::string::npos) return std::nullopt;
  return std::stoull(status->substr(at + key.size())) * 1024;
}

bool PumpUntil(const std::function<bool()>& condition, DWORD timeout_ms) {
  const double deadline = NowMs() + timeout_ms;
  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (condition()) return true;
    const double left = deadline - NowMs();
    if (left <= 0) return false;
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(std::min(left, 5.0)) + 1, QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
  }
}

HWND VisibleWindowOf(DWORD process_id, const wchar_t* class_name) {
  for (HWND window = FindWindowExW(nullptr, nullptr, class_name, nullptr); window != nullptr;
       window = FindWindowExW(nullptr, window, class_name, nullptr)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == process_id && IsWindowVisible(window)) return window;
  }
  return nullptr;
}

// --- Figures ----------------------------------------------------------------------------

Spread SpreadOf(std::vector<double> values) {
  Spread spread;
  spread.count = values.size();
  if (values.empty()) return spread;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  spread.median = values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
  spread.min = values.front();
  spread.max = values.back();
  return spread;
}

std::wstring TextOf(HWND window) {
  wchar_t text[1024];
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text),
                           SMTO_ABORTIFHUNG, 5000, &copied)) {
    return L"<no answer>";
  }
  return std::wstring(text, std::min<std::size_t>(copied, std::size(text) - 1));
}

std::string Shown(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) out += c == L'\r' ? std::wstring(L"\\r") : std::wstring(1, c);
  return winapi::ToUtf8(out);
}

}  // namespace bench
