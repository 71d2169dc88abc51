// The built Orvane.exe beside the simulated tablet, driven from outside in real time.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/WindowDriver.h"
#include "tests/support/WinTestSupport.h"

namespace e2e {
namespace {

using testing_support::ExeFolder;
using testing_support::ReadFileBytes;

constexpr DWORD kStepTimeoutMs = 15000;

const std::wstring kSearching = L"Searching Device...";
const std::wstring kNoDevice = L"No Device found!";
const std::wstring kFound = L"Tablet found on usb!";
const std::wstring kDataOk = L" Tablet data is ok\r Reset end.";
const std::wstring kDataBad = L"Tablet data is incorrect!\rPlease Press \"Reset Tablet\" button.";
const std::wstring kResetting = L" Reseting ... ";
const std::wstring kResetDone = L"Reset Tablet success!\rPlease unplug usb cable, and plugin again.";

std::vector<std::wstring> SplitCrLf(const std::wstring& text) {
  std::vector<std::wstring> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(L"\r\n", start);
    if (end == std::wstring::npos) {
      if (start < text.size()) lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
}

// Each test gets its own copy of the program, so its reports land in a folder of their
// own, and its own simulated tablet.
class OrvaneSession : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    root_ = std::wstring(temp) + L"orvane-e2e-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            FromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name()) + L"\\";
    app_ = root_ + L"app\\";
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);  // what an earlier run left behind
    CreateDirectoryW(root_.c_str(), nullptr);
    CreateDirectoryW(app_.c_str(), nullptr);
    for (const wchar_t* file : {L"Orvane.exe", L"Quandel.dll"}) {
      ASSERT_TRUE(CopyFileW((ExeFolder() + file).c_str(), (app_ + file).c_str(), FALSE))
          << ToUtf8(file) << " must be built beside this test";
    }
    SetEnvironmentVariableW(L"QUANDEL_SIM_DIR", (root_ + L"tablet").c_str());
    Tablet(L"reset-state");
  }

  void TearDown() override {
    if (process_.hProcess) {
      if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
        if (window_.form) PostMessageW(window_.form, WM_CLOSE, 0, 0);
        if (WaitForSingleObject(process_.hProcess, 10000) == WAIT_TIMEOUT) {
          TerminateProcess(process_.hProcess, 1);
        }
      }
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // Runs the simulated tablet's control program and expects it to succeed.
  void Tablet(const std::wstring& arguments) {
    ASSERT_EQ(testing_support::RunTabletControl(arguments), 0) << "quandelsim " << ToUtf8(arguments);
  }

  void Start() {
    std::wstring command = L"\"" + app_ + L"Orvane.exe\"";
    started_ = GetTickCount64();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, app_.c_str(),
                               &startup, &process_))
        << GetLastError();
    window_ = FindMainWindow(process_.dwProcessId, kStepTimeoutMs);
    ASSERT_NE(window_.form, nullptr) << "no window titled \"Orvane Tool\"";
    ASSERT_NE(window_.status, nullptr);
    ASSERT_NE(window_.button, nullptr);
    ASSERT_NE(window_.memo, nullptr);
  }

  // Waits for the status text; a timeout reports what the label said instead.
  void ExpectStatus(const std::wstring& expected, DWORD timeout_ms = kStepTimeoutMs) {
    std::wstring seen;
    const bool reached = WaitUntil(
        [&] {
          seen = Text(window_.status);
          return seen == expected;
        },
        timeout_ms);
    EXPECT_TRUE(reached) << "status: expected \"" << ToUtf8(expected) << "\", got \"" << ToUtf8(seen) << "\"";
  }

  void ExpectReadingWithDots() {
    std::wstring seen;
    const bool reached = WaitUntil(
        [&] {
          seen = Text(window_.status);
          return seen.rfind(L" Reading .", 0) == 0;
        },
        kStepTimeoutMs);
    EXPECT_TRUE(reached) << "expected \" Reading \" with dots, got \"" << ToUtf8(seen) << "\"";
    EXPECT_EQ(seen.find_first_not_of(L'.', 9), std::wstring::npos) << ToUtf8(seen);
  }

  void ExpectEnabled(bool button, bool memo) {
    EXPECT_EQ(IsWindowEnabled(window_.button) != FALSE, button) << "btnReset";
    EXPECT_EQ(IsWindowEnabled(window_.memo) != FALSE, memo) << "Memo1";
  }

  // After a good check: the log has the three dumps, the saved-file lines, and the
  // report holds exactly the log as it stood before those two lines.
  void ExpectGoodLogAndReport() {
    const std::vector<std::wstring> lines = SplitCrLf(Text(window_.memo));
    ASSERT_EQ(lines.size(), 20u) << ToUtf8(Text(window_.memo));
    EXPECT_EQ(lines[0], L"06 0E 1D 01 FF FF FF FF FF FF FF FF FF FF FF FF ");
    EXPECT_EQ(lines[4], L"8191 Block verify ok");
    EXPECT_EQ(lines[17], L"8189---------------------------");
    EXPECT_EQ(lines[18], L"Data Saved in file:");
    const std::vector<std::wstring> reports = testing_support::FilesMatching(app_, L"TabRead*.txt");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(lines[19], app_ + reports[0]);
    std::wstring expected;
    for (std::size_t i = 0; i < 18; ++i) expected += lines[i] + L"\r\n";
    EXPECT_EQ(ReadFileBytes(app_ + reports[0]), ToUtf8(expected));
  }

  std::wstring root_;
  std::wstring app_;
  PROCESS_INFORMATION process_{};
  ULONGLONG started_ = 0;
  MainWindow window_;
};

TEST_F(OrvaneSession, GoodTabletIsCheckedOnceAndReported) {
  Tablet(L"load default");
  Tablet(L"plug");
  Start();

  // The layout at 96 DPI, centred on the screen.
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  RECT client{};
  GetClientRect(window_.form, &client);
  EXPECT_EQ(client.right, MulDiv(647, dpi, 96));
  EXPECT_EQ(client.bottom, MulDiv(289, dpi, 96));
  RECT frame{};
  GetWindowRect(window_.form, &frame);
  EXPECT_LE(std::abs((frame.left + frame.right) - GetSystemMetrics(SM_CXSCREEN)), 1) << "centred across";
  EXPECT_LE(std::abs((frame.top + frame.bottom) - GetSystemMetrics(SM_CYSCREEN)), 1) << "centred down";

  ExpectStatus(kFound);
  ExpectEnabled(false, false);
  ExpectReadingWithDots();
  ExpectStatus(kDataOk);
  ExpectEnabled(false, true);
  ExpectGoodLogAndReport();
}

TEST_F(OrvaneSession, BadTabletIsResetAndPassesAfterReplug) {
  Tablet(L"load bad-checksum");
  Tablet(L"unplug");
  Start();
  // The first search tick comes a second after the window shows; only a slow start
  // may have let it pass before the first look.
  const std::wstring first = Text(window_.status);
  if (GetTickCount64() - started_ < 1000) EXPECT_EQ(first, kSearching);
  else EXPECT_TRUE(first == kSearching || first == kNoDevice) << ToUtf8(first);
  ExpectEnabled(false, false);
  ExpectStatus(kNoDevice);

  Tablet(L"plug");
  ExpectStatus(kFound);
  ExpectStatus(kDataBad);
  ExpectEnabled(true, true);
  const std::vector<std::wstring> bad_log = SplitCrLf(Text(window_.memo));
  ASSERT_EQ(bad_log.size(), 5u) << ToUtf8(Text(window_.memo));
  EXPECT_EQ(bad_log[4], L"8191 block error");
  EXPECT_TRUE(testing_support::FilesMatching(app_, L"TabRead*.txt").empty()) << "no report for bad data";

  Click(window_.button);
  ExpectStatus(kResetting);
  ExpectEnabled(false, true);
  ExpectStatus(kResetDone);
  ExpectEnabled(false, true);

  Tablet(L"unplug");
  ExpectStatus(kNoDevice);
  Tablet(L"plug");
  ExpectStatus(kFound);
  ExpectStatus(kDataOk);
  ExpectEnabled(false, true);
  ExpectGoodLogAndReport();
}

TEST_F(OrvaneSession, ClosingDuringACheckFinishesThePassThenExits) {
  Tablet(L"load default");
  Tablet(L"plug");
  Start();
  ExpectReadingWithDots();
  PostMessageW(window_.form, WM_CLOSE, 0, 0);
  ASSERT_EQ(WaitForSingleObject(process_.hProcess, kStepTimeoutMs), WAIT_OBJECT_0) << "the program ends";
  EXPECT_EQ(testing_support::FilesMatching(app_, L"TabRead*.txt").size(), 1u) << "the pass ran to its end and saved its report";
}

TEST(OrvaneExecutable, DeclaresVersionManifestAndIcon) {
  const std::wstring exe = ExeFolder() + L"Orvane.exe";
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 1));
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(507, 1));
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(0, 1));
  EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(507, 1));
  struct Translation {
    WORD language;
    WORD codepage;
  }* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                             &length));
  wchar_t key[64];
  for (const wchar_t* field : {L"FileDescription", L"FileVersion", L"ProductVersion"}) {
    swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language, translation->codepage, field);
    wchar_t* value = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), key, reinterpret_cast<void**>(&value), &length)) << ToUtf8(key);
    const std::wstring expected = std::wstring(field) == L"FileDescription" ? L"Orvane" : L"1.0.1.507";
    EXPECT_EQ(std::wstring(value), expected) << ToUtf8(field);
  }

  HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(manifest, nullptr) << "manifest resource 1";
  const char* text = static_cast<const char*>(LockResource(LoadResource(module, manifest)));
  const std::string xml(text, SizeofResource(module, manifest));
  EXPECT_NE(xml.find("level=\"requireAdministrator\""), std::string::npos) << xml;
  EXPECT_NE(FindResourceW(module, L"MAINICON", MAKEINTRESOURCEW(14)), nullptr) << "icon group MAINICON";
  FreeLibrary(module);
}

}  // namespace
}  // namespace e2e
