// The window as a high-contrast theme paints it, for make run's screenshots: Wine always
// answers that high contrast is off, so this program shows the real window with its
// high-contrast query answering "on", in the prefix's color scheme. The tablet it
// checks has a bad checksum in its 8191 copy, so the window settles on bad data with
// the button enabled.

#include <windows.h>

#include "tests/support/FactoryRecord.h"
#include "tests/support/FakeTablet.h"
#include "tests/support/NoReports.h"
#include "window/Unit1.h"

namespace {

bool HighContrastOn() { return true; }

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show_command) {
  SetProcessDPIAware();
  testing_support::FakeTablet tablet;
  tablet.Store(testing_support::FactoryRecordEndingIn(0x39, 0x07));  // its checksum's low byte wrong
  testing_support::NoReports reports;
  TForm1 form(tablet, reports);
  form.SetHighContrastQuery(&HighContrastOn);
  if (!form.Create(instance)) return 1;
  form.Show(show_command);
  return window::win::RunMessageLoop(form.Handle());
}
