#include "calibration/Report.h"

#include <cstdio>

namespace calibration {

namespace {
bool ForbiddenInFileName(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u < 0x20) return true;
  switch (c) {
    case ':':
    case '\\':
    case '/':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
      return true;
    default:
      return false;
  }
}
}  // namespace

std::string ReportFileName(const LocalDate& date, std::string_view long_time) {
  char stamp[16];
  // The dates given here come from SYSTEMTIME's WORDs, 15 digits at most: the stamp is never cut short.
  // NOLINTNEXTLINE(cert-err33-c): so the count it returns tells nothing
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d", date.year, date.month, date.day);
  std::string name = "TabRead";
  name += stamp;
  for (char c : long_time) name += ForbiddenInFileName(c) ? '_' : c;
  name += ".txt";
  return name;
}

std::string NumberedReportFileName(std::string_view name, int number) {
  if (number <= 1) return std::string(name);
  constexpr std::string_view kExtension = ".txt";
  const bool has_extension =
      name.size() >= kExtension.size() && name.substr(name.size() - kExtension.size()) == kExtension;
  const std::string_view stem = has_extension ? name.substr(0, name.size() - kExtension.size()) : name;
  return std::string(stem) + " (" + std::to_string(number) + ")" + std::string(has_extension ? kExtension : "");
}

std::string ReportContent(const LogLines& lines) {
  std::string content;
  for (const std::string& line : lines) {
    content += line;
    content += "\r\n";
  }
  return content;
}

}  // namespace calibration
