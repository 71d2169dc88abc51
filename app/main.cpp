// Orvane Tool: checks and restores a drawing tablet's calibration record.

#include <windows.h>

#include "calibration/win/ReportFile.h"
#include "device/QuandelDevice.h"
#include "device/QuandelLibrary.h"
#include "window/Unit1.h"
#include "window/win/ErrorBox.h"
#include "winapi/DllSearch.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show_command) {
  // Before anything else is loaded into this elevated process.
  if (!winapi::LimitDllSearch()) {
    window::win::ShowErrorBox(
        nullptr,
        "This Windows cannot limit where programs load their libraries from, so Orvane Tool "
        "does not run on it. Windows 7 needs update KB2533623; later versions have it built in.");
    return 1;
  }
  // What the window, its controls and COM make Windows load later by name, where a copy
  // beside the program would be searched for: seen at run time under Wine, and loaded
  // by name by system DLLs on Windows (delay-loads of uxtheme, advapi32 and combase,
  // the edit control's text shaping). A DLL the process never loads cannot be planted
  // into it, and Windows' known DLLs (imm32, msctf, ole32, ...) are never searched for.
  winapi::PreloadFromSystem32({L"uxtheme.dll", L"dwmapi.dll", L"version.dll", L"msimg32.dll", L"cryptbase.dll",
                               L"wldp.dll", L"textshaping.dll"});

  // The layout is scaled by the screen's pixels per inch here, not stretched as a
  // bitmap by the system.
  SetProcessDPIAware();

  const device::QuandelLibrary library = device::LoadQuandelBesideProgram();
  if (!library.ok()) {
    window::win::ShowErrorBox(nullptr, library.error);
    return 1;
  }
  device::QuandelDevice tablet(library.entries);
  calibration::ExecutableFolderReportSaver reports;
  TForm1 Form1(tablet, reports);
  if (!Form1.Create(instance)) {
    window::win::ShowErrorBox(nullptr, "The window of Orvane Tool could not be created.");
    return 1;
  }
  tablet.SetWindow(Form1.Handle());
  Form1.Show(show_command);
  return window::win::RunMessageLoop(Form1.Handle());
}
