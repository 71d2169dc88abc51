#include "calibration/Report.h"

#include <gtest/gtest.h>

namespace calibration {
namespace {

TEST(Report, FileNameFromDateAndLongTime) {
  const struct {
    const char* name;
    LocalDate date;
    const char* long_time;
    const char* expected;
  } cases[] = {
      {"24-hour clock", {2024, 3, 5}, "09:07:05", "TabRead2024030509_07_05.txt"},
      {"24-hour clock without leading zero", {2024, 3, 5}, "9:07:05", "TabRead202403059_07_05.txt"},
      {"12-hour clock, AM/PM after", {2024, 3, 5}, "9:07:05 PM", "TabRead202403059_07_05 PM.txt"},
      {"12-hour clock, AM/PM before", {2024, 3, 5}, "AM 09:07:05", "TabRead20240305AM 09_07_05.txt"},
      {"non-ASCII AM/PM text stays",
       {2024, 3, 5},
       "\xE4\xB8\x8B\xE5\x8D\x88 9:07:05",
       "TabRead20240305\xE4\xB8\x8B\xE5\x8D\x88 9_07_05.txt"},
      {"separator other than ':' stays", {2024, 3, 5}, "09.07.05", "TabRead2024030509.07.05.txt"},
      {"end of year", {2026, 12, 31}, "23:59:59", "TabRead2026123123_59_59.txt"},
      // A time format may hold any text; path characters must not move the report.
      {"path separators cannot leave the folder",
       {2024, 3, 5},
       "09\\..\\07/05",
       "TabRead2024030509_.._07_05.txt"},
      {"other characters a name cannot hold", {2024, 3, 5}, "09*07?05|\"<>", "TabRead2024030509_07_05____.txt"},
      {"control characters",
       {2024, 3, 5},
       "09\t07\x01"
       "05\r\n\x1F",
       "TabRead2024030509_07_05___.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReportFileName(c.date, c.long_time), c.expected);
  }
}

TEST(Report, ATakenNameGetsTheNextNumberBeforeTheExtension) {
  const struct {
    const char* name;
    int number;
    const char* expected;
  } cases[] = {
      {"TabRead2026121617_17.txt", 1, "TabRead2026121617_17.txt"},
      {"TabRead2026121617_17.txt", 2, "TabRead2026121617_17 (2).txt"},
      {"TabRead2026121617_17.txt", 10, "TabRead2026121617_17 (10).txt"},
      {"TabRead202403059_07_05 PM.txt", 3, "TabRead202403059_07_05 PM (3).txt"},
      {"TabRead.txt.bak", 2, "TabRead.txt.bak (2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " #" + std::to_string(c.number));
    EXPECT_EQ(NumberedReportFileName(c.name, c.number), c.expected);
  }
}

TEST(Report, ContentEndsEveryLineWithCrLf) {
  EXPECT_EQ(ReportContent({}), "");
  EXPECT_EQ(ReportContent({"8191 Block verify ok"}), "8191 Block verify ok\r\n");
  EXPECT_EQ(ReportContent({"a ", "", "b"}), "a \r\n\r\nb\r\n");
}

}  // namespace
}  // namespace calibration
