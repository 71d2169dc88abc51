// quandelsim: the control program of the simulated tablet. It changes the same state
// folder the stand-in Quandel.dll works on, under the same lock.

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "winapi/Utf8.h"
#include "simtablet/Control.h"
#include "recording/Recording.h"
#include "simtablet/Records.h"
#include "simtablet/Replay.h"
#include "simtablet/win/StateStore.h"
#include "winapi/Handle.h"
#include "winapi/SystemError.h"

namespace {

using namespace simtablet;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

using winapi::Own;
using winapi::UniqueHandle;

// A console gets the text as it is; a pipe or file gets UTF-8.
void Print(DWORD stream, const std::wstring& text) {
  const HANDLE out = GetStdHandle(stream);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  DWORD written = 0;
  if (GetConsoleMode(out, &mode)) {
    WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
  const std::string utf8 = winapi::ToUtf8(text);
  WriteFile(out, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

int Fail(const std::wstring& why) {
  Print(STD_ERROR_HANDLE, L"quandelsim: " + why + L"\n");
  return kExitFailed;
}

// The whole file, which must be one record.
bool ReadOwnRecord(const std::wstring& path, Block& record, std::wstring& error) {
  const UniqueHandle file = Own(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    error = L"cannot open " + path;
    return false;
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) {
    error = L"cannot read " + path;
    return false;
  }
  if (size.QuadPart != static_cast<LONGLONG>(kBlockSize)) {
    error = path + L" holds " + std::to_wstring(size.QuadPart) + L" bytes; a record is exactly 64";
    return false;
  }
  std::vector<std::uint8_t> bytes(kBlockSize);
  DWORD got = 0;
  const auto parsed = ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)
                          ? RecordFromBytes(std::span(bytes.data(), got))
                          : std::nullopt;
  if (!parsed) {
    error = L"cannot read " + path;
    return false;
  }
  record = *parsed;
  return true;
}

// A recording, whole, as text, up to a week of searching and more.
bool ReadRecordingFile(const std::wstring& path, std::string& text, std::wstring& error) {
  constexpr auto kLargest = static_cast<LONGLONG>(kMaxRecordingBytes);
  const UniqueHandle file = Own(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    error = L"cannot open " + path + L": " + winapi::SystemErrorText(GetLastError());
    return false;
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart > kLargest) {
    error = path + L" is too large for a recording (more than " +
            std::to_wstring(kMaxRecordingBytes / (1024 * 1024)) + L" MiB, far more than a week of searching)";
    return false;
  }
  text.assign(static_cast<std::size_t>(size.QuadPart), '\0');
  DWORD got = 0;
  if (!text.empty() && (!ReadFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &got, nullptr) ||
                        got != text.size())) {
    error = L"cannot read " + path;
    return false;
  }
  return true;
}

int StartReplay(const Command& command) {
  std::string text;
  std::wstring error;
  if (!ReadRecordingFile(command.file, text, error)) return Fail(error + L"; nothing is replayed");
  const recording::ParsedRecording parsed = recording::ParseRecording(text);
  if (!parsed.recording) {
    return Fail(L"cannot replay " + command.file + L": " + winapi::FromUtf8(parsed.error) +
                L"; nothing is replayed");
  }
  text.clear();
  const std::string cut = parsed.recording->cut;
  const win::StoreResult result = command.as_tablet
                                      ? win::ReplaceState(TabletFromRecording(*parsed.recording))
                                      : win::SetReplay(command.timed, ScriptFromRecording(*parsed.recording));
  if (!result.ok) return Fail(result.error);
  // Cut short is still replayed, as far as it goes; whoever set it is told where it ends.
  if (!cut.empty()) Print(STD_OUTPUT_HANDLE, L"The recording is cut short: " + winapi::FromUtf8(cut) + L"\n");
  return kExitOk;
}

int CheckReplay() {
  ReplayVerdict verdict;
  bool set = false;
  const win::StoreResult read = win::ReadReplay(
      [&](const Replay& replay, ScriptSource& script) { verdict = JudgeReplay(replay, script); }, set);
  if (!read.ok) return Fail(read.error);
  if (!set) return Fail(L"no strict replay is set (quandelsim replay FILE sets one)");
  if (!verdict.passed) return Fail(winapi::FromUtf8(verdict.text));
  Print(STD_OUTPUT_HANDLE, winapi::FromUtf8(verdict.text) + L"\n");
  return kExitOk;
}

int Run(const std::vector<std::wstring>& args) {
  const ParsedCommand parsed = ParseCommand(args);
  if (!parsed.command) {
    Print(STD_ERROR_HANDLE, L"quandelsim: " + parsed.error + L"\n" + Usage());
    return kExitUsage;
  }
  Command command = *parsed.command;

  if (command.verb == Verb::Load && command.record == RecordKind::OwnFile) {
    std::wstring error;
    if (!ReadOwnRecord(command.file, command.own_record, error)) return Fail(error);
  }

  if (command.verb == Verb::Replay) return StartReplay(command);
  if (command.verb == Verb::ReplayCheck) return CheckReplay();
  if (command.verb == Verb::ReplayOff) {
    const win::StoreResult result = win::EndReplay();
    return result.ok ? kExitOk : Fail(result.error);
  }

  if (command.verb == Verb::ResetState) {
    const win::StoreResult result = win::ReplaceState(Tablet());
    return result.ok ? kExitOk : Fail(result.error);
  }

  std::string shown;
  const win::StoreResult result = win::UseState([&](Tablet& tablet) {
    if (command.verb == Verb::Show) {
      shown = DescribeState(tablet);
    } else {
      ApplyCommand(tablet, command);
    }
  });
  if (!result.ok) return Fail(result.error);
  if (command.verb == Verb::Show) {
    bool set = false;
    const win::StoreResult read = win::ReadReplay(
        [&](const Replay& replay, ScriptSource& script) { shown += DescribeReplay(replay, script); }, set);
    if (!read.ok) return Fail(read.error);
    Print(STD_OUTPUT_HANDLE, L"State folder: " + win::StateFolder() + L"\n" + winapi::FromUtf8(shown));
  }
  return kExitOk;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  try {
    return Run(std::vector<std::wstring>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    try {
      return Fail(winapi::FromUtf8(e.what()));
    } catch (...) {
      return kExitFailed;
    }
  }
}
