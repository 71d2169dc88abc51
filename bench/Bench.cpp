// orvane-bench: the figures of `make bench`, printed as a Markdown table.
//   orvane-bench SIM_TOOL_EXE SIM_BUSY_POLL_EXE MEM_TOOL_EXE MEM_BUSY_POLL_EXE BARE_EXE
//                WINDOW_ALONE_EXE [RUNS] [IDLE_RUNS] [IDLE_SECONDS]
// Runs under Wine in the prefix named by BENCH_WINEPREFIX. Each figure is taken with
// two stand-ins for the tablet library beside the tool: the simulated tablet
// (quandelsim.exe and its Quandel.dll, state in QUANDEL_SIM_DIR) and the bench's
// in-memory Quandel.dll, which costs next to nothing, so that its figures are the
// tool's own. It reports and never judges: a slow machine gives slow figures, not a
// failure. Exit code 1 only when a run could not be carried out at all.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "tests/e2e/WindowDriver.h"
#include "winapi/ProcAddress.h"
#include "winapi/Utf8.h"

namespace {

using bench::Failure;

constexpr wchar_t kFound[] = L"Tablet found on usb!";
constexpr wchar_t kReading[] = L" Reading ";
constexpr wchar_t kDataOk[] = L" Tablet data is ok\r Reset end.";
constexpr wchar_t kNoDevice[] = L"No Device found!";
constexpr double kFixedWaitsMs = 1000 + 3000;  // the timed wait and the dot phase

std::string ExeName(const std::wstring& path) {
  return winapi::ToUtf8(path.substr(bench::FolderOf(path).size()));
}

struct CheckRun {
  double cpu_share = 0;  // tool + wineserver CPU over the check's wall time
  double tool_cpu_s = 0;
  double server_cpu_s = 0;
  double wall_ms = 0;  // this driver's clock, between the two CPU readings
};

struct TimedRun {
  double overhead_ms = 0;          // found .. data ok, minus the fixed waits
  double first_dot_excess_ms = 0;  // found .. first dot, minus the 1000 ms wait and one 100 ms sleep
  double dot_excess_ms = 0;        // first dot .. last dot, minus 100 ms a dot
  double read_back_ms = 0;         // last dot .. data ok: read-back, report, texts
  double poll_interval_ms = 0;     // median time between answers while the tool waits and pumps
  int dots = 0;
  double peak_working_set = 0;  // GetProcessMemoryInfo, bytes
  double vm_hwm = 0;            // /proc VmHWM, bytes
};

struct Context {
  int server_pid = 0;
};

double CpuOf(int pid, const char* what) {
  const auto seconds = bench::CpuSeconds(pid);
  if (!seconds) throw Failure(std::string("cannot read /proc/<pid>/stat of ") + what);
  return *seconds;
}

struct Tool {
  bench::StartedTool started;
  e2e::MainWindow window;
  int linux_pid() const { return started.linux_pid; }
};

int failed_starts = 0;

// The library beside a tool, and how the driver plugs its tablet in or out.
enum class StandIn { Simulated, InMemory };
constexpr StandIn kStandIns[] = {StandIn::Simulated, StandIn::InMemory};

// Plugged in with the factory record, or no tablet, for the tool started next. The
// in-memory library reads its tablet from the environment the tool inherits.
void PrepareTablet(StandIn stand_in, const std::wstring& exe, bool plugged) {
  if (stand_in == StandIn::InMemory) {
    if (!SetEnvironmentVariableW(L"ORVANE_BENCH_TABLET", plugged ? L"factory" : L"none")) {
      throw Failure("cannot set ORVANE_BENCH_TABLET");
    }
    return;
  }
  bench::RunTablet(bench::FolderOf(exe), L"reset-state");
  if (!plugged) bench::RunTablet(bench::FolderOf(exe), L"unplug");
}

Tool StartTool(const std::wstring& exe) {
  Tool tool{bench::StartTool(exe), {}};
  failed_starts += tool.started.failed_starts;
  tool.window = e2e::FindMainWindow(tool.started.program.Id(), 10000);
  if (tool.window.status == nullptr) throw Failure("the tool's window has no status label");
  return tool;
}

// One status text as a poll first saw it, at `seen_ms` (when the answer came), with
// the times of every answer that showed the same text.
struct StatusChange {
  std::wstring text;
  double seen_ms;
  std::vector<double> answers_ms;
};

// Reads the status with WM_GETTEXT every `interval_ms` until `last` shows. Wine 8
// raises no EVENT_OBJECT_NAMECHANGE (nor EVENT_OBJECT_SHOW) for another process's
// out-of-context hook, so the changes are polled. The tool answers only when it pumps,
// and it pumps right after setting "Tablet found on usb!" (the timed wait), after each
// dot, and after the verdict (back in its message loop): a poll waiting meanwhile is
// answered at once, so those texts are seen within the poll interval of being set.
std::vector<StatusChange> PollStatus(HWND status, const std::wstring& last, DWORD interval_ms,
                                     DWORD timeout_ms) {
  // This driver has no window of its own, so it needs no pumping between polls.
  std::vector<StatusChange> changes;
  const double deadline = bench::NowMs() + timeout_ms;
  for (;;) {
    std::wstring text = bench::TextOf(status);
    const double answered = bench::NowMs();
    if (changes.empty() || changes.back().text != text) changes.push_back({std::move(text), answered, {}});
    changes.back().answers_ms.push_back(answered);
    if (changes.back().text == last) return changes;
    if (answered >= deadline) break;
    Sleep(interval_ms);
  }
  throw Failure("status not \"" + bench::Shown(last) + "\" within " + std::to_string(timeout_ms / 1000) +
                " s; it is \"" + bench::Shown(changes.back().text) + "\"");
}

const StatusChange& Find(const std::vector<StatusChange>& changes, const std::wstring& text) {
  for (const StatusChange& change : changes) {
    if (change.text == text) return change;
  }
  throw Failure("the status never showed \"" + bench::Shown(text) + "\"");
}

// CPU over one good check, from the first tick that finds the tablet to the verdict.
// The status is polled only every 100 ms here, so that the poll costs next to nothing.
CheckRun RunCpuCheck(const Context& context, StandIn stand_in, const std::wstring& exe) {
  PrepareTablet(stand_in, exe, true);
  Tool tool = StartTool(exe);
  PollStatus(tool.window.status, kFound, 100, 30000);
  const double tool0 = CpuOf(tool.linux_pid(), "the tool");
  const double server0 = CpuOf(context.server_pid, "wineserver");
  const double wall0 = bench::NowMs();
  PollStatus(tool.window.status, kDataOk, 100, 30000);
  const double tool1 = CpuOf(tool.linux_pid(), "the tool");
  const double server1 = CpuOf(context.server_pid, "wineserver");
  const double wall1 = bench::NowMs();
  tool.started.program.Close(tool.window.form);

  CheckRun run;
  run.tool_cpu_s = tool1 - tool0;
  run.server_cpu_s = server1 - server0;
  run.wall_ms = wall1 - wall0;
  run.cpu_share = (run.tool_cpu_s + run.server_cpu_s) * 1000.0 / run.wall_ms;
  return run;
}

// The time of one good check beyond its fixed waits. The tablet is plugged in before
// the start, so the first tick finds it; the status is polled every millisecond.
TimedRun RunTimedCheck(StandIn stand_in, const std::wstring& exe) {
  PrepareTablet(stand_in, exe, true);
  Tool tool = StartTool(exe);
  const std::vector<StatusChange> changes = PollStatus(tool.window.status, kDataOk, 1, 30000);
  TimedRun run;
  const StatusChange& found = Find(changes, kFound);
  // " Reading " itself is never seen: the tool does not pump between setting it and
  // the first dot.
  const auto first_dot = std::find_if(changes.begin(), changes.end(),
                                      [](const StatusChange& change) { return change.text == L" Reading ."; });
  if (first_dot == changes.end()) throw Failure("the status never showed \" Reading .\"");
  const StatusChange& ok = changes.back();
  const StatusChange& last_dot = changes[changes.size() - 2];
  if (last_dot.text.rfind(L" Reading .", 0) != 0) {
    throw Failure("the verdict did not follow the dots: \"" + bench::Shown(last_dot.text) + "\"");
  }
  run.dots = static_cast<int>(last_dot.text.size() - std::wstring(kReading).size());
  run.overhead_ms = ok.seen_ms - found.seen_ms - kFixedWaitsMs;
  run.first_dot_excess_ms = first_dot->seen_ms - found.seen_ms - 1000 - 100;
  run.dot_excess_ms = last_dot.seen_ms - first_dot->seen_ms - 100.0 * (run.dots - 1);
  run.read_back_ms = ok.seen_ms - last_dot.seen_ms;
  std::vector<double> gaps;
  for (std::size_t i = 1; i < found.answers_ms.size(); ++i)
    gaps.push_back(found.answers_ms[i] - found.answers_ms[i - 1]);
  run.poll_interval_ms = bench::SpreadOf(gaps).median;
  run.peak_working_set =
      static_cast<double>(bench::ReadWindowsCounters(tool.started.program.Handle()).peak_working_set);
  run.vm_hwm = static_cast<double>(bench::StatusBytes(tool.linux_pid(), "VmHWM").value_or(0));
  tool.started.program.Close(tool.window.form);
  return run;
}

struct IdleRun {
  double share = 0;       // tool + wineserver CPU over the wall time
  double tool_share = 0;  // the tool's part
};

IdleRun RunIdle(const Context& context, StandIn stand_in, const std::wstring& exe, int seconds) {
  PrepareTablet(stand_in, exe, false);
  Tool tool = StartTool(exe);
  PollStatus(tool.window.status, kNoDevice, 100, 30000);
  // Nothing polls from here on, and this driver sleeps without touching wineserver:
  // the figure is the tool's own.
  // wineserver also serves the prefix's own background processes meanwhile.
  const double tool0 = CpuOf(tool.linux_pid(), "the tool");
  const double server0 = CpuOf(context.server_pid, "wineserver");
  const double wall0 = bench::NowMs();
  Sleep(static_cast<DWORD>(seconds) * 1000);
  const double tool1 = CpuOf(tool.linux_pid(), "the tool");
  const double server1 = CpuOf(context.server_pid, "wineserver");
  const double wall1 = bench::NowMs();
  const std::wstring status = bench::TextOf(tool.window.status);
  tool.started.program.Close(tool.window.form);
  if (status != kNoDevice) throw Failure("the idle tool left the search: \"" + bench::Shown(status) + "\"");
  IdleRun run;
  run.share = (tool1 - tool0 + server1 - server0) * 1000.0 / (wall1 - wall0);
  run.tool_share = (tool1 - tool0) * 1000.0 / (wall1 - wall0);
  return run;
}

struct StartUp {
  double wall_ms = 0;  // from just before CreateProcess to the window found visible
  double cpu_s = 0;    // the program's own Linux process, from its fork to that moment
};

// From just before CreateProcess until a poll (every millisecond) finds its top-level
// window visible. Wall time on a shared machine is mostly waiting for a core, so the
// program's CPU time up to that moment is read as well (its process is found only
// after the window shows, so that the search does not slow the start).
StartUp RunStartUp(const std::wstring& exe, const wchar_t* class_name) {
  for (int attempt = 1;; ++attempt) {
    const std::vector<int> known = bench::LinuxPids();
    const double start = bench::NowMs();
    bench::Program program(exe);
    HWND shown = nullptr;
    bench::PumpUntil(
        [&] {
          if ((shown = bench::VisibleWindowOf(program.Id(), class_name)) != nullptr) return true;
          if (WaitForSingleObject(program.Handle(), 0) == WAIT_OBJECT_0) return true;
          Sleep(1);
          return false;
        },
        60000);
    const double shown_at = bench::NowMs();
    if (shown != nullptr) {
      const int linux_pid = bench::FindLinuxProgram(ExeName(exe), known);
      if (linux_pid == 0) throw Failure("no Linux process of " + ExeName(exe) + " in this prefix");
      StartUp run;
      run.wall_ms = shown_at - start;
      run.cpu_s = CpuOf(linux_pid, ExeName(exe).c_str());
      program.Close(shown);
      return run;
    }
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(program.Handle(), &code);
    if (code == STILL_ACTIVE) throw Failure(ExeName(exe) + " showed no window within 60 s");
    ++failed_starts;
    std::fprintf(stderr, "%s ended with exit code %lu before showing its window\n", ExeName(exe).c_str(),
                 static_cast<unsigned long>(code));
    if (attempt == 3) throw Failure(ExeName(exe) + " ended before showing its window three times");
  }
}

// What the stand-in tablet library itself costs for one check's calls (DetectDevice
// and three ReadBuffer), called from this driver: time that a real tablet's library
// would replace with its own.
double RunStandInCalls(StandIn stand_in, const std::wstring& exe) {
  PrepareTablet(stand_in, exe, true);
  const std::wstring bin = bench::FolderOf(exe);
  HMODULE library = LoadLibraryW((bin + L"Quandel.dll").c_str());
  if (library == nullptr) throw Failure("cannot load the stand-in Quandel.dll of " + winapi::ToUtf8(bin));
  using Detect = std::int32_t(__stdcall*)(HWND);
  using Read = std::uint8_t(__stdcall*)(std::int32_t, std::uint8_t*, std::int32_t, std::int32_t);
  const auto detect = winapi::ProcAs<Detect>(library, "DetectDevice");
  const auto read = winapi::ProcAs<Read>(library, "ReadBuffer");
  if (detect == nullptr || read == nullptr)
    throw Failure("the stand-in Quandel.dll lacks DetectDevice or ReadBuffer");
  std::uint8_t buffer[64];
  const double start = bench::NowMs();
  bool ok = detect(nullptr) != 0;
  for (std::int32_t block : {8191, 8190, 8189}) ok = ok && (read(block, buffer, 64, 0) & 0xFF) != 0;
  const double took = bench::NowMs() - start;
  FreeLibrary(library);
  if (!ok) throw Failure("the stand-in tablet did not answer DetectDevice and ReadBuffer");
  return took;
}

std::string Format(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Everything measured with one stand-in.
struct Figures {
  std::vector<CheckRun> blocking, polling;
  std::vector<TimedRun> timed, timed_polling;
  std::vector<double> busy_ratio;                           // paired runs
  std::vector<double> idle, idle_tool;                      // % of wall time
  std::vector<double> tool_start, bare_start, start_ratio;  // paired runs, wall time
  std::vector<double> tool_start_cpu, bare_start_cpu, start_cpu_ratio;
  std::vector<double> stand_in_calls;
};

// The tool's window alone (WindowAlone.exe) against the bare window, paired the same way.
struct WindowAloneFigures {
  std::vector<double> window_start, bare_start, start_ratio, start_cpu_ratio;
};

// One spread as a cell: "median unit (min to max)".
std::string Cell(const bench::Spread& spread, int decimals, const char* unit) {
  std::string cell = Format(spread.median, decimals);
  if (*unit != '\0') cell += std::string(" ") + unit;
  return cell + " (" + Format(spread.min, decimals) + " to " + Format(spread.max, decimals) + ")";
}

// What a figure must stay under, and why; docs/performance.md gives the reasons at length.
struct Target {
  const char* figure;  // as the list under the table names it
  const char* text;    // as the table shows it
  double limit;        // each stand-in's median must be under it
  const char* why;
};

constexpr Target kCheckCpu = {
    "CPU during a good check", "under 5 %", 5.0,
    "the operator's PC runs the line's other programs while a check waits, so the waits must give the "
    "processor up; a wait that spins holds a core through the whole 1000 ms wait (the busy-poll build's row)"};
constexpr Target kOverhead = {
    "Overhead of a good check", "under 500 ms", 500.0,
    "the check then ends within 4.5 s of \"Tablet found on usb!\", the about four seconds that the operator's "
    "guide gives; 100 ms of the overhead is the dot loop's 31st dot, by design"};

// "yes" when both medians meet the target, else which of them does not.
std::string Met(const Target& target, const bench::Spread& simulated, const bench::Spread& in_memory) {
  std::string missed;
  if (!(simulated.median < target.limit)) missed = "simulated tablet";
  if (!(in_memory.median < target.limit))
    missed += missed.empty() ? "in-memory stand-in" : ", in-memory stand-in";
  return missed.empty() ? "yes" : "**no**: " + missed;
}

// One figure with both stand-ins, taken from the same runs of the same session.
template <typename Pick>
void Row(const std::vector<Figures>& by_stand_in, const char* figure, Pick pick, int decimals, const char* unit,
         const Target* target) {
  const bench::Spread simulated = pick(by_stand_in[0]);
  const bench::Spread in_memory = pick(by_stand_in[1]);
  std::printf("| %s | %s | %s | %zu | %s | %s |\n", figure, Cell(simulated, decimals, unit).c_str(),
              Cell(in_memory, decimals, unit).c_str(), simulated.count, target ? target->text : "",
              target ? Met(*target, simulated, in_memory).c_str() : "");
}

template <typename Run, typename Field>
bench::Spread SpreadOfRuns(const std::vector<Run>& runs, Field field) {
  std::vector<double> values;
  for (const Run& run : runs) values.push_back(field(run));
  return bench::SpreadOf(values);
}

void PrintWindowAlone(const WindowAloneFigures& alone) {
  const auto row = [](const char* figure, const std::vector<double>& values, int decimals, const char* unit) {
    const bench::Spread spread = bench::SpreadOf(values);
    std::printf("| %s | %s | %zu |\n", figure, Cell(spread, decimals, unit).c_str(), spread.count);
  };
  std::puts("\nThe start-up split: the tool's window alone (WindowAlone.exe: the same window, controls and");
  std::puts(
      "texts, without the DLL search limit, the preloads or Quandel.dll), in pairs with the bare window.\n");
  std::puts("| Figure | Value | Runs |");
  std::puts("|---|---|---|");
  row("Start-up to window shown, WindowAlone.exe", alone.window_start, 0, "ms");
  row("Start-up to window shown, BareWindow.exe (its pair)", alone.bare_start, 0, "ms");
  row("Start-up ratio, window alone / bare (paired runs)", alone.start_ratio, 2, "x");
  row("Start-up CPU ratio, window alone / bare (paired runs)", alone.start_cpu_ratio, 2, "x");
}

void PrintTable(const std::vector<Figures>& f) {
  const auto check = [&](const char* figure, auto runs, auto field, int decimals, const char* unit,
                         const Target* target = nullptr) {
    Row(
        f, figure, [&](const Figures& figures) { return SpreadOfRuns(figures.*runs, field); }, decimals, unit,
        target);
  };
  const auto list = [&](const char* figure, auto values, int decimals, const char* unit,
                        const Target* target = nullptr) {
    Row(
        f, figure, [&](const Figures& figures) { return bench::SpreadOf(figures.*values); }, decimals, unit,
        target);
  };
  const auto share = [](const CheckRun& r) { return r.cpu_share * 100; };
  const auto tool_cpu = [](const CheckRun& r) { return r.tool_cpu_s; };
  const auto server_cpu = [](const CheckRun& r) { return r.server_cpu_s; };
  const auto both_cpu = [](const CheckRun& r) { return r.tool_cpu_s + r.server_cpu_s; };
  const auto overhead = [](const TimedRun& r) { return r.overhead_ms; };
  std::puts("| Figure | Simulated tablet (state file) | In-memory stand-in | Runs | Target | Met |");
  std::puts("|---|---|---|---|---|---|");
  check("CPU during a good check, tool + wineserver, % of wall time", &Figures::blocking, share, 2, "%",
        &kCheckCpu);
  check("&nbsp;&nbsp;CPU time, tool + wineserver", &Figures::blocking, both_cpu, 2, "s");
  check("&nbsp;&nbsp;the tool's CPU time", &Figures::blocking, tool_cpu, 2, "s");
  check("&nbsp;&nbsp;wineserver's CPU time", &Figures::blocking, server_cpu, 2, "s");
  check(
      "&nbsp;&nbsp;wall time of the check", &Figures::blocking, [](const CheckRun& r) { return r.wall_ms; }, 0,
      "ms");
  check("CPU during a good check, busy-poll build (for comparison), % of wall time", &Figures::polling, share,
        1, "%");
  check("&nbsp;&nbsp;CPU time, tool + wineserver", &Figures::polling, both_cpu, 2, "s");
  check("&nbsp;&nbsp;the tool's CPU time", &Figures::polling, tool_cpu, 2, "s");
  check("&nbsp;&nbsp;wineserver's CPU time", &Figures::polling, server_cpu, 2, "s");
  list("CPU ratio, busy poll / blocking waits (paired runs)", &Figures::busy_ratio, 1, "x");
  list("CPU while searching with no tablet, % of wall time", &Figures::idle, 3, "%");
  list("&nbsp;&nbsp;the tool's part", &Figures::idle_tool, 3, "%");
  check("Overhead of a good check beyond 1000 + 3000 ms", &Figures::timed, overhead, 0, "ms", &kOverhead);
  check(
      "&nbsp;&nbsp;dots shown (100 ms of Sleep each)", &Figures::timed,
      [](const TimedRun& r) { return r.dots; }, 0, "");
  check(
      "&nbsp;&nbsp;found to first dot, beyond 1000 + 100 ms", &Figures::timed,
      [](const TimedRun& r) { return r.first_dot_excess_ms; }, 0, "ms");
  check(
      "&nbsp;&nbsp;first to last dot, beyond 100 ms a dot", &Figures::timed,
      [](const TimedRun& r) { return r.dot_excess_ms; }, 0, "ms");
  check(
      "&nbsp;&nbsp;last dot to verdict: read-back, report, texts", &Figures::timed,
      [](const TimedRun& r) { return r.read_back_ms; }, 0, "ms");
  list("&nbsp;&nbsp;stand-in library: DetectDevice + 3 ReadBuffer, timed in this driver",
       &Figures::stand_in_calls, 2, "ms");
  check(
      "&nbsp;&nbsp;poll interval (resolution) while the tool pumps", &Figures::timed,
      [](const TimedRun& r) { return r.poll_interval_ms; }, 1, "ms");
  check("Overhead, busy-poll build (for comparison)", &Figures::timed_polling, overhead, 0, "ms");
  list("Start-up to window shown, Orvane.exe", &Figures::tool_start, 0, "ms");
  list("Start-up to window shown, BareWindow.exe (its pair)", &Figures::bare_start, 0, "ms");
  list("Start-up ratio, Orvane / bare (paired runs)", &Figures::start_ratio, 2, "x");
  list("Start-up CPU time to window shown, Orvane.exe's process", &Figures::tool_start_cpu, 0, "ms");
  list("Start-up CPU time to window shown, BareWindow.exe's process", &Figures::bare_start_cpu, 0, "ms");
  list("Start-up CPU ratio, Orvane / bare (paired runs)", &Figures::start_cpu_ratio, 2, "x");
  check(
      "Peak working set, GetProcessMemoryInfo", &Figures::timed,
      [](const TimedRun& r) { return r.peak_working_set / 1024; }, 0, "KB");
  check(
      "Peak working set, /proc VmHWM", &Figures::timed, [](const TimedRun& r) { return r.vm_hwm / 1024; }, 0,
      "KB");
  std::puts("\nEach target is met when the median of each stand-in is under it. Why each is required:\n");
  for (const Target* target : {&kCheckCpu, &kOverhead}) {
    std::printf("- %s, %s: %s.\n", target->figure, target->text, target->why);
  }
}

const char* NameOf(StandIn stand_in) { return stand_in == StandIn::Simulated ? "simulated" : "in-memory"; }

int Usage() {
  std::fputs(
      "usage: orvane-bench SIM_TOOL_EXE SIM_BUSY_POLL_EXE MEM_TOOL_EXE MEM_BUSY_POLL_EXE BARE_EXE\n"
      "                    WINDOW_ALONE_EXE [RUNS] [IDLE_RUNS] [IDLE_SECONDS]\n",
      stderr);
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 7) return Usage();
  // The tool and its busy-poll build, for each stand-in in the order of kStandIns.
  const std::wstring tools[2] = {argv[1], argv[3]};
  const std::wstring busy[2] = {argv[2], argv[4]};
  const std::wstring bare = argv[5];
  const std::wstring window_alone = argv[6];
  const int runs = argc > 7 ? _wtoi(argv[7]) : 5;
  const int idle_runs = argc > 8 ? _wtoi(argv[8]) : 3;
  const int idle_seconds = argc > 9 ? _wtoi(argv[9]) : 20;
  if (runs < 1 || idle_runs < 1 || idle_seconds < 1) return Usage();
  try {
    for (int i = 1; i <= 6; ++i) {
      if (!bench::FileExists(argv[i])) throw Failure("no such program: " + winapi::ToUtf8(argv[i]));
    }
    if (std::getenv("QUANDEL_SIM_DIR") == nullptr) {
      throw Failure("QUANDEL_SIM_DIR is not set: the bench would change the default simulated tablet");
    }
    Context context;
    context.server_pid = bench::FindWineserver();
    if (context.server_pid == 0) throw Failure("no wineserver of prefix " + bench::WinePrefix() + " in /proc");

    // The stand-ins take turns within each run, so that a change in the machine's load
    // falls on both alike.
    std::vector<Figures> f(2);
    for (int i = 0; i < runs; ++i) {
      for (int s = 0; s < 2; ++s) {
        const StandIn stand_in = kStandIns[s];
        Figures& figures = f[s];
        figures.blocking.push_back(RunCpuCheck(context, stand_in, tools[s]));
        figures.polling.push_back(RunCpuCheck(context, stand_in, busy[s]));
        figures.busy_ratio.push_back(figures.polling.back().cpu_share / figures.blocking.back().cpu_share);
        figures.timed.push_back(RunTimedCheck(stand_in, tools[s]));
        figures.timed_polling.push_back(RunTimedCheck(stand_in, busy[s]));
        std::fprintf(
            stderr,
            "check %d/%d, %s: cpu %.2f %% (busy poll %.2f %%), overhead %.0f ms (busy poll %.0f ms), %d dots\n",
            i + 1, runs, NameOf(stand_in), figures.blocking.back().cpu_share * 100,
            figures.polling.back().cpu_share * 100, figures.timed.back().overhead_ms,
            figures.timed_polling.back().overhead_ms, figures.timed.back().dots);
      }
    }
    for (int i = 0; i < idle_runs; ++i) {
      for (int s = 0; s < 2; ++s) {
        const IdleRun idle = RunIdle(context, kStandIns[s], tools[s], idle_seconds);
        f[s].idle.push_back(idle.share * 100);
        f[s].idle_tool.push_back(idle.tool_share * 100);
        std::fprintf(stderr, "idle %d/%d, %s: cpu %.3f %% (the tool %.3f %%)\n", i + 1, idle_runs,
                     NameOf(kStandIns[s]), f[s].idle.back(), f[s].idle_tool.back());
      }
    }
    // No tablet for the start-ups: the window shows before the first search tick.
    for (int s = 0; s < 2; ++s) PrepareTablet(kStandIns[s], tools[s], false);
    // First starts read the programs from disk; not counted.
    for (int s = 0; s < 2; ++s) RunStartUp(tools[s], L"TForm1");
    RunStartUp(bare, L"BareWindow");
    RunStartUp(window_alone, L"TForm1");
    WindowAloneFigures alone;
    // A start is short and its spread on a shared machine wide: three pairs a run.
    const int start_ups = 3 * runs;
    for (int i = 0; i < start_ups; ++i) {
      for (int s = 0; s < 2; ++s) {
        Figures& figures = f[s];
        const StartUp tool = RunStartUp(tools[s], L"TForm1");
        const StartUp bare_window = RunStartUp(bare, L"BareWindow");
        figures.tool_start.push_back(tool.wall_ms);
        figures.bare_start.push_back(bare_window.wall_ms);
        figures.start_ratio.push_back(tool.wall_ms / bare_window.wall_ms);
        figures.tool_start_cpu.push_back(tool.cpu_s * 1000);
        figures.bare_start_cpu.push_back(bare_window.cpu_s * 1000);
        figures.start_cpu_ratio.push_back(tool.cpu_s / bare_window.cpu_s);
        std::fprintf(stderr, "start-up %d/%d, %s: %.0f ms (cpu %.0f ms) vs bare %.0f ms (cpu %.0f ms)\n", i + 1,
                     start_ups, NameOf(kStandIns[s]), tool.wall_ms, tool.cpu_s * 1000, bare_window.wall_ms,
                     bare_window.cpu_s * 1000);
      }
      const StartUp window = RunStartUp(window_alone, L"TForm1");
      const StartUp bare_window = RunStartUp(bare, L"BareWindow");
      alone.window_start.push_back(window.wall_ms);
      alone.bare_start.push_back(bare_window.wall_ms);
      alone.start_ratio.push_back(window.wall_ms / bare_window.wall_ms);
      alone.start_cpu_ratio.push_back(window.cpu_s / bare_window.cpu_s);
      std::fprintf(
          stderr, "start-up %d/%d, the window alone: %.0f ms (cpu %.0f ms) vs bare %.0f ms (cpu %.0f ms)\n",
          i + 1, start_ups, window.wall_ms, window.cpu_s * 1000, bare_window.wall_ms, bare_window.cpu_s * 1000);
    }
    for (int i = 0; i < runs; ++i) {
      for (int s = 0; s < 2; ++s) f[s].stand_in_calls.push_back(RunStandInCalls(kStandIns[s], tools[s]));
    }

    PrintTable(f);
    PrintWindowAlone(alone);
    std::printf("\nStarts that ended (exit code 1) before their window showed, and were started again: %d\n",
                failed_starts);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "orvane-bench: %s\n", error.what());
    return 1;
  }
}
