#pragma once

#include <windows.h>

#include "calibration/ReadBack.h"
#include "device/TabletDevice.h"
#include "window/Palette.h"
#include "window/TabletCycle.h"
#include "window/win/Controls.h"
#include "window/win/KeyboardLayout.h"
#include "window/win/WindowHost.h"
#include "winapi/HighContrast.h"

// The main window. Tools that drive it from outside find it by its class and title and
// its controls by their ids: STATIC lblDeviceFound and lblSupport, BUTTON btnReset,
// EDIT Memo1.
inline constexpr wchar_t kFormClassName[] = L"TForm1";
inline constexpr wchar_t kFormTitle[] = L"Orvane Tool";
inline constexpr int kIdDeviceFound = 101;
inline constexpr int kIdSupport = 102;
inline constexpr int kIdReset = 103;
inline constexpr int kIdMemo = 104;
inline constexpr UINT_PTR kIdFindDeviceTimer = 1;
inline constexpr UINT_PTR kIdWaitUplugTimer = 2;

// A child window's place in the form at 96 pixels per inch: its top-left corner in the
// client area, then its size.
struct LayoutBox {
  int left;
  int top;
  int width;
  int height;
};

// A build setting, so that a release names an address that is read.
inline constexpr char kSupportAddress[] = ORVANE_SUPPORT_EMAIL;

class TForm1 {
 public:
  TForm1(device::TabletDevice& device, calibration::ReportSaver& saver);
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;
  ~TForm1();

  // Makes the window and its controls, centred on the screen; FormCreate runs.
  bool Create(HINSTANCE instance);
  // FormShow runs and starts the device search.
  void Show(int show_command);
  HWND Handle() const { return hwnd_; }

  // Whether a high-contrast theme is on; the system's answer unless a test sets its own.
  // Asked at creation and again whenever the system's settings or colors change.
  using HighContrastQuery = bool (*)();
  void SetHighContrastQuery(HighContrastQuery query) { high_contrast_query_ = query; }

  window::win::Label lblDeviceFound;
  window::win::Label lblSupport;
  window::win::Button btnReset;
  window::win::Memo Memo1;
  window::win::Timer tmrFindDevice{kIdFindDeviceTimer, 1000};
  window::win::Timer tmrWaitUplug{kIdWaitUplugTimer, 1000};

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);

  bool OnCreate();
  // FormShow runs once, at the first show, whatever the show command was.
  void OnFirstShow();
  void OnGetMinMaxInfo(MINMAXINFO& limits) const;
  void OnTimer(UINT_PTR id);
  void OnCommand(int id, int code);
  HBRUSH OnControlColor(HDC dc, HWND control);
  void OnEraseBackground(HDC dc);
  // The palette for the theme now in force, and the window repainted in it.
  void ChooseColors();
  void DrawResetButton(const DRAWITEMSTRUCT& item);

  HWND CreateChild(const wchar_t* window_class, const wchar_t* text, DWORD style, DWORD extended_style,
                   const LayoutBox& box, int id, HFONT font);
  // Positions and sizes are given for 96 pixels per inch.
  int Scale(int pixels) const { return MulDiv(pixels, dpi_, 96); }

  HWND hwnd_ = nullptr;
  int dpi_ = 96;
  bool shown_ = false;
  RECT frame_{};  // the window's one size and place, centred at creation
  winapi::FontHandle form_font_;
  winapi::FontHandle support_font_;
  winapi::FontHandle memo_font_;
  winapi::BrushHandle form_brush_;
  HighContrastQuery high_contrast_query_ = &winapi::HighContrastOn;
  window::Palette palette_ = window::ChoosePalette(false);
  window::win::WindowHost host_;
  window::TabletCycle cycle_;
  // The operators type their notes into the log with this input method, so the log
  // switches to it while it has the focus, and back when it loses it. Where it is not
  // installed, nothing changes.
  window::win::InputLayoutWhileFocused memo_layout_{L"Chinese (Simplified) - US Keyboard"};
};
