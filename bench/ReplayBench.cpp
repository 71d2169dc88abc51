// make bench: what a strict replay of a field recording costs. The stand-in Quandel.dll
// is called the way the tool calls it, in this process, while quandelsim sets the
// replays, as a test does.
//   orvane-replay-bench SAMPLE.jsonl WORK_FOLDER
// prints the figures as rows of a Markdown table.

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "device/QuandelDevice.h"
#include "device/QuandelLibrary.h"
#include "recording/Recording.h"
#include "tests/support/WinTestSupport.h"
#include "winapi/Utf8.h"

namespace {

using recording::Call;

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

LARGE_INTEGER Now() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return now;
}

bool WriteWhole(const std::wstring& path, const std::string& text) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == text.size();
}

// The call as the tool makes it, through the library.
void Make(const device::QuandelEntryPoints& entries, const Call& call) {
  std::uint8_t buffer[64] = {};
  switch (call.function) {
    case recording::Function::DetectDevice:
      device::CallDetectDevice(entries, reinterpret_cast<HWND>(call.window ? 0x10010 : 0));
      break;
    case recording::Function::ReadBuffer:
      device::CallReadBuffer(entries, call.block, call.buffer ? buffer : nullptr, call.count, call.reserved);
      break;
    case recording::Function::WriteBuffer:
      std::copy(call.bytes.begin(), call.bytes.end(), buffer);
      device::CallWriteBuffer(entries, call.block, call.buffer ? buffer : nullptr, call.count, call.reserved);
      break;
    case recording::Function::EraseBlock:
      device::CallEraseBlock(entries, call.first, call.last);
      break;
  }
}

bool SetReplay(const std::wstring& file, double& seconds) {
  const LARGE_INTEGER began = Now();
  const testing_support::CapturedRun run = testing_support::RunAndCapture(
      L"\"" + testing_support::ExeFolder() + L"quandelsim.exe\" replay \"" + file + L"\"", 600000);
  seconds = Seconds(began, Now());
  if (run.exit_code != 0) fprintf(stderr, "replay-bench: quandelsim replay failed: %s\n", run.output.c_str());
  return run.exit_code == 0;
}

bool Passed() {
  const testing_support::CapturedRun run = testing_support::RunTabletControl(L"replay-check");
  if (run.exit_code != 0) fprintf(stderr, "replay-bench: %s\n", run.output.c_str());
  return run.exit_code == 0;
}

int Fail(const char* what) {
  fprintf(stderr, "replay-bench: %s\n", what);
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return Fail("usage: orvane-replay-bench SAMPLE.jsonl WORK_FOLDER");
  const std::wstring work = std::wstring(argv[2]) + L"\\";
  SetEnvironmentVariableW(L"QUANDEL_SIM_DIR", (work + L"tablet").c_str());
  CreateDirectoryW((work + L"tablet").c_str(), nullptr);
  const device::QuandelLibrary stand_in = device::LoadQuandelLibrary(testing_support::ExeFolder());
  if (!stand_in.ok()) return Fail(stand_in.error.c_str());
  const recording::ParsedRecording sample = recording::ParseRecording(testing_support::ReadFileBytes(argv[1]));
  if (!sample.recording) return Fail(sample.error.c_str());

  // A day of searching at one poll a second, then the session; the tool polls twice in
  // the wait and then makes the session's calls.
  recording::Recording day = *sample.recording;
  day.calls.insert(day.calls.begin(), 86400, day.calls[0]);
  const std::string text = recording::RecordingText(day);
  if (!WriteWhole(work + L"day.jsonl", text)) return Fail("cannot write the day's recording");
  double set_seconds = 0;
  if (!SetReplay(work + L"day.jsonl", set_seconds)) return 1;
  const LARGE_INTEGER began = Now();
  Make(stand_in.entries, day.calls[0]);
  for (const Call& call : sample.recording->calls) Make(stand_in.entries, call);
  const double play_seconds = Seconds(began, Now());
  if (!Passed()) return Fail("the day's replay did not pass");
  printf("| A day of searching, then a session (%zu calls, %.1f MB): the replay set | %.2f s |\n",
         day.calls.size(), static_cast<double>(text.size()) / 1e6, set_seconds);
  printf("| The same: its %zu calls made by the tool | %.0f ms |\n", sample.recording->calls.size() + 1,
         play_seconds * 1000);

  // A call's cost against the recording's length: reads of two blocks by turns, so that
  // no two calls in a row are one step. Each call saves the progress and flushes it,
  // so the disk sets the pace and its noise; the two lengths are taken by turns, several
  // rounds, and each given by its median.
  const std::size_t lengths[] = {1000, 100000};
  std::vector<std::vector<Call>> calls_of;
  for (const std::size_t length : lengths) {
    recording::Recording reads;
    for (std::size_t i = 0; i < length; ++i) {
      Call call;
      call.function = recording::Function::ReadBuffer;
      call.block = i % 2 == 0 ? 8191 : 8190;
      call.buffer = true;
      call.count = 64;
      call.result = 1;
      call.bytes.assign(64, static_cast<std::uint8_t>(i));
      reads.calls.push_back(call);
    }
    const std::wstring file = work + L"reads-" + std::to_wstring(length) + L".jsonl";
    if (!WriteWhole(file, recording::RecordingText(reads))) return Fail("cannot write a recording of reads");
    calls_of.push_back(std::move(reads.calls));
  }
  constexpr int kRounds = 5;
  constexpr std::size_t kWarm = 50;  // the first calls may still wait for the script's own write
  constexpr std::size_t kTimed = 200;
  std::vector<std::vector<double>> per_call_us(std::size(lengths));
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t which = 0; which < std::size(lengths); ++which) {
      double ignored = 0;
      if (!SetReplay(work + L"reads-" + std::to_wstring(lengths[which]) + L".jsonl", ignored)) return 1;
      for (std::size_t i = 0; i < kWarm; ++i) Make(stand_in.entries, calls_of[which][i]);
      const LARGE_INTEGER start = Now();
      for (std::size_t i = kWarm; i < kWarm + kTimed; ++i) Make(stand_in.entries, calls_of[which][i]);
      per_call_us[which].push_back(Seconds(start, Now()) * 1e6 / kTimed);
    }
  }
  for (std::size_t which = 0; which < std::size(lengths); ++which) {
    std::vector<double>& us = per_call_us[which];
    std::sort(us.begin(), us.end());
    printf(
        "| A replayed call, in a recording of %zu calls (median of %d rounds of %zu; min %.0f, max %.0f) | "
        "%.0f us |\n",
        lengths[which], kRounds, kTimed, us.front(), us.back(), us[us.size() / 2]);
  }
  return 0;
}
