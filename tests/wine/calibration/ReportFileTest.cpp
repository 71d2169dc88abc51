// Saving reports beside the executable, on a real Windows file system (Wine). This
// program is built into a folder whose name is not ASCII.

#include "calibration/win/ReportFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/WinTestSupport.h"
#include "winapi/Utf8.h"

namespace calibration {
namespace {

using testing_support::FilesMatching;
using testing_support::ReadFileBytes;
using winapi::FromUtf8;
using winapi::ToUtf8;

std::wstring ExecutableFolder() { return winapi::ExecutableFolder().folder; }

// "TabRead" and the date, as the test itself spells it.
std::wstring DatePrefix(const SYSTEMTIME& t) {
  wchar_t text[32];
  swprintf(text, 32, L"TabRead%04u%02u%02u", t.wYear, t.wMonth, t.wDay);
  return text;
}

SYSTEMTIME On5March2024At(WORD hour, WORD minute, WORD second) {
  SYSTEMTIME t{};
  t.wYear = 2024;
  t.wMonth = 3;
  t.wDay = 5;
  t.wHour = hour;
  t.wMinute = minute;
  t.wSecond = second;
  return t;
}

// The runs of digits in a text, in order.
std::vector<std::wstring> DigitRuns(const std::wstring& text) {
  std::vector<std::wstring> runs;
  std::wstring run;
  for (const wchar_t c : text + L" ") {
    if (c >= L'0' && c <= L'9') {
      run += c;
    } else if (!run.empty()) {
      runs.push_back(run);
      run.clear();
    }
  }
  return runs;
}

void WriteBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(h);
}

// Each test works in a scratch folder of its own beside the executable.
class ReportFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = ExecutableFolder() + L"scratch-" +
              std::to_wstring(::testing::UnitTest::GetInstance()->random_seed()) + L"-" +
              FromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name()) + L"\\";
    CreateDirectoryW(folder_.c_str(), nullptr);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::wstring folder_;
};

const LogLines kLines = {"06 0E 1D 01 ", "8191 Block verify ok", "8191---------------------------"};
const std::string kContent = "06 0E 1D 01 \r\n8191 Block verify ok\r\n8191---------------------------\r\n";

TEST(ReportFile, ExecutableFolderKeepsItsNonAsciiName) {
  const std::wstring folder = ExecutableFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), L'\\');
  EXPECT_NE(folder.find(L"\u041E\u0442\u0447\u0451\u0442\u044B \u62A5\u544A"), std::wstring::npos)
      << ToUtf8(folder);
}

TEST(ReportFile, SaverWritesTheReportBesideTheExecutable) {
  SYSTEMTIME before;
  GetLocalTime(&before);
  ExecutableFolderReportSaver saver;
  const SaveResult result = saver.Save(kLines);
  SYSTEMTIME after;
  GetLocalTime(&after);
  ASSERT_TRUE(result.saved) << result.message;

  const std::wstring path = FromUtf8(result.path);
  const std::wstring folder = ExecutableFolder();
  ASSERT_EQ(path.compare(0, folder.size(), folder), 0) << result.path;
  const std::wstring name = path.substr(folder.size());
  // The save may straddle midnight.
  const std::wstring date = name.substr(0, 15);
  EXPECT_TRUE(date == DatePrefix(before) || date == DatePrefix(after)) << result.path;
  EXPECT_EQ(name.find(L':'), std::wstring::npos) << result.path;
  EXPECT_EQ(name.substr(name.size() - 4), L".txt");
  EXPECT_EQ(ReadFileBytes(path), kContent);
  EXPECT_TRUE(FilesMatching(folder, L"*.tmp").empty()) << "no temporary file is left behind";
  DeleteFileW(path.c_str());
}

TEST(ReportFile, NameUsesTheDateAndNoColon) {
  const SYSTEMTIME t = On5March2024At(21, 7, 5);
  const ReportName formatted = ReportFileNameFor(t);
  ASSERT_TRUE(formatted.ok()) << formatted.error;
  const std::wstring& name = formatted.name;
  ASSERT_GT(name.size(), std::wstring(L"TabRead20240305.txt").size()) << ToUtf8(name);
  EXPECT_EQ(name.substr(0, 15), L"TabRead20240305") << ToUtf8(name);
  EXPECT_EQ(name.substr(name.size() - 4), L".txt") << ToUtf8(name);
  EXPECT_EQ(name.find(L':'), std::wstring::npos) << ToUtf8(name);

  // Whatever the regional format, the time of day follows the date directly: the hour
  // on a 24- or 12-hour clock, then minutes and seconds of two digits each.
  const std::wstring time = name.substr(15, name.size() - 19);
  const std::vector<std::wstring> runs = DigitRuns(time);
  ASSERT_EQ(runs.size(), 3u) << ToUtf8(time);
  EXPECT_TRUE(runs[0] == L"21" || runs[0] == L"9" || runs[0] == L"09") << ToUtf8(time);
  EXPECT_EQ(runs[1], L"07") << ToUtf8(time);
  EXPECT_EQ(runs[2], L"05") << ToUtf8(time);
}

// A time format without seconds gives two checks in one minute the same name.
TEST_F(ReportFileTest, AnEarlierReportOfTheSameNameStaysAndEachNewOneTakesTheNextNumber) {
  const std::wstring path = folder_ + L"TabRead2024030509_07.txt";
  WriteBytes(path, "earlier report\r\n");

  const SaveResult second = SaveReportFile(path, kLines);
  ASSERT_TRUE(second.saved) << second.message;
  EXPECT_EQ(second.path, ToUtf8(folder_ + L"TabRead2024030509_07 (2).txt"));
  const SaveResult third = SaveReportFile(path, kLines);
  ASSERT_TRUE(third.saved) << third.message;
  EXPECT_EQ(third.path, ToUtf8(folder_ + L"TabRead2024030509_07 (3).txt"));

  EXPECT_EQ(ReadFileBytes(path), "earlier report\r\n");
  EXPECT_EQ(ReadFileBytes(FromUtf8(second.path)), kContent);
  EXPECT_EQ(ReadFileBytes(FromUtf8(third.path)), kContent);
  EXPECT_TRUE(FilesMatching(folder_, L"*.tmp").empty()) << "no temporary file is left behind";
}

// Whatever holds the name, a link, or a folder, stays as it was.
TEST_F(ReportFileTest, WhatHoldsTheReportNameIsNeitherWrittenThroughNorReplaced) {
  const std::wstring victim = folder_ + L"victim.txt";
  WriteBytes(victim, "keep me");
  const struct {
    const char* what;
    std::function<bool(const std::wstring&)> plant;
    const char* read_back;  // what reading the name gives afterwards
  } cases[] = {
      {"a hard link to another file",
       [&](const std::wstring& at) { return CreateHardLinkW(at.c_str(), victim.c_str(), nullptr) != FALSE; },
       "keep me"},
      {"a folder", [](const std::wstring& at) { return CreateDirectoryW(at.c_str(), nullptr) != FALSE; },
       "<missing>"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring name = L"TabRead2024030509_07_0" + std::to_wstring(++n);
    const std::wstring path = folder_ + name + L".txt";
    ASSERT_TRUE(c.plant(path)) << GetLastError();

    const SaveResult result = SaveReportFile(path, kLines);
    ASSERT_TRUE(result.saved) << result.message;
    EXPECT_EQ(result.path, ToUtf8(folder_ + name + L" (2).txt"));
    EXPECT_EQ(ReadFileBytes(FromUtf8(result.path)), kContent);
    EXPECT_EQ(ReadFileBytes(path), c.read_back);
    EXPECT_EQ(ReadFileBytes(victim), "keep me");
  }
  EXPECT_TRUE(FilesMatching(folder_, L"*.tmp").empty()) << "no temporary file is left behind";
}

// The user's own time format, as the tool meets it: "HH:mm" has no seconds.
TEST(ReportFile, TwoSavesInOneMinuteWithATimeFormatWithoutSecondsLeaveTwoReports) {
  wchar_t original[100] = {};
  ASSERT_GT(GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STIMEFORMAT, original, 100), 0);
  ASSERT_TRUE(SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STIMEFORMAT, L"HH:mm")) << GetLastError();
  struct Restore {
    const wchar_t* format;
    ~Restore() { SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STIMEFORMAT, format); }
  } restore{original};

  ExecutableFolderReportSaver saver;
  SaveResult first;
  SaveResult second;
  // Both saves must fall in one minute; a pair that straddles a minute is taken again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    first = saver.Save(kLines);
    second = saver.Save(kLines);
    if (!first.saved || !second.saved) break;
    if (second.path.find(" (2).txt") != std::string::npos) break;
    DeleteFileW(FromUtf8(first.path).c_str());
    DeleteFileW(FromUtf8(second.path).c_str());
  }
  ASSERT_TRUE(first.saved) << first.message;
  ASSERT_TRUE(second.saved) << second.message;
  const std::string stem = first.path.substr(0, first.path.size() - 4);
  EXPECT_EQ(second.path, stem + " (2).txt");
  EXPECT_EQ(ReadFileBytes(FromUtf8(first.path)), kContent);
  EXPECT_EQ(ReadFileBytes(FromUtf8(second.path)), kContent);
  DeleteFileW(FromUtf8(first.path).c_str());
  DeleteFileW(FromUtf8(second.path).c_str());
}

TEST_F(ReportFileTest, FailedSaveNamesThePathAndReasonAndLeavesNothing) {
  const std::wstring path = folder_ + L"TabRead2024030509_07_05.txt";
  const auto nowhere = [this](int attempt) {
    return folder_ + L"no such folder\\" + std::to_wstring(attempt) + L".tmp";
  };

  const SaveResult result = SaveReportFile(path, kLines, nowhere);
  EXPECT_FALSE(result.saved);
  EXPECT_EQ(result.path, ToUtf8(path));
  const std::string expected_start = "Cannot create file \"" + ToUtf8(path) + "\". ";
  EXPECT_EQ(result.message.compare(0, expected_start.size(), expected_start), 0) << result.message;
  EXPECT_GT(result.message.size(), expected_start.size()) << "the system's reason follows";
  EXPECT_TRUE(FilesMatching(folder_, L"*").empty()) << "nothing is left in the folder";
}

TEST_F(ReportFileTest, EveryTemporaryNameTakenIsTheReasonGiven) {
  const std::wstring path = folder_ + L"TabRead2024030509_07_05.txt";
  const auto taken = [this](int attempt) {
    return folder_ + L"taken-" + std::to_wstring(attempt % 3) + L".tmp";
  };
  for (int i = 0; i < 3; ++i) WriteBytes(taken(i), "someone else's");

  const SaveResult result = SaveReportFile(path, kLines, taken);
  EXPECT_FALSE(result.saved);
  EXPECT_NE(result.message.find("names tried are all taken"), std::string::npos) << result.message;
  EXPECT_EQ(ReadFileBytes(path), "<missing>");
  EXPECT_EQ(ReadFileBytes(taken(0)), "someone else's");
}

TEST(ReportFile, AnUnknownProgramFolderFailsTheSaveInsteadOfUsingTheWorkingFolder) {
  wchar_t working[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, working);
  const std::wstring working_folder = std::wstring(working) + L"\\";
  const std::size_t reports_before = FilesMatching(working_folder, L"TabRead*.txt").size();
  const SYSTEMTIME t = On5March2024At(9, 7, 5);

  const SaveResult result = SaveReportIn({{}, ERROR_BAD_PATHNAME}, t, kLines);
  EXPECT_FALSE(result.saved);
  EXPECT_NE(result.message.find("The folder of the program cannot be found: "), std::string::npos)
      << result.message;
  EXPECT_EQ(result.message.find("The operation completed successfully"), std::string::npos);
  EXPECT_EQ(FilesMatching(working_folder, L"TabRead*.txt").size(), reports_before)
      << "nothing is written into the working folder";
}

// Without the time of day there is no report name: falling back to the date alone
// would let every later report that day replace the last.
TEST_F(ReportFileTest, ATimeThatCannotBeFormattedFailsTheSave) {
  const SYSTEMTIME no_such_time = On5March2024At(25, 7, 5);  // refused by GetTimeFormatEx

  const SaveResult result = SaveReportIn({folder_, ERROR_SUCCESS}, no_such_time, kLines);
  EXPECT_FALSE(result.saved);
  const std::string expected_start =
      "Cannot name the report in \"" + ToUtf8(folder_) + "\": the time of day cannot be formatted. ";
  EXPECT_EQ(result.message.compare(0, expected_start.size(), expected_start), 0) << result.message;
  EXPECT_GT(result.message.size(), expected_start.size()) << "the system's reason follows";
  EXPECT_EQ(result.message.find("completed successfully"), std::string::npos) << result.message;
  EXPECT_TRUE(FilesMatching(folder_, L"TabRead*").empty()) << "no report was written";
}

TEST(ReportFile, OnlyAbsoluteExecutablePathsGiveAFolder) {
  const struct {
    const wchar_t* path;
    bool absolute;
  } cases[] = {
      {L"C:\\Tools\\Orvane.exe", true}, {L"\\\\server\\share\\Orvane.exe", true},
      {L"\\\\?\\C:\\Orvane.exe", true}, {L"Orvane.exe", false},
      {L"Tools\\Orvane.exe", false},    {L"C:Orvane.exe", false},
      {L"\\Tools\\Orvane.exe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.path));
    EXPECT_EQ(winapi::IsAbsolutePath(c.path), c.absolute);
  }
  const winapi::FolderResult own = winapi::ExecutableFolder();
  ASSERT_TRUE(own.ok()) << own.error;
  EXPECT_TRUE(winapi::IsAbsolutePath(own.folder)) << ToUtf8(own.folder);
}

TEST_F(ReportFileTest, AFailedSaveLeavesAnEarlierReportOfTheSameNameWhole) {
  const std::wstring path = folder_ + L"TabRead2024030509_07_05.txt";
  WriteBytes(path, "earlier report\r\n");
  const auto nowhere = [this](int attempt) {
    return folder_ + L"no such folder\\" + std::to_wstring(attempt) + L".tmp";
  };

  const SaveResult result = SaveReportFile(path, kLines, nowhere);
  EXPECT_FALSE(result.saved);
  EXPECT_EQ(ReadFileBytes(path), "earlier report\r\n");
}

// A full disk and a read-only one, mounted for this program by disk-faults.sh, each
// holding an earlier report. Without them (no right to mount) the cases say so and
// are skipped, except under CI, where they fail.
class ReportFileOnAFaultyDisk : public ::testing::TestWithParam<const char*> {};

TEST_P(ReportFileOnAFaultyDisk, FailsWithTheReasonLeavingTheEarlierReportAndNoTemporary) {
  const char* folder_variable = GetParam();
  const char* folder_text = std::getenv(folder_variable);
  if (folder_text == nullptr) {
    // CI must run every case; elsewhere a machine without the right to mount may skip.
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true")
      FAIL() << folder_variable << " is not set: run disk-faults.sh";
    GTEST_SKIP() << folder_variable << " is not set: run disk-faults.sh";
  }
  const std::wstring folder = FromUtf8(folder_text);
  const std::wstring path = folder + L"TabRead2024030509_07_05.txt";
  ASSERT_EQ(ReadFileBytes(path), "earlier report\r\n") << "the script leaves an earlier report";
  const LogLines many(200, "06 0E 1D 01 FF FF FF FF FF FF FF FF FF FF FF FF ");

  const SaveResult result = SaveReportFile(path, many);
  EXPECT_FALSE(result.saved);
  const std::string expected_start = "Cannot create file \"" + ToUtf8(path) + "\". ";
  EXPECT_EQ(result.message.compare(0, expected_start.size(), expected_start), 0) << result.message;
  EXPECT_GT(result.message.size(), expected_start.size()) << "the reason follows";
  EXPECT_EQ(result.message.find("completed successfully"), std::string::npos) << result.message;
  EXPECT_EQ(ReadFileBytes(path), "earlier report\r\n");
  EXPECT_TRUE(FilesMatching(folder, L"*.tmp").empty()) << "no temporary file is left behind";
}

INSTANTIATE_TEST_SUITE_P(Disks, ReportFileOnAFaultyDisk,
                         ::testing::Values("ORVANE_FULL_DISK", "ORVANE_READONLY_DISK"));

TEST_F(ReportFileTest, SaveIntoAMissingFolderFails) {
  const std::wstring path = folder_ + L"no such folder\\TabRead.txt";
  const SaveResult result = SaveReportFile(path, kLines);
  EXPECT_FALSE(result.saved);
  EXPECT_NE(result.message.find(ToUtf8(path)), std::string::npos) << result.message;
}

}  // namespace
}  // namespace calibration
