#pragma once

#include <string>
#include <string_view>

#include "calibration/ReadBack.h"

namespace calibration {

struct LocalDate {
  int year;
  int month;
  int day;
};

// "TabRead", the date as yyyymmdd, the time of day as the user's long time format
// gave it, ".txt". Every ':' becomes '_'; so does any other character a file name
// cannot hold, so that no time format can steer the report out of its folder.
std::string ReportFileName(const LocalDate& date, std::string_view long_time);

// The name a report takes when `name` and the numbers below `number` are taken: `name`
// itself for 1, else " (number)" before its ".txt". A time format without seconds gives
// two checks in one minute the same name, and no report may replace an earlier one.
std::string NumberedReportFileName(std::string_view name, int number);

// The report's bytes: every log line followed by CR LF, the last one too.
std::string ReportContent(const LogLines& lines);

}  // namespace calibration
