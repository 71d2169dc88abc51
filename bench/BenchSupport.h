#pragma once

// What `make bench` and `make soak` share: starting programs under Wine, driving the
// simulated tablet, a clock, and readings from
// Linux's /proc (through Wine's Z: drive), where the CPU time of the tool and of
// wineserver can be told apart.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

// A set-up step that failed; the driver stops with this text.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Milliseconds from the performance counter.
double NowMs();

// --- Programs ---------------------------------------------------------------------

// A started program; ending it is the owner's job (Close or Kill).
class Program {
 public:
  Program() = default;
  explicit Program(const std::wstring& exe_path);
  Program(Program&& other) noexcept;
  Program& operator=(Program&& other) noexcept;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program();

  DWORD Id() const { return id_; }
  HANDLE Handle() const { return process_; }
  // Asks the main window to close and waits; kills it if it does not end in time.
  void Close(HWND main_window, DWORD timeout_ms = 15000);

 private:
  void Release() noexcept;
  HANDLE process_ = nullptr;
  HANDLE thread_ = nullptr;
  DWORD id_ = 0;
};

// A started tool with its window found, its Linux pid, and how many starts ended
// before showing a window (under a loaded Wine the tool now and then exits with code 1
// before its first window; each such start is reported on stderr and tried again, up
// to three starts).
struct StartedTool {
  Program program;
  int linux_pid = 0;
  HWND form = nullptr;
  int failed_starts = 0;
};
StartedTool StartTool(const std::wstring& exe_path);

// Runs quandelsim.exe from `bin` with the given arguments; a failure or a timeout
// is a Failure naming the command.
void RunTablet(const std::wstring& bin, const std::wstring& arguments);

// Folder part of a path, with its trailing backslash.
std::wstring FolderOf(const std::wstring& path);

bool FileExists(const std::wstring& path);

// --- Process counters as Windows reports them ----------------------------------------

struct WindowsCounters {
  SIZE_T private_bytes = 0;
  SIZE_T working_set = 0;
  SIZE_T peak_working_set = 0;
  DWORD handles = 0;
  DWORD gdi_objects = 0;
  DWORD user_objects = 0;
};
WindowsCounters ReadWindowsCounters(HANDLE process);

// --- Linux side ---------------------------------------------------------------------

// The Wine prefix of this run, from BENCH_WINEPREFIX (falls back to WINEPREFIX).
std::string WinePrefix();

// Every Linux process now running.
std::vector<int> LinuxPids();
// Linux pid of the one process of this prefix, not among `known`, whose command line
// starts with a path ending in `exe_name` (case-insensitive); 0 when there is none.
int FindLinuxProgram(const std::string& exe_name, const std::vector<int>& known = {});
// Linux pid of this prefix's wineserver; 0 when there is none.
int FindWineserver();

// CPU time of a Linux process, in seconds: the scheduler's run time of its threads
// (/proc/<pid>/task/*/schedstat, nanoseconds), or where that is missing utime + stime
// (clock ticks of 10 ms). A thread that has ended is no longer counted by the first.
std::optional<double> CpuSeconds(int linux_pid);
// A "Name: value kB" field of /proc/<pid>/<file> (status, smaps_rollup), in bytes.
std::optional<std::uint64_t> ProcBytes(int linux_pid, const char* file, const char* field);
inline std::optional<std::uint64_t> StatusBytes(int linux_pid, const char* field) {
  return ProcBytes(linux_pid, "status", field);
}

// Hands this thread's messages to their handlers until the condition holds; false
// when the timeout came first.
bool PumpUntil(const std::function<bool()>& condition, DWORD timeout_ms);

// A visible top-level window of the given class owned by the process; null if none.
HWND VisibleWindowOf(DWORD process_id, const wchar_t* class_name);

// --- Figures ----------------------------------------------------------------------------

struct Spread {
  double median = 0;
  double min = 0;
  double max = 0;
  std::size_t count = 0;
};
Spread SpreadOf(std::vector<double> values);

// A window's text in one WM_GETTEXT. (Asking for the length first, then the text,
// truncates a text that grew between the two questions.)
std::wstring TextOf(HWND window);

// "CR" written as \r, for messages.
std::string Shown(const std::wstring& text);

}  // namespace bench
