// The recording Quandel.dll as the tool meets it: loaded by full path from a folder of
// its own, with the maker's library beside it, or something else, or nothing.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "device/QuandelDevice.h"
#include "device/QuandelLibrary.h"
#include "recording/Recording.h"
#include "tests/support/FactoryRecord.h"
#include "tests/support/WinTestSupport.h"

namespace {

using testing_support::ExeFolder;
using testing_support::FilesMatching;
using testing_support::ReadFileBytes;
using winapi::ToUtf8;

constexpr bool k64 = sizeof(void*) == 8;
const HWND kWindow = reinterpret_cast<HWND>(0x10010);

void WriteBytes(const std::wstring& path, const std::string& bytes) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << ToUtf8(path);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

// The headers of a DLL for the other bitness, which is all the loader's check reads.
std::string OtherBitnessDll() {
  std::string image(512, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  image[0x3C] = 0x40;
  image.replace(0x40, 4, std::string("PE\0\0", 4));
  const std::uint16_t machine = k64 ? 0x014C : 0x8664;
  const std::uint16_t magic = k64 ? 0x10B : 0x20B;
  image[0x44] = static_cast<char>(machine & 0xFF);
  image[0x45] = static_cast<char>(machine >> 8);
  image[0x40 + 22 + 1] = 0x20;  // IMAGE_FILE_DLL
  image[0x40 + 24] = static_cast<char>(magic & 0xFF);
  image[0x40 + 25] = static_cast<char>(magic >> 8);
  return image;
}

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = testing_support::FreshFolderForThisTest(L"recorder") + L"app\\";
    CreateDirectoryW(folder_.c_str(), nullptr);
    ASSERT_TRUE(
        CopyFileW((ExeFolder() + L"recorder\\Quandel.dll").c_str(), (folder_ + L"Quandel.dll").c_str(), FALSE));
  }

  void TearDown() override {
    Unload();
    std::error_code ignored;
    std::filesystem::remove_all(winapi::FolderOf(folder_.substr(0, folder_.size() - 1)), ignored);
  }

  void PutMaker(const std::wstring& from) {
    ASSERT_TRUE(CopyFileW(from.c_str(), (folder_ + L"Quandel.maker.dll").c_str(), FALSE)) << ToUtf8(from);
  }

  // As the tool loads its Quandel.dll.
  void Load() {
    const device::QuandelLibrary library = device::LoadQuandelLibrary(folder_);
    ASSERT_TRUE(library.ok()) << library.error;
    entries_ = library.entries;
    ASSERT_TRUE(GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(entries_.DetectDevice)), &module_));
  }

  // The recording is closed when the recorder goes, as at the tool's end.
  void Unload() {
    if (module_ != nullptr) FreeLibrary(module_);
    module_ = nullptr;
  }

  recording::Recording TheRecording(const std::wstring& expected_name = {}) {
    const std::vector<std::wstring> found = FilesMatching(folder_, L"QuandelSession-*.jsonl");
    EXPECT_EQ(found.size(), 1u);
    if (found.empty()) return {};
    if (!expected_name.empty()) EXPECT_EQ(found[0], expected_name);
    const recording::ParsedRecording parsed = recording::ParseRecording(ReadFileBytes(folder_ + found.back()));
    EXPECT_TRUE(parsed.recording) << parsed.error;
    return parsed.recording.value_or(recording::Recording{});
  }

  // The size of the recording being written, read through its attributes alone, which
  // the recorder's open handle does not lock; -1 when there is none.
  LONGLONG SizeOfRecording() const {
    for (const std::wstring& name : FilesMatching(folder_, L"QuandelSession-* (2).jsonl")) {
      const HANDLE file = CreateFileW((folder_ + name).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
      if (file == INVALID_HANDLE_VALUE) return -1;
      LARGE_INTEGER size{};
      const BOOL got = GetFileSizeEx(file, &size);
      CloseHandle(file);
      return got ? size.QuadPart : -1;
    }
    return -1;
  }

  std::wstring folder_;
  device::QuandelEntryPoints entries_;
  HMODULE module_ = nullptr;
};

TEST_F(RecorderTest, WithTheMakersLibraryEachCallIsPassedOnAndRecorded) {
  PutMaker(ExeFolder() + L"Quandel.dll");
  // Files and a link planted under the names the recording may take this minute.
  const std::wstring victim = folder_ + L"victim.txt";
  WriteBytes(victim, "keep me");
  SYSTEMTIME now;
  GetLocalTime(&now);
  FILETIME at;
  SystemTimeToFileTime(&now, &at);
  std::vector<std::wstring> planted;
  for (int second = 0; second < 20; ++second) {
    ULARGE_INTEGER t{{at.dwLowDateTime, at.dwHighDateTime}};
    t.QuadPart += static_cast<ULONGLONG>(second) * 10000000;
    const FILETIME shifted{t.LowPart, t.HighPart};
    SYSTEMTIME s;
    FileTimeToSystemTime(&shifted, &s);
    wchar_t name[64];
    swprintf(name, 64, L"QuandelSession-%04u%02u%02u%02u%02u%02u.jsonl", s.wYear, s.wMonth, s.wDay, s.wHour,
             s.wMinute, s.wSecond);
    planted.push_back(name);
    if (second % 2 == 0) {
      ASSERT_TRUE(CreateHardLinkW((folder_ + name).c_str(), victim.c_str(), nullptr)) << GetLastError();
    } else {
      WriteBytes(folder_ + name, "planted");
    }
  }

  Load();
  EXPECT_EQ(device::CallDetectDevice(entries_, kWindow), 1);
  // Each line is in the file once its call has returned, while the tool still runs.
  std::vector<LONGLONG> sizes{SizeOfRecording()};
  std::uint8_t buffer[64];
  EXPECT_EQ(device::CallReadBuffer(entries_, 8191, buffer, 64, 0), 1u);
  sizes.push_back(SizeOfRecording());
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 64),
            std::vector<std::uint8_t>(testing_support::kFactoryRecord.begin(),
                                      testing_support::kFactoryRecord.end()));
  EXPECT_EQ(device::CallEraseBlock(entries_, 0, 32), 0u)
      << "the stand-in refuses it, and says so through the recorder";
  sizes.push_back(SizeOfRecording());
  EXPECT_EQ(device::CallDetectDevice(entries_, nullptr), 1);
  sizes.push_back(SizeOfRecording());
  Unload();

  for (std::size_t i = 0; i < planted.size(); ++i) {
    EXPECT_EQ(ReadFileBytes(folder_ + planted[i]), i % 2 == 0 ? "keep me" : "planted") << ToUtf8(planted[i]);
  }
  EXPECT_EQ(ReadFileBytes(victim), "keep me");
  std::vector<std::wstring> taken;
  for (const std::wstring& name : FilesMatching(folder_, L"QuandelSession-*.jsonl")) {
    if (name.find(L" (") != std::wstring::npos) taken.push_back(name);
  }
  ASSERT_EQ(taken.size(), 1u) << "a new file under the next free name";
  EXPECT_EQ(taken[0].substr(taken[0].size() - 10), L" (2).jsonl");
  EXPECT_TRUE(FilesMatching(folder_, L"*.tmp").empty());

  const std::string whole = ReadFileBytes(folder_ + taken[0]);
  // Each call has two lines, what it was given and what it answered, and the last line
  // comes when the library is let go.
  std::vector<LONGLONG> answer_ends;
  std::size_t lines = 0;
  for (std::size_t at = whole.find('\n', whole.find('\n') + 1); at != std::string::npos;
       at = whole.find('\n', at + 1)) {
    EXPECT_EQ(whole[at - 1], '\r') << "CR LF ends each line, as Notepad wants";
    if (++lines % 2 == 0) answer_ends.push_back(static_cast<LONGLONG>(at + 1));
  }
  EXPECT_EQ(lines, 9u);
  EXPECT_EQ(sizes, answer_ends) << "the file's size after each call against where each call's answer ends";
  const recording::ParsedRecording parsed = recording::ParseRecording(whole);
  ASSERT_TRUE(parsed.recording) << parsed.error;
  const recording::Recording& recording = *parsed.recording;
  EXPECT_EQ(recording.cut, "") << "a whole session, closed when the library was let go";
  EXPECT_EQ(recording.header.library_error, "");
  EXPECT_EQ(recording.header.bitness, k64 ? 64 : 32);
  ASSERT_EQ(recording.calls.size(), 4u);
  EXPECT_EQ(recording::Describe(recording.calls[0]), "DetectDevice(a window)");
  EXPECT_EQ(recording.calls[1].bytes, std::vector<std::uint8_t>(buffer, buffer + 64));
  EXPECT_EQ(recording::Describe(recording.calls[2]), "EraseBlock(0, 32)");
  EXPECT_EQ(recording.calls[2].result, 0u);
  EXPECT_EQ(recording::Describe(recording.calls[3]), "DetectDevice(null)");
  // The handle is never written down as a value.
  const std::string text = ReadFileBytes(folder_ + taken[0]);
  EXPECT_EQ(text.find("10010"), std::string::npos);
  EXPECT_EQ(text.find("65552"), std::string::npos);
  EXPECT_EQ(text.find(ToUtf8(folder_)), std::string::npos) << "no folder is named";
}

// Whatever stands in the maker's place, or nothing: every call answers as an absent
// tablet would, touches no buffer, and the recording says why.
TEST_F(RecorderTest, WithoutAUsableMakersLibraryEveryCallAnswersAsNoTabletAndTheRecordingSaysWhy) {
  const std::wstring elsewhere = winapi::FolderOf(folder_.substr(0, folder_.size() - 1)) + L"elsewhere\\";
  CreateDirectoryW(elsewhere.c_str(), nullptr);
  ASSERT_TRUE(
      CopyFileW((ExeFolder() + L"Quandel.dll").c_str(), (elsewhere + L"Quandel.maker.dll").c_str(), FALSE));
  const struct {
    const char* name;
    std::function<void()> put;
    std::string reason;
  } cases[] = {
      // The advice is for the recorder's folder, not the tool's.
      {"missing, though in the working folder and on PATH", [] {},
       "was not found. Orvane Tool loads it only from its own folder, here:\n\nQuandel.maker.dll\n\nCopy the "
       "maker's Quandel.dll into the tool's folder as Quandel.maker.dll, beside the recorder's Quandel.dll, "
       "and "
       "start the tool again."},
      {"of the other bitness", [&] { WriteBytes(folder_ + L"Quandel.maker.dll", OtherBitnessDll()); },
       std::string(k64 ? "is a 32-bit (x86) library" : "is a 64-bit (x64) library") +
           ", but this Orvane.exe is " + "the " + (k64 ? "64-bit (x64)" : "32-bit (x86)") +
           " build. Install the " + (k64 ? "x86" : "x64") +
           " package of Orvane Tool and the recorder from its recorder zip, which match this library."},
      {"not a library", [&] { WriteBytes(folder_ + L"Quandel.maker.dll", "not a library\r\n"); },
       "Copy the tablet maker's Quandel.dll there again, as Quandel.maker.dll."},
      {"a copy of the recorder", [&] { PutMaker(ExeFolder() + L"recorder\\Quandel.dll"); },
       "Quandel.maker.dll is a copy of this recorder, not the tablet maker's library"},
  };
  wchar_t old_folder[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, old_folder);
  std::wstring old_path(32768, L'\0');
  old_path.resize(GetEnvironmentVariableW(L"PATH", old_path.data(), static_cast<DWORD>(old_path.size())));
  SetCurrentDirectoryW(elsewhere.c_str());
  SetEnvironmentVariableW(L"PATH", (elsewhere + L";" + old_path).c_str());
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case in a folder of its own, so that each is a recorder loaded afresh.
    folder_ = winapi::FolderOf(folder_.substr(0, folder_.size() - 1)) + L"case" + std::to_wstring(++n) + L"\\";
    CreateDirectoryW(folder_.c_str(), nullptr);
    ASSERT_TRUE(
        CopyFileW((ExeFolder() + L"recorder\\Quandel.dll").c_str(), (folder_ + L"Quandel.dll").c_str(), FALSE));
    c.put();
    Load();
    std::uint8_t buffer[64];
    std::fill(buffer, buffer + 64, 0x5A);
    EXPECT_EQ(device::CallDetectDevice(entries_, kWindow), 0);
    EXPECT_EQ(device::CallReadBuffer(entries_, 8191, buffer, 64, 0), 0u);
    EXPECT_EQ(device::CallWriteBuffer(entries_, 8191, buffer, 64, 0), 0u);
    EXPECT_EQ(device::CallEraseBlock(entries_, 0, 31), 0u);
    EXPECT_EQ(std::count(buffer, buffer + 64, 0x5A), 64) << "the buffer is left alone";
    Unload();
    const recording::Recording recording = TheRecording();
    EXPECT_NE(recording.header.library_error.find(c.reason), std::string::npos)
        << recording.header.library_error;
    EXPECT_EQ(recording.header.library_error.find(ToUtf8(folder_)), std::string::npos)
        << "no folder is named: " << recording.header.library_error;
    ASSERT_EQ(recording.calls.size(), 4u);
    for (const recording::Call& call : recording.calls) EXPECT_EQ(call.result, 0u) << recording::Describe(call);
  }
  SetCurrentDirectoryW(old_folder);
  SetEnvironmentVariableW(L"PATH", old_path.c_str());
  EXPECT_EQ(GetModuleHandleW((elsewhere + L"Quandel.maker.dll").c_str()), nullptr)
      << "the maker's library is taken from the recorder's folder only";
}

}  // namespace

// The sessions a recording is asked for: the maker's library crashes the tool inside a
// call, or never returns and the tool is ended from outside. The recording names the
// call, and a strict replay says where the recording ends.
TEST_F(RecorderTest, ACallThatCrashesOrHangsTheToolIsNamedInTheRecording) {
  const struct {
    const char* name;
    const wchar_t* misbehave;
    const char* cut;
    std::size_t calls;
  } cases[] = {
      {"a fault inside a read", L"fault-in-read", ", ReadBuffer(8190, a buffer, 64, 0), never returned", 3},
      {"a detect that never returns", L"hang-in-detect", "call 1, DetectDevice(a window), never returned", 1},
  };
  ASSERT_TRUE(CopyFileW((ExeFolder() + L"Orvane.exe").c_str(), (folder_ + L"Orvane.exe").c_str(), FALSE));
  PutMaker(ExeFolder() + L"recorder-tests\\QuandelMisbehaving.dll");
  const std::wstring state = folder_ + L"tablet";
  CreateDirectoryW(state.c_str(), nullptr);
  SetEnvironmentVariableW(L"QUANDEL_SIM_DIR", state.c_str());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::wstring& name : FilesMatching(folder_, L"QuandelSession-*.jsonl"))
      DeleteFileW((folder_ + name).c_str());
    SetEnvironmentVariableW(L"QUANDEL_MISBEHAVE", c.misbehave);
    // The tool looks for a tablet once a second; a hang is ended from outside after 8 s.
    const testing_support::CapturedRun tool =
        testing_support::RunAndCapture(L"\"" + folder_ + L"Orvane.exe\"", 8000);
    SetEnvironmentVariableW(L"QUANDEL_MISBEHAVE", nullptr);
    EXPECT_NE(tool.exit_code, 0) << tool.output;
    const recording::Recording recording = TheRecording();
    ASSERT_EQ(recording.calls.size(), c.calls) << recording.cut;
    EXPECT_NE(recording.cut.find(c.cut), std::string::npos) << recording.cut;
    EXPECT_EQ(recording.cut.rfind("call " + std::to_string(c.calls) + ", ", 0), 0u) << recording.cut;
    EXPECT_FALSE(recording.calls.back().returned);

    const std::wstring file = folder_ + FilesMatching(folder_, L"QuandelSession-*.jsonl").front();
    const testing_support::CapturedRun replay = testing_support::RunTabletControl(L"replay \"" + file + L"\"");
    EXPECT_EQ(replay.exit_code, 0) << replay.output;
    EXPECT_NE(replay.output.find("The recording is cut short: " + recording.cut), std::string::npos)
        << replay.output;
    const testing_support::CapturedRun check = testing_support::RunTabletControl(L"replay-check");
    EXPECT_EQ(check.exit_code, 1) << "a recording cut short never passes for a whole session: " << check.output;
    EXPECT_EQ(testing_support::RunTabletControl(L"replay off").exit_code, 0);
  }
  SetEnvironmentVariableW(L"QUANDEL_SIM_DIR", nullptr);
}

// Reads 8191 through the library as the tool would, `times` times: what the tool sees.
std::vector<std::string> ReadsThrough(const device::QuandelEntryPoints& entries, int times) {
  std::vector<std::string> seen;
  for (int i = 0; i < times; ++i) {
    std::uint8_t buffer[64] = {};
    const std::uint32_t result = device::CallReadBuffer(entries, 8191, buffer, 64, 0);
    seen.push_back(std::to_string(result) + " " + std::string(buffer, buffer + 64));
  }
  return seen;
}

// Run by disk-faults.sh, which mounts the disks and names them in the environment: the
// recorder in the folder app/ of one, with the stand-in as the maker's library, and the
// stand-in alone beside this program, for what the tool sees without the recorder.
class RecorderOnAFaultyDisk : public ::testing::Test {
 protected:
  void LoadFrom(const wchar_t* variable) {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(variable, path, MAX_PATH);
    ASSERT_TRUE(length > 0 && length < MAX_PATH) << "run by disk-faults.sh";
    folder_ = std::wstring(path, length) + L"app\\";
    const std::wstring state = testing_support::FreshFolderForThisTest(L"recorder-disk");
    SetEnvironmentVariableW(L"QUANDEL_SIM_DIR", state.c_str());
    const device::QuandelLibrary recorder = device::LoadQuandelLibrary(folder_);
    ASSERT_TRUE(recorder.ok()) << recorder.error;
    const device::QuandelLibrary stand_in = device::LoadQuandelLibrary(ExeFolder());
    ASSERT_TRUE(stand_in.ok()) << stand_in.error;
    recorder_ = recorder.entries;
    stand_in_ = stand_in.entries;
  }
  void TearDown() override { SetEnvironmentVariableW(L"QUANDEL_SIM_DIR", nullptr); }

  std::wstring folder_;
  device::QuandelEntryPoints recorder_;
  device::QuandelEntryPoints stand_in_;
};

// A full disk or a pulled stick stops the recording, never the calls: the tool sees what
// it sees without the recorder, and the recording keeps every whole line.
TEST_F(RecorderOnAFaultyDisk, ADiskThatFillsStopsTheRecordingAndTheCallsGoOn) {
  ASSERT_NO_FATAL_FAILURE(LoadFrom(L"ORVANE_FREE_DISK"));
  const std::wstring& folder = folder_;
  EXPECT_EQ(device::CallDetectDevice(recorder_, kWindow), 1);
  EXPECT_EQ(ReadsThrough(recorder_, 3), ReadsThrough(stand_in_, 3));

  // The rest of the disk taken, to its last byte.
  const std::wstring filler = folder + L"..\\filler";
  const HANDLE file = CreateFileW(filler.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::vector<char> chunk(65536, 'x');
  for (std::size_t size = chunk.size(); size > 0;) {
    DWORD written = 0;
    if (!WriteFile(file, chunk.data(), static_cast<DWORD>(size), &written, nullptr) || written < size)
      size /= 2;
  }
  CloseHandle(file);
  EXPECT_EQ(ReadsThrough(recorder_, 40), ReadsThrough(stand_in_, 40))
      << "the tool sees the same, with and without the recorder, on a full disk";
  FreeLibrary(GetModuleHandleW((folder + L"Quandel.dll").c_str()));
  DeleteFileW(filler.c_str());

  const std::vector<std::wstring> found = FilesMatching(folder, L"QuandelSession-*.jsonl");
  ASSERT_EQ(found.size(), 1u);
  const std::wstring path = folder + found[0];
  const recording::ParsedRecording parsed = recording::ParseRecording(ReadFileBytes(path));
  ASSERT_TRUE(parsed.recording) << "a recording cut short is read, not refused: " << parsed.error;
  const recording::Recording& recording = *parsed.recording;
  EXPECT_NE(recording.cut, "") << "the cut is named";
  printf("note: after %zu calls, the recording reads: %s\n", recording.calls.size(), recording.cut.c_str());
  EXPECT_GE(recording.calls.size(), 4u) << recording.cut;
  EXPECT_LT(recording.calls.size(), 44u) << "the disk was full: " << recording.cut;

  // Its whole calls replay strictly, and the check then names the cut.
  const std::size_t whole =
      static_cast<std::size_t>(std::count_if(recording.calls.begin(), recording.calls.end(),
                                             [](const recording::Call& call) { return call.returned; }));
  ASSERT_EQ(testing_support::RunTabletControl(L"replay \"" + path + L"\"").exit_code, 0);
  EXPECT_EQ(device::CallDetectDevice(stand_in_, kWindow), 1);
  ReadsThrough(stand_in_, static_cast<int>(whole) - 1);
  const testing_support::CapturedRun check = testing_support::RunTabletControl(L"replay-check");
  EXPECT_EQ(check.exit_code, 1);
  EXPECT_NE(check.output.find("all " + std::to_string(whole) +
                              " calls that returned were made as recorded, and "
                              "the recording is cut short there: " +
                              recording.cut),
            std::string::npos)
      << check.output;
}

TEST_F(RecorderOnAFaultyDisk, OnAReadOnlyDiskNothingIsRecordedAndTheCallsGoOn) {
  ASSERT_NO_FATAL_FAILURE(LoadFrom(L"ORVANE_READONLY_DISK"));
  const std::wstring& folder = folder_;
  EXPECT_EQ(device::CallDetectDevice(recorder_, kWindow), 1);
  EXPECT_EQ(ReadsThrough(recorder_, 5), ReadsThrough(stand_in_, 5));
  EXPECT_TRUE(FilesMatching(folder, L"QuandelSession-*").empty());
  EXPECT_TRUE(FilesMatching(folder, L"*.tmp").empty());
}

// The recorder's own calls of FlushFileBuffers, counted: its import of it is pointed
// here, so a recording that stopped putting its lines on the disk is seen.
LONG g_flushes = 0;
BOOL WINAPI CountedFlush(HANDLE file) {
  InterlockedIncrement(&g_flushes);
  return FlushFileBuffers(file);
}

// Points `module`'s import of `function` from `dll` at `replacement`.
bool RedirectImport(HMODULE module, const char* dll, const char* function, void* replacement) {
  auto* const base = reinterpret_cast<BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       entry->Name != 0; ++entry) {
    if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), dll) != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* named = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (strcmp(reinterpret_cast<const char*>(named->Name), function) != 0) continue;
      DWORD was = 0;
      if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &was)) return false;
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, was, &was);
      return true;
    }
  }
  return false;
}

TEST_F(RecorderTest, EachLineIsFlushedToTheDiskAsItIsWritten) {
  PutMaker(ExeFolder() + L"Quandel.dll");
  Load();
  ASSERT_TRUE(
      RedirectImport(module_, "kernel32.dll", "FlushFileBuffers", reinterpret_cast<void*>(&CountedFlush)))
      << "the recorder imports FlushFileBuffers from kernel32.dll";
  std::uint8_t buffer[64];
  const std::function<void()> calls[] = {
      [&] { device::CallDetectDevice(entries_, kWindow); },
      [&] { device::CallReadBuffer(entries_, 8191, buffer, 64, 0); },
      [&] { device::CallEraseBlock(entries_, 0, 31); },
  };
  for (const auto& call : calls) {
    const LONG before = g_flushes;
    call();
    // The first call also makes the file, which is flushed before it takes its name.
    EXPECT_GE(g_flushes - before, 2) << "what the call was given, then what it answered";
  }
  const LONG before = g_flushes;
  device::CallDetectDevice(entries_, kWindow);
  EXPECT_EQ(g_flushes - before, 2);
}

// A read made on a thread of its own.
struct CalledBack {
  device::QuandelEntryPoints entries;
  std::uint32_t result = 0;
  static DWORD WINAPI Run(void* argument) {
    auto* read = static_cast<CalledBack*>(argument);
    std::uint8_t buffer[64];
    read->result = device::CallReadBuffer(read->entries, 8191, buffer, 64, 0);
    return 0;
  }
};

// A maker's library that calls back into the tool, which calls it again, on the same
// thread: the recorder's lock lets the inner call through, as it goes without the
// recorder, and records it inside the outer one.
TEST_F(RecorderTest, ALibraryThatCallsBackInOnTheSameThreadGoesOn) {
  PutMaker(ExeFolder() + L"recorder-tests\\QuandelMisbehaving.dll");
  Load();
  SetEnvironmentVariableW(L"QUANDEL_MISBEHAVE", L"call-back-in-read");
  // On a thread of its own, so that a deadlock fails the case rather than the suite.
  CalledBack read{entries_};
  const HANDLE thread = CreateThread(nullptr, 0, &CalledBack::Run, &read, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  const DWORD waited = WaitForSingleObject(thread, 10000);
  SetEnvironmentVariableW(L"QUANDEL_MISBEHAVE", nullptr);
  ASSERT_EQ(waited, WAIT_OBJECT_0) << "the call back in never returned: the recorder's lock held it";
  CloseHandle(thread);
  EXPECT_EQ(read.result, 1u);
  Unload();
  const recording::Recording recording = TheRecording();
  ASSERT_EQ(recording.calls.size(), 2u);
  EXPECT_EQ(recording::Describe(recording.calls[0]), "ReadBuffer(8191, a buffer, 64, 0)");
  EXPECT_EQ(recording::Describe(recording.calls[1]), "DetectDevice(null)");
  EXPECT_TRUE(recording.calls[0].returned);
  EXPECT_EQ(recording.calls[0].result, 1u);
  EXPECT_EQ(recording.cut, "");
}
