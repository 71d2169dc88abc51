// The tool's window alone, for `make bench`: the real TForm1 with its controls, fonts
// and texts, started the way Orvane.exe starts it, but without the tool's own start-up
// (the DLL search limit, the System32 preloads, loading and checking Quandel.dll). Its
// start-up beside BareWindow.exe's is what the specified window costs by itself; beside
// Orvane.exe's, what the rest of the tool's start-up costs. No tablet answers, and no
// report is written.

#include <windows.h>

#include "tests/support/FakeTablet.h"
#include "tests/support/NoReports.h"
#include "window/Unit1.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show_command) {
  SetProcessDPIAware();
  testing_support::FakeTablet tablet;
  tablet.detect_answer = 0;
  testing_support::NoReports reports;
  TForm1 form(tablet, reports);
  if (!form.Create(instance)) return 1;
  form.Show(show_command);
  return window::win::RunMessageLoop(form.Handle());
}
