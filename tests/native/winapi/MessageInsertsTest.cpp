#include "winapi/MessageInserts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MessageInserts, EveryInsertIsFilledAndNothingElseChanges) {
  const std::wstring path = L"C:\\Tools\\Quandel.dll";
  const struct {
    const char* name;
    const wchar_t* text;
    const wchar_t* expected;
  } cases[] = {
      {"Wine's text for error 193", L"Bad EXE format for %1.", L"Bad EXE format for C:\\Tools\\Quandel.dll."},
      {"Windows' text for error 193", L"%1 is not a valid Win32 application.",
       L"C:\\Tools\\Quandel.dll is not a valid Win32 application."},
      {"two inserts", L"%1 and %2", L"C:\\Tools\\Quandel.dll and C:\\Tools\\Quandel.dll"},
      {"two digits", L"from %12 on", L"from C:\\Tools\\Quandel.dll on"},
      {"with a format", L"%1!s! failed", L"C:\\Tools\\Quandel.dll failed"},
      {"a percent that is no insert", L"100% done, %x, 50%", L"100% done, %x, 50%"},
      {"no insert", L"Access is denied.", L"Access is denied."},
      {"empty", L"", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(winapi::FillInserts(c.text, path), c.expected);
  }
}

}  // namespace
