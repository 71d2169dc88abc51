// The stand-in Quandel.dll through the real import library, and the control program
// as an operator runs it, each test on a state folder of its own.

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cwctype>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "device/QuandelDevice.h"
#include "recording/Recording.h"
#include "tests/support/QuandelBesideTest.h"
#include "simtablet/Tablet.h"
#include "simtablet/win/StateStore.h"
#include "tests/support/FactoryRecord.h"
#include "tests/support/WinTestSupport.h"
#include "winapi/Handle.h"
#include "winapi/ProcAddress.h"

namespace {

using CalibrationBlock = testing_support::Record;
using simtablet::Call;
using simtablet::Effect;
using simtablet::Fault;
using simtablet::Scope;
using simtablet::Tablet;
using testing_support::FactoryRecordEndingIn;
using testing_support::kFactoryRecord;

constexpr DWORD kProcessTimeoutMs = 30000;

using testing_support::ExeFolder;
using winapi::UniqueHandle;

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (const wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

std::string Join(const std::vector<std::wstring>& args) {
  std::string text;
  for (const auto& arg : args) text += Narrow(arg) + " ";
  return text;
}

CalibrationBlock Pattern(std::uint8_t seed) {
  CalibrationBlock block;
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return block;
}

bool WriteWholeFile(const std::wstring& path, const std::vector<std::uint8_t>& bytes) {
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  CloseHandle(file);
  return ok;
}

std::vector<std::uint8_t> ReadWholeFile(const std::wstring& path) {
  std::vector<std::uint8_t> bytes;
  // Shares delete, so that reading the state never stands in the way of a save.
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  std::uint8_t chunk[4096];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
    bytes.insert(bytes.end(), chunk, chunk + got);
  CloseHandle(file);
  return bytes;
}

struct Started {
  UniqueHandle process;
  UniqueHandle output;  // our end of the child's stdout and stderr
};

struct Finished {
  DWORD exit_code = 0xDEAD;
  std::string output;  // stdout and stderr together
};

class SimTabletTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    // Wine reuses process ids from run to run, so the clock keeps names apart too.
    folder_ = std::wstring(temp) + L"quandelsim-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
              std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++serial);
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr)) << Narrow(folder_);
    ASSERT_TRUE(SetEnvironmentVariableW(L"QUANDEL_SIM_DIR", folder_.c_str()));
  }

  void TearDown() override {
    SetEnvironmentVariableW(L"QUANDEL_SIM_DIR", nullptr);
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((folder_ + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
          DeleteFileW((folder_ + L"\\" + found.cFileName).c_str());
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    RemoveDirectoryW(folder_.c_str());
  }

  Started Start(const std::vector<std::wstring>& args) {
    Started started;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return started;
    started.output.reset(read_end);
    const UniqueHandle child_end(write_end);
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    const std::wstring exe = ExeFolder() + L"quandelsim.exe";
    std::wstring command_line = L"\"" + exe + L"\"";
    for (const auto& arg : args) command_line += L" \"" + arg + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION info{};
    // The child inherits this process's environment, QUANDEL_SIM_DIR included.
    if (testing_support::StartProcess(exe.c_str(), command_line, TRUE, CREATE_NO_WINDOW, nullptr, startup,
                                      info)) {
      CloseHandle(info.hThread);
      started.process.reset(info.hProcess);
    }
    return started;
  }

  // Reads the output until the pipe breaks, which is once every handle the child had
  // on it is closed; only then is the child really gone, its files released.
  Finished Wait(Started& started) {
    Finished finished;
    if (!started.process) {
      ADD_FAILURE() << "quandelsim.exe did not start";
      return finished;
    }
    const ULONGLONG deadline = GetTickCount64() + kProcessTimeoutMs;
    for (;;) {
      DWORD available = 0;
      if (!PeekNamedPipe(started.output.get(), nullptr, 0, nullptr, &available, nullptr)) break;
      if (available > 0) {
        std::string chunk(available, '\0');
        DWORD got = 0;
        if (!ReadFile(started.output.get(), chunk.data(), available, &got, nullptr)) break;
        finished.output.append(chunk, 0, got);
      } else if (GetTickCount64() > deadline) {
        TerminateProcess(started.process.get(), 1);
        ADD_FAILURE() << "quandelsim.exe did not finish in time";
        return finished;
      } else {
        Sleep(5);
      }
    }
    if (WaitForSingleObject(started.process.get(), kProcessTimeoutMs) != WAIT_OBJECT_0) {
      TerminateProcess(started.process.get(), 1);
      ADD_FAILURE() << "quandelsim.exe closed its output but did not end";
      return finished;
    }
    if (!GetExitCodeProcess(started.process.get(), &finished.exit_code)) {
      ADD_FAILURE() << "quandelsim.exe ended but gave no exit code: error " << GetLastError();
    }
    return finished;
  }

  Finished Control(const std::vector<std::wstring>& args) {
    Started started = Start(args);
    return Wait(started);
  }

  void ControlOk(const std::vector<std::wstring>& args) {
    const Finished run = Control(args);
    ASSERT_EQ(run.exit_code, 0u) << "quandelsim " << Join(args) << "said:\n" << run.output;
  }

  // Sets up state directly, as the control program would, without a process start.
  void Seed(const std::function<void(Tablet&)>& change) {
    const auto result = simtablet::win::UseState(change);
    ASSERT_TRUE(result.ok) << Narrow(result.error);
  }

  CalibrationBlock Read(std::int32_t block) {
    CalibrationBlock buffer{};
    EXPECT_TRUE(device_.ReadBuffer(block, buffer.data(), 64, 0)) << "reading " << block;
    return buffer;
  }

  std::wstring StatePath() const { return simtablet::win::StatePath(folder_); }

  std::wstring folder_;
  device::QuandelDevice device_{testing_support::QuandelBesideTest()};
};

template <typename Function>
Function Export(const char* name) {
  return winapi::ProcAs<Function>(GetModuleHandleW(L"Quandel.dll"), name);
}

using RawRead = std::uint32_t(__stdcall*)(std::int32_t, std::uint8_t*, std::int32_t, std::int32_t);
using RawWrite = std::uint32_t(__stdcall*)(std::int32_t, const std::uint8_t*, std::int32_t, std::int32_t);
using RawErase = std::uint32_t(__stdcall*)(std::int32_t, std::int32_t);

TEST_F(SimTabletTest, ExportsThePlainNamesOnly) {
  const HMODULE library = GetModuleHandleW(L"Quandel.dll");
  ASSERT_NE(library, nullptr) << "Quandel.dll is not loaded through the import";
  for (const char* name : {"DetectDevice", "ReadBuffer", "WriteBuffer", "EraseBlock"}) {
    EXPECT_NE(GetProcAddress(library, name), nullptr) << name << " is not exported by that name";
  }
  for (const char* name : {"ReadBuffer@16", "_ReadBuffer@16", "DetectDevice@4"}) {
    EXPECT_EQ(GetProcAddress(library, name), nullptr) << name << " is exported decorated";
  }
}

TEST_F(SimTabletTest, AFirstCallFindsAPluggedTabletWithTheFactoryRecord) {
  EXPECT_EQ(device_.DetectDevice(), 1);
  for (const std::int32_t number : {8191, 8190, 8189}) {
    EXPECT_EQ(Read(number), kFactoryRecord) << "copy " << number;
  }
}

TEST_F(SimTabletTest, WrittenDataOutlivesAReplugAndIsWhatTheNextProcessFinds) {
  ASSERT_TRUE(device_.EraseBlock(0, 31));
  const CalibrationBlock written = Pattern(0x21);
  ASSERT_TRUE(device_.WriteBuffer(8191, written.data(), 64, 0));

  ControlOk({L"unplug"});
  EXPECT_EQ(device_.DetectDevice(), 0);
  CalibrationBlock untouched{};
  EXPECT_FALSE(device_.ReadBuffer(8191, untouched.data(), 64, 0));
  EXPECT_EQ(untouched, CalibrationBlock{}) << "a read while unplugged wrote the buffer";

  ControlOk({L"plug"});
  EXPECT_EQ(device_.DetectDevice(), 1);
  EXPECT_EQ(Read(8191), written);
  CalibrationBlock erased;
  erased.fill(0xFF);
  EXPECT_EQ(Read(8190), erased) << "the erase did not last";

  const Finished show = Control({L"show"});
  ASSERT_EQ(show.exit_code, 0u) << show.output;
  EXPECT_NE(show.output.find("8191 (checksum bad):\n21 28 2F 36 3D 44 4B 52 "), std::string::npos)
      << "show did not find the written copy in:\n"
      << show.output;
}

TEST_F(SimTabletTest, HighByteAnswersReadAsFalseThroughTheImport) {
  const auto read = Export<RawRead>("ReadBuffer");
  const auto write = Export<RawWrite>("WriteBuffer");
  const auto erase = Export<RawErase>("EraseBlock");
  ASSERT_TRUE(read && write && erase);
  CalibrationBlock buffer = kFactoryRecord;
  const struct {
    Call call;
    std::function<std::uint32_t()> raw;
    std::function<bool()> imported;
  } cases[] = {
      {Call::Read, [&] { return read(8191, buffer.data(), 64, 0); },
       [&] { return device_.ReadBuffer(8191, buffer.data(), 64, 0); }},
      {Call::Write, [&] { return write(8191, buffer.data(), 64, 0); },
       [&] { return device_.WriteBuffer(8191, buffer.data(), 64, 0); }},
      {Call::Erase, [&] { return erase(0, 31); }, [&] { return device_.EraseBlock(0, 31); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "call " << int(c.call));
    Seed([&](Tablet& tablet) {
      tablet.ClearFaults();
      tablet.AddFault({c.call, Effect::HighByte, Scope::Always, 0});
    });
    EXPECT_EQ(c.raw(), 0x00000100u) << "the library must answer a whole register";
    EXPECT_FALSE(c.imported()) << "the import judged more than the low byte";
  }
  Seed([](Tablet& tablet) { tablet.ClearFaults(); });
  EXPECT_EQ(read(8191, buffer.data(), 64, 0), 1u) << "a normal true must be 1";
  EXPECT_EQ(Read(8190), kFactoryRecord) << "a high-byte answer changed the flash";
}

TEST_F(SimTabletTest, ANextFaultExpiresAcrossCalls) {
  Seed([](Tablet& tablet) {
    tablet.AddFault({Call::Read, Effect::Fail, Scope::Next, 2});
    tablet.AddFault({Call::Write, Effect::LoseWrite, Scope::Next, 1});
  });
  CalibrationBlock buffer{};
  EXPECT_FALSE(device_.ReadBuffer(8191, buffer.data(), 64, 0));
  EXPECT_FALSE(device_.ReadBuffer(8190, buffer.data(), 64, 0));
  EXPECT_EQ(Read(8191), kFactoryRecord) << "the third read should succeed";

  ASSERT_TRUE(device_.EraseBlock(0, 31));
  const CalibrationBlock data = Pattern(5);
  EXPECT_TRUE(device_.WriteBuffer(8189, data.data(), 64, 0));
  EXPECT_NE(Read(8189), data) << "a lost write was stored";
  EXPECT_TRUE(device_.WriteBuffer(8189, data.data(), 64, 0));
  EXPECT_EQ(Read(8189), data) << "the write after the lost one was not stored";
}

TEST_F(SimTabletTest, ControlCommandsChangeWhatTheLibraryAnswers) {
  const struct {
    std::vector<std::wstring> args;
    std::function<void()> check;
  } cases[] = {
      {{L"detect", L"-1"}, [&] { EXPECT_EQ(device_.DetectDevice(), -1); }},
      {{L"detect", L"2"}, [&] { EXPECT_EQ(device_.DetectDevice(), 2); }},
      {{L"load", L"blank"},
       [&] {
         CalibrationBlock blank;
         blank.fill(0xFF);
         EXPECT_EQ(Read(8190), blank);
       }},
      {{L"load", L"bad-checksum", L"8189"},
       [&] {
         EXPECT_EQ(Read(8189), FactoryRecordEndingIn(0x39, 0x07));
         EXPECT_EQ(Read(8191), kFactoryRecord);
       }},
      {{L"load", L"disagree"},
       [&] {
         CalibrationBlock other = FactoryRecordEndingIn(0x39, 0xF9);
         other[3] = 0x02;
         EXPECT_EQ(Read(8190), other);
       }},
      {{L"fail", L"read", L"--block", L"8190"},
       [&] {
         CalibrationBlock buffer{};
         EXPECT_FALSE(device_.ReadBuffer(8190, buffer.data(), 64, 0));
         EXPECT_FALSE(device_.ReadBuffer(8190, buffer.data(), 64, 0));
         EXPECT_EQ(Read(8191), kFactoryRecord);
       }},
      {{L"fail", L"erase", L"--next", L"1"},
       [&] {
         EXPECT_FALSE(device_.EraseBlock(0, 31));
         EXPECT_TRUE(device_.EraseBlock(0, 31));
       }},
      {{L"lose-write"},
       [&] {
         const CalibrationBlock other = Pattern(9);
         ASSERT_TRUE(device_.EraseBlock(0, 31));
         EXPECT_TRUE(device_.WriteBuffer(8191, other.data(), 64, 0));
         EXPECT_NE(Read(8191), other);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Join(c.args));
    ASSERT_TRUE(simtablet::win::ReplaceState(Tablet()).ok);
    ControlOk(c.args);
    c.check();
  }
}

TEST_F(SimTabletTest, ClearUndoesFaultsButNotTheFlash) {
  Seed([](Tablet& tablet) {
    tablet.SetDetectAnswer(0);
    tablet.AddFault({Call::Read, Effect::Fail, Scope::Always, 0});
    tablet.SetBlock(8191, Pattern(1));
  });
  ControlOk({L"clear"});
  EXPECT_EQ(device_.DetectDevice(), 1);
  EXPECT_EQ(Read(8191), Pattern(1));
}

TEST_F(SimTabletTest, OwnRecordLoadsFromANonAsciiPathAndAWrongSizeChangesNothing) {
  const CalibrationBlock own = Pattern(0x30);
  const std::wstring good = folder_ + L"\\r\u00E9glage \u6821\u6B63.bin";
  const std::wstring short_file = folder_ + L"\\\u043A\u043E\u0440\u043E\u0442\u043A\u0438\u0439.bin";
  ASSERT_TRUE(WriteWholeFile(good, {own.begin(), own.end()}));
  ASSERT_TRUE(WriteWholeFile(short_file, {own.begin(), own.end() - 1}));

  ControlOk({L"load", good});
  for (const std::int32_t number : {8191, 8190, 8189}) EXPECT_EQ(Read(number), own) << "copy " << number;

  const std::vector<std::uint8_t> before = ReadWholeFile(StatePath());
  const Finished refused = Control({L"load", short_file});
  EXPECT_EQ(refused.exit_code, 1u) << refused.output;
  EXPECT_NE(refused.output.find("63 bytes"), std::string::npos) << refused.output;
  EXPECT_EQ(ReadWholeFile(StatePath()), before);
}

TEST_F(SimTabletTest, BadCommandsChangeNothingAndExitWithUsage) {
  Seed([](Tablet& tablet) { tablet.AddFault({Call::Write, Effect::Fail, Scope::Next, 4}); });
  const std::vector<std::uint8_t> before = ReadWholeFile(StatePath());
  ASSERT_FALSE(before.empty());
  const std::vector<std::wstring> cases[] = {
      {},
      {L"frobnicate"},
      {L"fail", L"read", L"--next", L"0"},
      {L"load", L"bad-checksum", L"8188"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(Join(args));
    const Finished run = Control(args);
    EXPECT_EQ(run.exit_code, 2u);
    EXPECT_NE(run.output.find("usage: quandelsim"), std::string::npos) << run.output;
    EXPECT_EQ(ReadWholeFile(StatePath()), before) << "a refused command changed the state";
  }
}

TEST_F(SimTabletTest, DamagedStateAnswersNothingUntilReset) {
  ASSERT_TRUE(WriteWholeFile(StatePath(), {'Q', 'S', 'I', 'M', 'S', 'T', 'A', 'T', 1, 0}));
  EXPECT_EQ(device_.DetectDevice(), 0);
  CalibrationBlock buffer{};
  EXPECT_FALSE(device_.ReadBuffer(8191, buffer.data(), 64, 0));

  const Finished show = Control({L"show"});
  EXPECT_EQ(show.exit_code, 1u);
  EXPECT_NE(show.output.find("reset-state"), std::string::npos) << show.output;

  ControlOk({L"reset-state"});
  EXPECT_EQ(device_.DetectDevice(), 1);
  EXPECT_EQ(Read(8191), kFactoryRecord);
}

// Threads of this process and control programs change the state at once. With the
// lock no change is lost; with the atomic replace no call meets a half-written file.
// A high-byte answer tells a counted fault (0x100) from a call that failed (0).
TEST_F(SimTabletTest, ConcurrentCallersLoseNoChange) {
  constexpr int kThreads = 4;
  constexpr int kCallsPerThread = 50;
  constexpr int kProcesses = 3;
  const auto erase = Export<RawErase>("EraseBlock");
  ASSERT_NE(erase, nullptr);
  Seed([](Tablet& tablet) {
    tablet.AddFault({Call::Erase, Effect::HighByte, Scope::Next, kThreads * kCallsPerThread});
  });

  std::vector<Started> processes;
  for (int i = 0; i < kProcesses; ++i) processes.push_back(Start({L"fail", L"read", L"--next", L"1"}));
  std::vector<std::thread> threads;
  std::atomic<int> wrong_answers{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kCallsPerThread; ++i) {
        if (erase(0, 31) != 0x00000100u) ++wrong_answers;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (auto& process : processes) {
    const Finished run = Wait(process);
    EXPECT_EQ(run.exit_code, 0u) << run.output;
  }

  EXPECT_EQ(wrong_answers.load(), 0) << "calls that did not get their counted fault";
  EXPECT_EQ(erase(0, 31), 1u) << "erase faults left over: some counts were lost";
  CalibrationBlock buffer{};
  for (int i = 0; i < kProcesses; ++i)
    EXPECT_FALSE(device_.ReadBuffer(8191, buffer.data(), 64, 0)) << "read " << i;
  EXPECT_TRUE(device_.ReadBuffer(8191, buffer.data(), 64, 0)) << "more read faults than control programs";
}

// The tool must hand DetectDevice its main window; the stand-in keeps the last handle
// it was given and show prints it, as the line other tests look for.
TEST_F(SimTabletTest, ShowNamesTheWindowTheLastDetectDeviceWasGiven) {
  const auto window_line = [&] {
    const Finished show = Control({L"show"});
    EXPECT_EQ(show.exit_code, 0u) << show.output;
    const std::size_t start = show.output.find("\nwindow: ");
    if (start == std::string::npos) return "no window line in:\n" + show.output;
    return show.output.substr(start + 1, show.output.find('\n', start + 1) - start - 1);
  };
  EXPECT_EQ(window_line(), "window: none") << "before any DetectDevice call";

  const struct {
    std::uintptr_t handle;
    bool plugged;
    const char* line;
  } cases[] = {
      {0x1A2B3C, true, "window: 0x1a2b3c"},
      {0x20, false, "window: 0x20"},  // unplugged, the call still reached the library
      {0, true, "window: 0x0"},
      {0x7FFE0F00, true, "window: 0x7ffe0f00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Seed([&](Tablet& tablet) { tablet.SetPlugged(c.plugged); });
    device_.SetWindow(reinterpret_cast<HWND>(c.handle));
    EXPECT_EQ(device_.DetectDevice(), c.plugged ? 1 : 0);
    EXPECT_EQ(window_line(), c.line);
  }
}

// Every spelling of the state folder must meet at one lock, or two callers would
// each load, change and save the state, and one change would be lost.
TEST_F(SimTabletTest, EverySpellingOfTheFolderTakesTheSameLock) {
  std::wstring expected;
  ASSERT_TRUE(simtablet::win::LockName(folder_, expected).ok);
  EXPECT_EQ(expected.rfind(L"Local\\", 0), 0u) << Narrow(expected);
  EXPECT_EQ(expected.find(L'\\', 6), std::wstring::npos) << "a backslash past the prefix: " << Narrow(expected);
  std::wstring upper = folder_;
  for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
  const std::wstring leaf = folder_.substr(folder_.find_last_of(L'\\') + 1);
  const std::wstring spellings[] = {folder_ + L"\\", upper, folder_ + L"\\..\\" + leaf, folder_ + L"\\."};
  for (const std::wstring& spelling : spellings) {
    SCOPED_TRACE(Narrow(spelling));
    std::wstring name;
    const auto result = simtablet::win::LockName(spelling, name);
    ASSERT_TRUE(result.ok) << Narrow(result.error);
    EXPECT_EQ(Narrow(name), Narrow(expected));
  }
  wchar_t temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, temp);
  std::wstring other;
  ASSERT_TRUE(simtablet::win::LockName(temp, other).ok);
  EXPECT_NE(Narrow(other), Narrow(expected)) << "another folder got the same lock";
}

// A virus scanner or a test may hold state.bin open, sharing delete as such readers
// do. The next change must still be saved, and the reader keeps the bytes it opened.
TEST_F(SimTabletTest, AnOutsideReaderDoesNotMakeAChangeFail) {
  const struct {
    const char* name;
    DWORD share;
  } readers[] = {
      {"read and delete", FILE_SHARE_READ | FILE_SHARE_DELETE},
      {"read, write and delete", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
  };
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.name);
    ASSERT_TRUE(simtablet::win::ReplaceState(Tablet()).ok);
    const std::vector<std::uint8_t> before = ReadWholeFile(StatePath());
    ASSERT_FALSE(before.empty());
    const UniqueHandle open = winapi::Own(CreateFileW(StatePath().c_str(), GENERIC_READ, reader.share, nullptr,
                                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(open) << "error " << GetLastError();

    EXPECT_TRUE(device_.EraseBlock(0, 31)) << "the library's change failed";
    ControlOk({L"unplug"});
    EXPECT_EQ(device_.DetectDevice(), 0) << "the control program's change was not saved";
    ControlOk({L"plug"});
    CalibrationBlock erased;
    erased.fill(0xFF);
    EXPECT_EQ(Read(8191), erased) << "the erase was not saved";

    std::vector<std::uint8_t> seen(before.size() + 1);
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(open.get(), seen.data(), static_cast<DWORD>(seen.size()), &got, nullptr));
    seen.resize(got);
    EXPECT_EQ(seen, before) << "the reader did not keep the state it opened";
  }
}

// A holder that dies without letting go abandons the lock; the next caller takes it
// over and finds the state whole. A thread that ends holding it abandons it the same
// way a killed process does.
TEST_F(SimTabletTest, AnAbandonedLockIsTakenOver) {
  ControlOk({L"detect", L"7"});
  std::wstring name;
  ASSERT_TRUE(simtablet::win::LockName(folder_, name).ok);
  UniqueHandle mutex;
  DWORD taken = WAIT_FAILED;
  std::thread holder([&] {
    mutex = winapi::Own(CreateMutexExW(nullptr, name.c_str(), 0, SYNCHRONIZE | MUTEX_MODIFY_STATE));
    if (mutex) taken = WaitForSingleObject(mutex.get(), INFINITE);
  });
  holder.join();
  ASSERT_EQ(taken, WAIT_OBJECT_0) << "the holder did not get the lock, error " << GetLastError();

  EXPECT_EQ(device_.DetectDevice(), 7) << "the library did not take over the abandoned lock";
  ControlOk({L"unplug"});
  EXPECT_EQ(device_.DetectDevice(), 0);
}

// The tool runs elevated and waits for the lock as long as it takes, so a process of
// lower integrity must not be able to open the lock and hold it: only this user may
// open it, and the label keeps out anything below medium integrity.
TEST_F(SimTabletTest, OnlyThisUserAtMediumIntegrityOrAboveCanOpenTheLock) {
  std::wstring name;
  ASSERT_TRUE(simtablet::win::LockName(folder_, name).ok);
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  std::vector<std::uint8_t> user(256);
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &size));
  CloseHandle(token);
  const PSID user_sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;

  std::vector<std::string> seen;  // one line per ACE: kind, mask, trustee
  Seed([&](Tablet&) {
    // The lock is held here, so its mutex exists.
    const UniqueHandle mutex = winapi::Own(OpenMutexW(READ_CONTROL, FALSE, name.c_str()));
    ASSERT_TRUE(mutex) << "error " << GetLastError();
    PACL dacl = nullptr;
    PACL sacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(
        GetSecurityInfo(mutex.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION,
                        nullptr, nullptr, &dacl, &sacl, &descriptor),
        static_cast<DWORD>(ERROR_SUCCESS));
    for (const PACL acl : {dacl, sacl}) {
      for (DWORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
        void* ace = nullptr;
        GetAce(acl, i, &ace);
        const auto* header = static_cast<ACE_HEADER*>(ace);
        // Allowed and label ACEs share one layout: header, mask, SID.
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        const PSID trustee = const_cast<DWORD*>(&allowed->SidStart);
        wchar_t* text = nullptr;
        ConvertSidToStringSidW(trustee, &text);
        std::string line = header->AceType == ACCESS_ALLOWED_ACE_TYPE           ? "allow "
                           : header->AceType == SYSTEM_MANDATORY_LABEL_ACE_TYPE ? "label "
                                                                                : "other ";
        line += std::to_string(allowed->Mask) + " ";
        line += EqualSid(trustee, user_sid) ? std::string("this user") : Narrow(text ? text : L"?");
        LocalFree(text);
        seen.push_back(line);
      }
    }
    LocalFree(descriptor);
  });
  // SYNCHRONIZE | READ_CONTROL | MUTEX_MODIFY_STATE for this user alone; no read, write
  // or execute up (7) for medium integrity (S-1-16-8192).
  EXPECT_EQ(seen, (std::vector<std::string>{"allow 1179649 this user", "label 7 S-1-16-8192"}));
}

// The library runs inside the elevated tool, and the state folder is the user's to
// write. A link planted where the library writes its new state must not be followed:
// the save must neither write into the file it leads to nor leave its own temporary
// file behind.
TEST_F(SimTabletTest, ALinkPlantedInTheStateFolderIsNotWrittenThrough) {
  ASSERT_TRUE(simtablet::win::ReplaceState(Tablet()).ok);
  // The state itself is a link to a file elsewhere that holds the same bytes: every save
  // goes to state.bin, and must replace the link, not write into the file behind it.
  const std::wstring state = folder_ + L"\\state.bin";
  const std::wstring victim = folder_ + L"\\victim.bin";
  const std::vector<std::uint8_t> saved = ReadWholeFile(state);
  ASSERT_FALSE(saved.empty());
  ASSERT_TRUE(WriteWholeFile(victim, saved));
  ASSERT_TRUE(DeleteFileW(state.c_str())) << GetLastError();
  ASSERT_TRUE(CreateHardLinkW(state.c_str(), victim.c_str(), nullptr)) << GetLastError();

  EXPECT_TRUE(device_.EraseBlock(0, 31)) << "the change was not saved";
  ControlOk({L"unplug"});

  EXPECT_EQ(ReadWholeFile(victim), saved) << "written through a link";
  EXPECT_NE(ReadWholeFile(state), saved) << "the changes were not saved to state.bin";
  EXPECT_EQ(device_.DetectDevice(), 0) << "the control program's change was not saved";
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((folder_ + L"\\*.tmp*").c_str(), &found);
  EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "a temporary file was left: " << Narrow(found.cFileName);
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
}

// ---- Driven by a recording ----

std::vector<std::uint8_t> Sample(const wchar_t* name) {
  return ReadWholeFile(ExeFolder() + L"recordings\\" + name);
}

std::vector<std::uint8_t> Replaced(std::vector<std::uint8_t> bytes, const std::string& from,
                                   const std::string& to) {
  std::string text(bytes.begin(), bytes.end());
  const std::size_t at = text.find(from);
  if (at == std::string::npos) return {};
  text.replace(at, from.size(), to);
  return {text.begin(), text.end()};
}

// The record "load bad-checksum" leaves in 8191, as the sample read it.
CalibrationBlock BadChecksumRecord() { return FactoryRecordEndingIn(0x39, 0x07); }

TEST_F(SimTabletTest, AReplayOfADamagedOrLaterRecordingIsRefusedAndNothingIsReplayed) {
  const std::vector<std::uint8_t> sample = Sample(L"bad-tablet-reset-replug.jsonl");
  ASSERT_GT(sample.size(), 100u) << "the sample recording must be beside the test";
  Seed([](Tablet& tablet) { tablet.SetDetectAnswer(7); });
  const std::vector<std::uint8_t> before = ReadWholeFile(StatePath());
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* reason;
  } cases[] = {
      {"damaged", Replaced(sample, "\"block\":8190", "\"block\":\"8190\""),
       "line 8: \"block\" is not a whole number"},
      {"a line missing", Replaced(sample, "{\"n\":5,", "{\"n\":6,"),
       "line 6: it is call 6 where call 5 comes next"},
      {"of a later format version", Replaced(sample, "\"version\":1,", "\"version\":3,"),
       "line 1: it was written in format version 3, and this build reads version 2 at most"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring file = folder_ + L"\\recording.jsonl";
    ASSERT_TRUE(WriteWholeFile(file, c.bytes));
    for (const std::vector<std::wstring>& args : {std::vector<std::wstring>{L"replay", file},
                                                  std::vector<std::wstring>{L"replay", file, L"--as-tablet"}}) {
      const Finished refused = Control(args);
      EXPECT_EQ(refused.exit_code, 1u) << refused.output;
      EXPECT_NE(refused.output.find("cannot replay"), std::string::npos) << refused.output;
      EXPECT_NE(refused.output.find(c.reason), std::string::npos) << refused.output;
      EXPECT_NE(refused.output.find("nothing is replayed"), std::string::npos) << refused.output;
      EXPECT_EQ(ReadWholeFile(StatePath()), before) << "the tablet changed";
      const Finished check = Control({L"replay-check"});
      EXPECT_EQ(check.exit_code, 1u);
      EXPECT_NE(check.output.find("no strict replay is set"), std::string::npos) << check.output;
    }
  }
  EXPECT_EQ(device_.DetectDevice(), 7) << "the tablet still answers";

  // Cut off in its last line, as a full disk leaves it: replayed as far as it goes.
  const std::wstring file = folder_ + L"\\recording.jsonl";
  ASSERT_TRUE(WriteWholeFile(file, {sample.begin(), sample.end() - 40}));
  const Finished cut = Control({L"replay", file});
  EXPECT_EQ(cut.exit_code, 0u) << cut.output;
  EXPECT_NE(cut.output.find("The recording is cut short: line 15 is cut off"), std::string::npos) << cut.output;
  ControlOk({L"replay", L"off"});
}

TEST_F(SimTabletTest, AStrictReplayAnswersAsRecordedAndNamesTheFirstCallThatDiffers) {
  const std::wstring file = folder_ + L"\\recording.jsonl";
  ASSERT_TRUE(WriteWholeFile(file, Sample(L"bad-tablet-reset-replug.jsonl")));
  ControlOk({L"replay", file});
  device::QuandelDevice tool(testing_support::QuandelBesideTest(), reinterpret_cast<HWND>(0x10010));
  // The tablet is plugged in, but the recording began with none.
  EXPECT_EQ(tool.DetectDevice(), 0);
  EXPECT_EQ(tool.DetectDevice(), 1);
  CalibrationBlock buffer{};
  EXPECT_TRUE(tool.ReadBuffer(8191, buffer.data(), 64, 0));
  EXPECT_EQ(buffer, BadChecksumRecord()) << "the bytes recorded";
  const Finished midway = Control({L"replay-check"});
  EXPECT_EQ(midway.exit_code, 1u);
  EXPECT_NE(
      midway.output.find("stopped after 3 of 14 calls; the next expected is call 4, DetectDevice(a window)"),
      std::string::npos)
      << midway.output;

  EXPECT_FALSE(tool.EraseBlock(0, 30)) << "a call that differs answers as no tablet";
  EXPECT_EQ(tool.DetectDevice(), 0) << "and so does every call after it";
  const Finished check = Control({L"replay-check"});
  EXPECT_EQ(check.exit_code, 1u);
  EXPECT_NE(
      check.output.find("diverged at call 4 of 14: expected DetectDevice(a window), made EraseBlock(0, 30)"),
      std::string::npos)
      << check.output;
  const Finished show = Control({L"show"});
  EXPECT_NE(show.output.find("Replay: strict, untimed, 3 of 14 calls made; diverged at call 4"),
            std::string::npos)
      << show.output;

  ControlOk({L"replay", L"off"});
  EXPECT_EQ(tool.DetectDevice(), 1) << "the simulated tablet answers again";
}

// --timed: each answer waits as long as the recorded call took inside the maker's
// library, measured from here around the call.
TEST_F(SimTabletTest, ATimedReplayWaitsAsLongAsTheRecordedCall) {
  recording::Recording timed;
  for (const std::uint64_t took_us : {std::uint64_t{0}, std::uint64_t{400000}, std::uint64_t{50000}}) {
    recording::Call read = recording::TransferCall(recording::Function::ReadBuffer, 8191,
                                                   testing_support::kFactoryRecord.data(), 64, 0);
    read.result = 1;
    read.took_us = took_us;
    timed.calls.push_back(read);
  }
  const std::string text = recording::RecordingText(timed);
  const std::wstring file = folder_ + L"\\timed.jsonl";
  ASSERT_TRUE(WriteWholeFile(file, {text.begin(), text.end()}));
  ControlOk({L"replay", file, L"--timed"});
  std::uint8_t buffer[64];
  for (const recording::Call& call : timed.calls) {
    SCOPED_TRACE("recorded " + std::to_string(call.took_us) + " us");
    LARGE_INTEGER frequency{}, before{}, after{};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&before);
    EXPECT_EQ(device::CallReadBuffer(testing_support::QuandelBesideTest(), 8191, buffer, 64, 0), 1u);
    QueryPerformanceCounter(&after);
    const double waited_us =
        static_cast<double>(after.QuadPart - before.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart);
    // At least the recorded time (Sleep rounds up to the millisecond); not far beyond it,
    // the stand-in's own work being a file read and a save.
    EXPECT_GE(waited_us, static_cast<double>(call.took_us)) << "waited " << waited_us << " us";
    EXPECT_LT(waited_us, static_cast<double>(call.took_us) + 250000) << "waited " << waited_us << " us";
  }
  EXPECT_EQ(Control({L"replay-check"}).exit_code, 0u);
}

TEST_F(SimTabletTest, AStrictReplayTellsAWriteOfOtherBytesAndACallPastTheEnd) {
  const std::wstring file = folder_ + L"\\recording.jsonl";
  ASSERT_TRUE(WriteWholeFile(file, Sample(L"odd-library-answers.jsonl")));
  ControlOk({L"replay", file, L"--timed"});
  device::QuandelDevice tool(testing_support::QuandelBesideTest(), reinterpret_cast<HWND>(0x10010));
  EXPECT_EQ(tool.DetectDevice(), -1);
  CalibrationBlock buffer{};
  EXPECT_FALSE(tool.ReadBuffer(8191, buffer.data(), 64, 0));
  EXPECT_EQ(tool.DetectDevice(), -1);
  // 0x00000100: false by its low byte, through the tool's own judging.
  EXPECT_EQ(device::CallEraseBlock(testing_support::QuandelBesideTest(), 0, 31), 0x00000100u);
  EXPECT_EQ(tool.DetectDevice(), -1);
  EXPECT_TRUE(tool.EraseBlock(0, 31));
  CalibrationBlock other = kFactoryRecord;
  other[4] = 0x00;
  EXPECT_FALSE(tool.WriteBuffer(8191, other.data(), 64, 0));
  const Finished check = Control({L"replay-check"});
  EXPECT_EQ(check.exit_code, 1u);
  EXPECT_NE(check.output.find(
                "diverged at call 7 of 14: expected WriteBuffer(8191, a buffer, 64, 0) giving 06 0E 1D 01 FF"),
            std::string::npos)
      << check.output;
  EXPECT_NE(check.output.find("made WriteBuffer(8191, a buffer, 64, 0) giving 06 0E 1D 01 00 FF"),
            std::string::npos)
      << check.output;

  // The whole recording, then one call more.
  ControlOk({L"replay", file});
  const std::vector<std::uint8_t> odd = Sample(L"odd-library-answers.jsonl");
  const recording::ParsedRecording parsed = recording::ParseRecording(std::string(odd.begin(), odd.end()));
  ASSERT_TRUE(parsed.recording) << parsed.error;
  const device::QuandelEntryPoints entries = testing_support::QuandelBesideTest();
  for (const recording::Call& call : parsed.recording->calls) {
    CalibrationBlock bytes{};
    std::copy(call.bytes.begin(), call.bytes.end(), bytes.begin());
    switch (call.function) {
      case recording::Function::DetectDevice:
        EXPECT_EQ(device::CallDetectDevice(entries, reinterpret_cast<HWND>(0x10010)),
                  static_cast<std::int32_t>(call.result));
        break;
      case recording::Function::ReadBuffer:
        EXPECT_EQ(device::CallReadBuffer(entries, call.block, buffer.data(), 64, 0), call.result);
        EXPECT_EQ(buffer, bytes);
        break;
      case recording::Function::WriteBuffer:
        EXPECT_EQ(device::CallWriteBuffer(entries, call.block, bytes.data(), 64, 0), call.result);
        break;
      case recording::Function::EraseBlock:
        EXPECT_EQ(device::CallEraseBlock(entries, call.first, call.last), call.result);
        break;
    }
  }
  const Finished whole = Control({L"replay-check"});
  EXPECT_EQ(whole.exit_code, 0u) << whole.output;
  EXPECT_NE(whole.output.find("all 14 calls of the recording were made as recorded"), std::string::npos)
      << whole.output;
  EXPECT_EQ(tool.DetectDevice(), 0);
  const Finished past = Control({L"replay-check"});
  EXPECT_EQ(past.exit_code, 1u);
  EXPECT_NE(past.output.find("diverged at call 15: expected none, the recording ends after 14 calls; made "
                             "DetectDevice(a window)"),
            std::string::npos)
      << past.output;
}

TEST_F(SimTabletTest, AsATabletARecordingSeedsTheSimulatedTablet) {
  const struct {
    const wchar_t* sample;
    std::vector<std::string> shown;
  } cases[] = {
      {L"bad-tablet-reset-replug.jsonl",
       {"Tablet: plugged in\nDetectDevice answers: 1\n", "Faults: none\n", "8191 (checksum bad):\n",
        "8190 (checksum ok):\n", "8189 (checksum ok):\n"}},
      {L"odd-library-answers.jsonl",
       {"DetectDevice answers: -1 (detect fault)\n", "  fail read --next 1\n  hibyte erase --next 1\n",
        "8191 (checksum ok):\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.sample));
    ControlOk({L"reset-state"});
    const std::wstring file = folder_ + L"\\recording.jsonl";
    ASSERT_TRUE(WriteWholeFile(file, Sample(c.sample)));
    ControlOk({L"replay", file, L"--as-tablet"});
    const Finished show = Control({L"show"});
    for (const std::string& part : c.shown)
      EXPECT_NE(show.output.find(part), std::string::npos) << part << "\nin:\n" << show.output;
    EXPECT_EQ(show.output.find("Replay:"), std::string::npos) << "a seeded tablet is no replay";
  }
  // The seeded faults behave as the stand-in's own: the read fails once, then works.
  CalibrationBlock buffer{};
  EXPECT_FALSE(device_.ReadBuffer(8191, buffer.data(), 64, 0));
  EXPECT_EQ(Read(8191), kFactoryRecord);
}

}  // namespace
