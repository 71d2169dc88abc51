// The stand-in Quandel.dll: the simulated tablet behind the maker's four calls. Each
// call works on the state folder, so the control program and every process that loads
// the library see one tablet.

#include <windows.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "recording/Recording.h"
#include "simtablet/Replay.h"
#include "simtablet/Tablet.h"
#include "simtablet/win/StateStore.h"

namespace {

using simtablet::Tablet;

// QUANDEL_SIM_TRACE, when set, names a file to which each call is appended as the
// lines of a recording (with no times): what this library was given and answered, for
// a test to hold against what the tool passed and saw. The test makes the file, its
// header line included.
void Trace(recording::Call call, std::uint32_t result) noexcept {
  try {
    wchar_t path[MAX_PATH + 1];
    const DWORD length = GetEnvironmentVariableW(L"QUANDEL_SIM_TRACE", path, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return;
    static std::uint64_t calls = 0;
    call.result = result;
    ++calls;
    const std::string line = recording::CallLine(calls, call) + recording::AnswerLine(calls, call);
    const HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
  } catch (...) {
  }
}

// No exception may reach the caller, and a state that cannot be read or saved is a
// tablet that did not answer. While a strict replay is set, the recording answers
// instead of the tablet; `replayed` then gets the bytes it gives a read.
template <typename Result, typename Simulate>
Result OnTablet(Result failed, const recording::Call& made, const Simulate& simulate,
                std::vector<std::uint8_t>* replayed = nullptr) noexcept {
  try {
    Result answer = failed;
    std::uint64_t delay_us = 0;
    const auto replay = [&](simtablet::Replay& replay, simtablet::ScriptSource& script) {
      simtablet::ReplayAnswer replayed_answer = simtablet::AnswerFromReplay(replay, script, made);
      answer = static_cast<Result>(replayed_answer.result);
      delay_us = replayed_answer.delay_us;
      if (replayed) *replayed = std::move(replayed_answer.bytes);
    };
    if (!simtablet::win::UseReplayOrState(replay, [&](Tablet& tablet) { answer = simulate(tablet); }).ok) {
      return failed;
    }
    // The recorded library's own time, waited out of the lock.
    if (delay_us > 0) Sleep(static_cast<DWORD>((delay_us + 999) / 1000));
    return answer;
  } catch (...) {
    return failed;
  }
}

}  // namespace

// The maker's library is built stdcall; the cdecl build lets a test check that the tool
// also survives a library that leaves the arguments on the stack for the caller. On x64
// there is one convention, and both builds are the same.
#ifdef QUANDEL_SIM_CDECL
#define QUANDEL_SIM_CALL __cdecl
#else
#define QUANDEL_SIM_CALL __stdcall
#endif

// The Booleans go back as the whole result register, so that a high-byte-only answer
// reaches the caller as it would from the maker's library.
extern "C" {

// The handle is only kept, so a test can see which window the tool passed.
__declspec(dllexport) std::int32_t QUANDEL_SIM_CALL DetectDevice(HWND window) {
  recording::Call call;
  call.window = window != nullptr;
  const std::int32_t answer = OnTablet<std::int32_t>(0, call, [&](Tablet& tablet) {
    tablet.RecordWindow(reinterpret_cast<std::uintptr_t>(window));
    return tablet.DetectDevice();
  });
  Trace(call, static_cast<std::uint32_t>(answer));
  return answer;
}

__declspec(dllexport) std::uint32_t QUANDEL_SIM_CALL ReadBuffer(std::int32_t block, std::uint8_t* buffer,
                                                                std::int32_t count, std::int32_t reserved) {
  const recording::Call call =
      recording::TransferCall(recording::Function::ReadBuffer, block, buffer, count, reserved, true);
  // The caller's buffer is filled only once the whole call has succeeded, state saved too.
  simtablet::Block copy{};
  std::vector<std::uint8_t> replayed;
  bool simulated = false;
  const std::uint32_t answer = OnTablet(
      simtablet::kFalse, call,
      [&](Tablet& tablet) {
        simulated = true;
        return tablet.ReadBuffer(block, buffer ? copy.data() : nullptr, count, reserved);
      },
      &replayed);
  if (simulated && (answer & 0xFF) != 0) std::memcpy(buffer, copy.data(), copy.size());
  // A replayed read leaves in the buffer what the recorded one left, success or not.
  if (!simulated && buffer != nullptr && count > 0) {
    std::memcpy(buffer, replayed.data(), std::min(replayed.size(), static_cast<std::size_t>(count)));
  }
  Trace(recording::TransferCall(recording::Function::ReadBuffer, block, buffer, count, reserved), answer);
  return answer;
}

__declspec(dllexport) std::uint32_t QUANDEL_SIM_CALL WriteBuffer(std::int32_t block, const std::uint8_t* buffer,
                                                                 std::int32_t count, std::int32_t reserved) {
  const recording::Call call =
      recording::TransferCall(recording::Function::WriteBuffer, block, buffer, count, reserved);
  const std::uint32_t answer = OnTablet(simtablet::kFalse, call, [&](Tablet& tablet) {
    return tablet.WriteBuffer(block, buffer, count, reserved);
  });
  Trace(call, answer);
  return answer;
}

__declspec(dllexport) std::uint32_t QUANDEL_SIM_CALL EraseBlock(std::int32_t first, std::int32_t last) {
  recording::Call call;
  call.function = recording::Function::EraseBlock;
  call.first = first;
  call.last = last;
  const std::uint32_t answer =
      OnTablet(simtablet::kFalse, call, [&](Tablet& tablet) { return tablet.EraseBlock(first, last); });
  Trace(call, answer);
  return answer;
}

}  // extern "C"
