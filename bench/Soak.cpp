// orvane-soak: one running Orvane.exe through many bad-data cycles (bad data, reset,
// unplug, replug), checking every status text and the button in each, and sampling
// the process's memory and handles.
//   orvane-soak TOOL_EXE [CYCLES] [SAMPLE_EVERY]
// Runs under Wine in the prefix named by BENCH_WINEPREFIX, against the simulated
// tablet in QUANDEL_SIM_DIR (quandelsim.exe and Quandel.dll beside the tool).
// Exit code 0: every cycle right and private memory grew by at most 64 KB from the
// first sample to the last; 1: a wrong text or button, a timeout, or the growth; 2: usage.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "tests/e2e/WindowDriver.h"
#include "winapi/Utf8.h"

namespace {

using bench::Failure;

constexpr wchar_t kIncorrect[] = L"Tablet data is incorrect!\rPlease Press \"Reset Tablet\" button.";
constexpr wchar_t kReseting[] = L" Reseting ... ";
constexpr wchar_t kResetDone[] = L"Reset Tablet success!\rPlease unplug usb cable, and plugin again.";
constexpr wchar_t kNoDevice[] = L"No Device found!";
constexpr wchar_t kFound[] = L"Tablet found on usb!";
constexpr std::uint64_t kAllowedGrowth = 64 * 1024;
constexpr DWORD kStepTimeoutMs = 30000;

bool IsReadingText(const std::wstring& text) {
  const std::wstring head = L" Reading ";
  if (text.compare(0, head.size(), head) != 0) return false;
  return text.find_first_not_of(L'.', head.size()) == std::wstring::npos;
}

// One status the tool passes through on the way to the next resting point.
struct Stage {
  std::string name;
  std::function<bool(const std::wstring&)> matches;
};

Stage Named(const wchar_t* text) {
  return {bench::Shown(text),
          [expected = std::wstring(text)](const std::wstring& got) { return got == expected; }};
}

class SoakDriver {
 public:
  SoakDriver(const e2e::MainWindow& window, int cycle) : window_(window), cycle_(cycle) {}

  // Polls the status until it shows the last stage. Every text seen must be one of
  // the stages, in order, none skipped (the shortest lasts a second; the poll runs
  // every few milliseconds), and the button must be disabled unless the text asks
  // for it to be pressed.
  void Follow(const std::vector<Stage>& stages) {
    std::size_t at = 0;
    std::wstring text;
    const bool reached = bench::PumpUntil(
        [&] {
          // The button is read on both sides of the text: the tool enables it only after
          // showing the incorrect-data text and disables it before replacing that text,
          // so enabled on both sides of another text is wrong, and no race.
          const bool enabled_before = IsWindowEnabled(window_.button) != FALSE;
          text = bench::TextOf(window_.status);
          const bool enabled_after = IsWindowEnabled(window_.button) != FALSE;
          std::size_t next = at;
          while (next < stages.size() && !stages[next].matches(text)) ++next;
          if (next == stages.size()) {
            Fail("status \"" + bench::Shown(text) + "\" where \"" + StageName(stages, at) +
                 "\" or a later one was expected");
          }
          if (next > at + 1) {
            Fail("status went to \"" + bench::Shown(text) + "\" without showing \"" +
                 StageName(stages, at + 1) + "\"");
          }
          at = next;
          if (text != kIncorrect && enabled_before && enabled_after) {
            Fail("Reset Tablet is enabled while the status is \"" + bench::Shown(text) + "\"");
          }
          return at + 1 == stages.size();
        },
        kStepTimeoutMs);
    if (!reached) {
      Fail("status still \"" + bench::Shown(text) + "\" after " + std::to_string(kStepTimeoutMs / 1000) +
           " s, expected \"" + StageName(stages, stages.size() - 1) + "\"");
    }
  }

  // The resting point of a bad check: the text, the button enabled, the log enabled.
  void ExpectAwaitingReset() {
    if (!e2e::WaitUntil([&] { return IsWindowEnabled(window_.button) != FALSE; }, 2000)) {
      Fail("Reset Tablet stays disabled under the incorrect-data text");
    }
    if (!IsWindowEnabled(window_.memo)) Fail("the log is disabled after a check");
  }

  [[noreturn]] void Fail(const std::string& what) const {
    throw Failure("cycle " + std::to_string(cycle_) + ": " + what);
  }

 private:
  static std::string StageName(const std::vector<Stage>& stages, std::size_t index) {
    return index < stages.size() ? stages[index].name : "?";
  }

  const e2e::MainWindow& window_;
  int cycle_;
};

struct Sample {
  int cycle;
  bench::WindowsCounters windows;
  std::uint64_t rss_anon;
  // From /proc/<pid>/smaps_rollup. Private_Dirty (plus Swap) is what Windows counts as
  // private bytes: heap, stacks, written data. Private_Clean is code and data read from
  // files, which Linux drops and shares at will; it is shown but not judged.
  std::uint64_t private_dirty;
  std::uint64_t private_clean;
};

Sample TakeSample(int cycle, HANDLE process, int linux_pid) {
  Sample sample{cycle, bench::ReadWindowsCounters(process),
                bench::StatusBytes(linux_pid, "RssAnon").value_or(0), 0, 0};
  const auto clean = bench::ProcBytes(linux_pid, "smaps_rollup", "Private_Clean");
  const auto dirty = bench::ProcBytes(linux_pid, "smaps_rollup", "Private_Dirty");
  const auto swapped = bench::ProcBytes(linux_pid, "smaps_rollup", "Swap");
  if (!clean || !dirty || !swapped) throw Failure("cannot read /proc/<pid>/smaps_rollup of the tool");
  sample.private_dirty = *dirty + *swapped;
  sample.private_clean = *clean;
  return sample;
}

void PrintSample(const Sample& sample) {
  std::printf("| %d | %llu | %llu | %llu | %llu | %llu | %lu | %lu | %lu |\n", sample.cycle,
              static_cast<unsigned long long>(sample.windows.private_bytes / 1024),
              static_cast<unsigned long long>(sample.private_dirty / 1024),
              static_cast<unsigned long long>(sample.private_clean / 1024),
              static_cast<unsigned long long>(sample.rss_anon / 1024),
              static_cast<unsigned long long>(sample.windows.working_set / 1024),
              static_cast<unsigned long>(sample.windows.handles),
              static_cast<unsigned long>(sample.windows.gdi_objects),
              static_cast<unsigned long>(sample.windows.user_objects));
  std::fflush(stdout);
}

int Usage() {
  std::fputs("usage: orvane-soak TOOL_EXE [CYCLES (at least 10)] [SAMPLE_EVERY]\n", stderr);
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return Usage();
  const std::wstring exe = argv[1];
  const int cycles = argc > 2 ? _wtoi(argv[2]) : 200;
  const int every = argc > 3 ? _wtoi(argv[3]) : 10;
  // The first sample is the baseline, taken after a few cycles have warmed the heap.
  if (every < 1 || cycles < every || cycles < 10) return Usage();
  const std::wstring bin = bench::FolderOf(exe);
  try {
    if (!bench::FileExists(exe)) throw Failure("no such program: " + winapi::ToUtf8(exe));
    if (std::getenv("QUANDEL_SIM_DIR") == nullptr) {
      throw Failure("QUANDEL_SIM_DIR is not set: the soak would change the default simulated tablet");
    }
    bench::RunTablet(bin, L"reset-state");
    bench::RunTablet(bin, L"load bad-checksum");

    bench::StartedTool started = bench::StartTool(exe);
    bench::Program& tool = started.program;
    const int linux_pid = started.linux_pid;
    const e2e::MainWindow window = e2e::FindMainWindow(tool.Id(), 10000);
    if (window.status == nullptr || window.button == nullptr || window.memo == nullptr) {
      throw Failure("the tool's window lacks the status, the button or the log");
    }

    const std::vector<Stage> to_first_check = {
        Named(L"Searching Device..."), Named(kFound), {" Reading ...", IsReadingText}, Named(kIncorrect)};
    const std::vector<Stage> to_reset_done = {Named(kIncorrect), Named(kReseting), Named(kResetDone)};
    const std::vector<Stage> to_unplugged = {Named(kResetDone), Named(kNoDevice)};
    const std::vector<Stage> to_next_check = {
        Named(kNoDevice), Named(kFound), {" Reading ...", IsReadingText}, Named(kIncorrect)};

    std::printf(
        "| Cycle | PrivateUsage (KB) | Private_Dirty + Swap (KB) | Private_Clean (KB) | RssAnon (KB) | Working "
        "set (KB) | Handles | GDI objects | USER objects |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    std::vector<Sample> samples;
    const double start = bench::NowMs();
    {
      SoakDriver first(window, 0);
      first.Follow(to_first_check);
      first.ExpectAwaitingReset();
    }
    for (int cycle = 1; cycle <= cycles; ++cycle) {
      SoakDriver driver(window, cycle);
      e2e::Click(window.button);
      driver.Follow(to_reset_done);
      // Back to bad data while it is out, so that the replugged check fails again.
      bench::RunTablet(bin, L"unplug");
      driver.Follow(to_unplugged);
      bench::RunTablet(bin, L"load bad-checksum");
      bench::RunTablet(bin, L"plug");
      driver.Follow(to_next_check);
      driver.ExpectAwaitingReset();
      if (cycle % every == 0 || cycle == cycles) {
        samples.push_back(TakeSample(cycle, tool.Handle(), linux_pid));
        PrintSample(samples.back());
      }
    }
    const double minutes = (bench::NowMs() - start) / 60000.0;
    tool.Close(window.form);

    const Sample& first = samples.front();
    const Sample& last = samples.back();
    // Windows' private bytes where the platform reports them. Wine 8 answers 0 for
    // another process; then Linux's count of the process's private written pages
    // stands in.
    const bool from_windows = first.windows.private_bytes != 0 && last.windows.private_bytes != 0;
    const long long growth =
        from_windows ? static_cast<long long>(last.windows.private_bytes) -
                           static_cast<long long>(first.windows.private_bytes)
                     : static_cast<long long>(last.private_dirty) - static_cast<long long>(first.private_dirty);
    std::printf("\n%d cycles in %.1f min; every status text and button state right.\n", cycles, minutes);
    std::printf("Private memory (%s) from cycle %d to cycle %d: %+lld bytes (allowed: at most +%llu).\n",
                from_windows ? "PrivateUsage" : "Private_Dirty + Swap; Wine reports PrivateUsage as 0",
                first.cycle, last.cycle, growth, static_cast<unsigned long long>(kAllowedGrowth));
    if (!from_windows && first.private_dirty == 0)
      throw Failure("neither Windows nor Linux reports private memory");
    if (growth > static_cast<long long>(kAllowedGrowth)) {
      std::printf("FAIL: private memory grew by more than %llu bytes\n",
                  static_cast<unsigned long long>(kAllowedGrowth));
      return 1;
    }
    std::printf("PASS\n");
    return 0;
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "FAIL: %s\n", error.what());
    return 1;
  }
}
