// Saving reports beside the executable, on a real Windows file system (Wine). This
// program is built into a folder whose name is not ASCII.

#include "calibration/win/ReportFile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/WinTestSupport.h"

namespace calibration {
namespace {

using testing_support::FilesMatching;
using testing_support::ReadFileBytes;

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
const std::string kContent =
    "06 0E 1D 01 \r\n8191 Block verify ok\r\n8191---------------------------\r\n";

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
  ASSERT_TRUE(result.saved) << result.message;

  const std::wstring path = FromUtf8(result.path);
  const std::wstring folder = ExecutableFolder();
  ASSERT_EQ(path.compare(0, folder.size(), folder), 0) << result.path;
  const std::wstring name = path.substr(folder.size());
  const std::wstring prefix = ReportFileNameFor(before).substr(0, 15);  // TabRead + yyyymmdd
  EXPECT_EQ(name.compare(0, prefix.size(), prefix), 0) << result.path;
  EXPECT_EQ(name.find(L':'), std::wstring::npos) << result.path;
  EXPECT_EQ(name.substr(name.size() - 4), L".txt");
  EXPECT_EQ(ReadFileBytes(path), kContent);
  EXPECT_TRUE(FilesMatching(folder, L"*.tmp").empty()) << "no temporary file is left behind";
  DeleteFileW(path.c_str());
}

TEST(ReportFile, NameUsesTheDateAndNoColon) {
  SYSTEMTIME t{};
  t.wYear = 2024;
  t.wMonth = 3;
  t.wDay = 5;
  t.wHour = 21;
  t.wMinute = 7;
  t.wSecond = 5;
  const std::wstring name = ReportFileNameFor(t);
  EXPECT_EQ(name.substr(0, 15), L"TabRead20240305") << ToUtf8(name);
  EXPECT_NE(name.find(L"07"), std::wstring::npos) << ToUtf8(name);
  EXPECT_NE(name.find(L"05"), std::wstring::npos) << ToUtf8(name);
  EXPECT_EQ(name.find(L':'), std::wstring::npos) << ToUtf8(name);
  EXPECT_GT(name.size(), std::wstring(L"TabRead20240305.txt").size()) << "the time is in the name";
}

TEST_F(ReportFileTest, AnEarlierReportOfTheSameNameIsReplacedWhole) {
  const std::wstring path = folder_ + L"TabRead2024030509_07_05.txt";
  WriteBytes(path, std::string(10000, 'x'));
  const SaveResult result = SaveReportFile(path, kLines);
  ASSERT_TRUE(result.saved) << result.message;
  EXPECT_EQ(ReadFileBytes(path), kContent);
}

TEST_F(ReportFileTest, AFileLinkedAtTheReportNameIsNotWrittenThrough) {
  const std::wstring victim = folder_ + L"victim.txt";
  const std::wstring path = folder_ + L"TabRead2024030509_07_05.txt";
  WriteBytes(victim, "keep me");
  ASSERT_TRUE(CreateHardLinkW(path.c_str(), victim.c_str(), nullptr)) << GetLastError();

  const SaveResult result = SaveReportFile(path, kLines);
  ASSERT_TRUE(result.saved) << result.message;
  EXPECT_EQ(ReadFileBytes(victim), "keep me");
  EXPECT_EQ(ReadFileBytes(path), kContent);
}

TEST_F(ReportFileTest, FailedSaveNamesThePathAndReasonAndLeavesNothing) {
  const std::wstring path = folder_ + L"TabRead2024030509_07_05.txt";
  ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));  // the name is taken by a folder

  const SaveResult result = SaveReportFile(path, kLines);
  EXPECT_FALSE(result.saved);
  EXPECT_EQ(result.path, ToUtf8(path));
  const std::string expected_start = "Cannot create file \"" + ToUtf8(path) + "\". ";
  EXPECT_EQ(result.message.compare(0, expected_start.size(), expected_start), 0) << result.message;
  EXPECT_GT(result.message.size(), expected_start.size()) << "the system's reason follows";
  EXPECT_TRUE(FilesMatching(folder_, L"*.tmp").empty()) << "the temporary file is removed";
}

TEST_F(ReportFileTest, SaveIntoAMissingFolderFails) {
  const std::wstring path = folder_ + L"no such folder\\TabRead.txt";
  const SaveResult result = SaveReportFile(path, kLines);
  EXPECT_FALSE(result.saved);
  EXPECT_NE(result.message.find(ToUtf8(path)), std::string::npos) << result.message;
}

}  // namespace
}  // namespace calibration
