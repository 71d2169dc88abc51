// Orvane Tool: checks and restores a drawing tablet's calibration record.

#include <windows.h>

#include "calibration/win/ReportFile.h"
#include "device/QuandelDevice.h"
#include "device/QuandelLibrary.h"
#include "window/Unit1.h"
#include "winapi/DllSearch.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show_command) {
  // Before anything else is loaded into this elevated process.
  if (!winapi::LimitDllSearch()) {
    ui::win::ShowErrorBox(nullptr,
                          "This Windows cannot limit where programs load their libraries from, so Orvane Tool "
                          "does not run on it. Windows 7 needs update KB2533623; later versions have it built in.");
    return 1;
  }
  // What the window and its controls make Windows load later, seen at run time, and the
  // names most often planted beside programs.
  winapi::PreloadFromSystem32({L"uxtheme.dll", L"dwmapi.dll", L"version.dll", L"msimg32.dll", L"imm32.dll",
                               L"msctf.dll", L"cryptbase.dll", L"cryptsp.dll", L"propsys.dll", L"profapi.dll",
                               L"userenv.dll", L"winmm.dll", L"wldp.dll", L"textshaping.dll"});

  // The layout is scaled by the screen's pixels per inch here, not stretched as a
  // bitmap by the system.
  SetProcessDPIAware();

  const device::QuandelLibrary library = device::LoadQuandelBesideProgram();
  if (!library.ok()) {
    ui::win::ShowErrorBox(nullptr, library.error);
    return 1;
  }
  device::QuandelDevice tablet(library.entries);
  calibration::ExecutableFolderReportSaver reports;
  TForm1 Form1(tablet, reports);
  if (!Form1.Create(instance)) {
    ui::win::ShowErrorBox(nullptr, "The window of Orvane Tool could not be created.");
    return 1;
  }
  tablet.SetWindow(Form1.Handle());
  Form1.Show(show_command);
  return ui::win::RunMessageLoop(Form1.Handle());
}
