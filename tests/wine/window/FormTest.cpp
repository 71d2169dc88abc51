// The real TForm1 under Wine, read the way assistive tools and the end-to-end test
// read it: WM_GETTEXT, IsWindowEnabled, window styles and rectangles. No test waits
// for a timer; ticks and clicks are sent as messages.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/WindowDriver.h"
#include "tests/support/NoReports.h"
#include "window/Unit1.h"
#include "window/win/Annotations.h"
#include "window/win/ErrorBox.h"
#include "winapi/Utf8.h"

namespace {

// No tablet attached unless told otherwise; counts how often the window asked.
class AbsentTablet final : public device::TabletDevice {
 public:
  std::int32_t DetectDevice() override {
    ++detects;
    if (during_detect) during_detect();
    return answer;
  }
  bool ReadBuffer(std::int32_t, std::uint8_t*, std::int32_t, std::int32_t) override { return false; }
  bool WriteBuffer(std::int32_t, const std::uint8_t*, std::int32_t, std::int32_t) override { return false; }
  bool EraseBlock(std::int32_t, std::int32_t) override { return false; }
  int detects = 0;
  std::int32_t answer = 0;  // 1: found, though it answers no read, write or erase
  std::function<void()> during_detect;
};

// Handles what is queued (painting, sizing), leaving timer ticks alone so that no
// search pass runs behind the test's back.
void DrainExceptTimers(DWORD milliseconds) {
  const DWORD start = GetTickCount();
  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, WM_TIMER - 1, PM_REMOVE) ||
           PeekMessageW(&message, nullptr, WM_TIMER + 1, 0xFFFFFFFF, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= milliseconds) return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds - elapsed, QS_ALLINPUT & ~QS_TIMER);
  }
}

std::wstring TextOf(HWND window) {
  const auto length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1);
  const auto copied = SendMessageW(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()));
  return std::wstring(buffer.data(), static_cast<std::size_t>(copied));
}

using e2e::ClassOf;

std::string Printable(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) {
    if (c == L'\r')
      out += "\\r";
    else if (c == L'\n')
      out += "\\n";
    else
      out += static_cast<char>(c);
  }
  return out;
}

// The screen this run was set up for (set-dpi.sh), not what the program measures:
// a prefix left at another DPI fails every size below instead of checking nothing new.
int ExpectedDpi() {
  const char* dpi = std::getenv("ORVANE_EXPECT_DPI");
  return dpi != nullptr ? std::atoi(dpi) : 96;
}

// A length given at 96 pixels per inch, on this run's screen.
int Scaled(int pixels) { return MulDiv(pixels, ExpectedDpi(), 96); }

SIZE ClientSize(HWND window) {
  RECT r;
  GetClientRect(window, &r);
  return {r.right - r.left, r.bottom - r.top};
}

POINT TopLeftInParent(HWND child) {
  RECT r;
  GetWindowRect(child, &r);
  POINT p{r.left, r.top};
  ScreenToClient(GetParent(child), &p);
  return p;
}

class FormTest : public ::testing::Test {
 protected:
  // Shown only where a test needs FormShow: without a window manager, Wine takes two
  // seconds to destroy a window that was on screen.
  void SetUp() override {
    // As the program does: the layout is scaled by the screen's DPI, not stretched.
    SetProcessDPIAware();
    ASSERT_TRUE(form.Create(GetModuleHandleW(nullptr)));
    DrainExceptTimers(50);
  }
  void Show() {
    form.Show(SW_SHOWNORMAL);
    DrainExceptTimers(50);
  }
  void TearDown() override {
    if (form.Handle() != nullptr) DestroyWindow(form.Handle());
    DrainExceptTimers(20);
  }

  HWND Child(int id) const { return GetDlgItem(form.Handle(), id); }

  AbsentTablet tablet;
  testing_support::NoReports reports;
  TForm1 form{tablet, reports};
};

TEST_F(FormTest, ClientAreaIs647By289ScaledAndCentredOnTheScreen) {
  // 647 x 289 at 96 DPI; at 144 DPI half as much again, rounded up from 970.5 x 433.5.
  const SIZE expected = ExpectedDpi() == 144 ? SIZE{971, 434} : SIZE{647, 289};
  ASSERT_TRUE(ExpectedDpi() == 96 || ExpectedDpi() == 144)
      << "no sizes written down for " << ExpectedDpi() << " DPI";
  const SIZE client = ClientSize(form.Handle());
  EXPECT_EQ(client.cx, expected.cx);
  EXPECT_EQ(client.cy, expected.cy);

  RECT frame;
  GetWindowRect(form.Handle(), &frame);
  const int screen_cx = GetSystemMetrics(SM_CXSCREEN);
  const int screen_cy = GetSystemMetrics(SM_CYSCREEN);
  EXPECT_LE(std::abs((frame.left + frame.right) - screen_cx), 1)
      << "window " << frame.left << ".." << frame.right << " on a screen " << screen_cx << " wide";
  EXPECT_LE(std::abs((frame.top + frame.bottom) - screen_cy), 1)
      << "window " << frame.top << ".." << frame.bottom << " on a screen " << screen_cy << " high";
}

TEST_F(FormTest, IsAFixedToolWindow) {
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(form.Handle(), GWL_STYLE));
  const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(form.Handle(), GWL_EXSTYLE));
  EXPECT_NE(ex_style & WS_EX_TOOLWINDOW, 0u);
  EXPECT_NE(style & WS_SYSMENU, 0u) << "the close box";
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX | WS_MINIMIZEBOX), 0u) << std::hex << style;
  EXPECT_EQ(ClassOf(form.Handle()), L"TForm1");
}

TEST_F(FormTest, StartsWithItsTextsAndWithTheButtonAndTheLogDisabled) {
  struct Row {
    const char* name;
    HWND window;
    const wchar_t* window_class;
    std::wstring text;
    bool enabled;
  };
  const Row rows[] = {
      {"form", form.Handle(), L"TForm1", L"Orvane Tool", true},
      {"lblDeviceFound", Child(kIdDeviceFound), L"Static", L"Searching Device...", true},
      {"lblSupport", Child(kIdSupport), L"Static",
       L"Technical support email: " + winapi::FromUtf8(kSupportAddress), true},
      {"btnReset", Child(kIdReset), L"Button", L"Reset Tablet", false},
      {"Memo1", Child(kIdMemo), L"Edit", L"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NE(row.window, nullptr);
    EXPECT_EQ(_wcsicmp(ClassOf(row.window).c_str(), row.window_class), 0) << Printable(ClassOf(row.window));
    EXPECT_EQ(TextOf(row.window), row.text)
        << "got \"" << Printable(TextOf(row.window)) << "\", expected \"" << Printable(row.text) << "\"";
    EXPECT_EQ(IsWindowEnabled(row.window) != FALSE, row.enabled);
  }
  EXPECT_FALSE(form.tmrFindDevice.Enabled()) << "the search starts when the window is shown";
}

// The color a control's text is drawn in, asked the way the control itself asks its
// parent before it paints.
COLORREF TextColorOf(HWND control) {
  const HDC dc = GetDC(control);
  const UINT message = ClassOf(control) == L"Edit" ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC;
  SetTextColor(dc, RGB(1, 2, 3));
  SendMessageW(GetParent(control), message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control));
  const COLORREF color = GetTextColor(dc);
  ReleaseDC(control, dc);
  return color;
}

// Draws the owner-drawn button into a bitmap and counts its pixels of one color.
int PixelsOf(HWND button, COLORREF color) {
  RECT r;
  GetClientRect(button, &r);
  const HDC screen = GetDC(nullptr);
  const HDC dc = CreateCompatibleDC(screen);
  const HBITMAP bitmap = CreateCompatibleBitmap(screen, r.right, r.bottom);
  const HGDIOBJ old = SelectObject(dc, bitmap);
  DRAWITEMSTRUCT item{};
  item.CtlType = ODT_BUTTON;
  item.CtlID = static_cast<UINT>(GetDlgCtrlID(button));
  item.itemAction = ODA_DRAWENTIRE;
  item.itemState = IsWindowEnabled(button) ? 0 : ODS_DISABLED;
  item.hwndItem = button;
  item.hDC = dc;
  item.rcItem = r;
  SendMessageW(GetParent(button), WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
  int count = 0;
  for (int y = 0; y < r.bottom; ++y)
    for (int x = 0; x < r.right; ++x) count += GetPixel(dc, x, y) == color;
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return count;
}

int RedPixelsOf(HWND button) { return PixelsOf(button, RGB(255, 0, 0)); }

// The color the form paints its background with, drawn into a bitmap.
COLORREF BackgroundOf(HWND form) {
  const HDC screen = GetDC(nullptr);
  const HDC dc = CreateCompatibleDC(screen);
  const HBITMAP bitmap = CreateCompatibleBitmap(screen, 8, 8);
  const HGDIOBJ old = SelectObject(dc, bitmap);
  SendMessageW(form, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  const COLORREF color = GetPixel(dc, 4, 4);
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return color;
}

TEST_F(FormTest, ControlsHaveTheirPlaceSizeFontAndColor) {
  struct Row {
    const char* name;
    int id;
    RECT bounds;  // left, top, width, height at 96 DPI; a label (width 0) sizes itself
    int font_height;
    COLORREF color;
  };
  constexpr COLORREF kBlue = RGB(0, 0, 255);
  constexpr COLORREF kRed = RGB(255, 0, 0);
  const Row rows[] = {
      {"lblDeviceFound", kIdDeviceFound, {16, 32, 0, 0}, 32, kBlue},
      {"lblSupport", kIdSupport, {8, 256, 0, 0}, 16, kBlue},
      {"btnReset", kIdReset, {40, 136, 241, 89}, 32, kRed},
      {"Memo1", kIdMemo, {336, 128, 297, 153}, 11, kBlue},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const HWND control = Child(row.id);
    ASSERT_NE(control, nullptr);
    const POINT at = TopLeftInParent(control);
    EXPECT_EQ(at.x, Scaled(row.bounds.left));
    EXPECT_EQ(at.y, Scaled(row.bounds.top));
    if (row.bounds.right != 0) {
      RECT frame;
      GetWindowRect(control, &frame);
      EXPECT_EQ(frame.right - frame.left, Scaled(row.bounds.right));
      EXPECT_EQ(frame.bottom - frame.top, Scaled(row.bounds.bottom));
    }

    LOGFONTW font{};
    const auto handle = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    ASSERT_NE(handle, nullptr) << "the control has a font of its own";
    ASSERT_NE(GetObjectW(handle, sizeof font, &font), 0);
    EXPECT_STREQ(font.lfFaceName, L"MS Sans Serif");
    EXPECT_EQ(font.lfHeight, -Scaled(row.font_height)) << "character height, not cell height";
    EXPECT_EQ(font.lfWeight, FW_NORMAL);
    EXPECT_FALSE(font.lfItalic || font.lfUnderline || font.lfStrikeOut);
    EXPECT_EQ(font.lfCharSet, DEFAULT_CHARSET);

    if (row.id == kIdReset) {
      EXPECT_EQ(RedPixelsOf(control), 0) << "disabled, the caption is etched grey";
      EnableWindow(control, TRUE);
      EXPECT_GT(RedPixelsOf(control), 0) << "enabled, the caption is red";
      EnableWindow(control, FALSE);
    } else {
      const COLORREF color = TextColorOf(control);
      EXPECT_EQ(color, row.color) << std::hex << "got 0x" << color << ", expected 0x" << row.color;
    }
  }
}

// Wine answers SPI_GETHIGHCONTRAST with "off" whatever its settings, so the theme is
// turned on and off here through the form's query, and announced as Windows does.
bool high_contrast_on = false;
bool HighContrastNow() { return high_contrast_on; }

TEST_F(FormTest, AHighContrastThemeTurnedOnAndOffWhileRunningSwitchesTheColors) {
  form.SetHighContrastQuery(&HighContrastNow);
  const HWND button = Child(kIdReset);
  EnableWindow(button, TRUE);
  const struct {
    const char* name;
    bool on;
    COLORREF background;
    COLORREF text;
    COLORREF caption;
  } steps[] = {
      {"turned on", true, GetSysColor(COLOR_WINDOW), GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_BTNTEXT)},
      {"turned off", false, RGB(248, 248, 248), RGB(0, 0, 255), RGB(255, 0, 0)},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    high_contrast_on = step.on;
    SendMessageW(form.Handle(), WM_SETTINGCHANGE, SPI_SETHIGHCONTRAST, 0);
    EXPECT_EQ(BackgroundOf(form.Handle()), step.background) << std::hex << "form background";
    for (const int id : {kIdDeviceFound, kIdSupport, kIdMemo}) {
      EXPECT_EQ(TextColorOf(Child(id)), step.text) << std::hex << "text of control " << id;
    }
    EXPECT_GT(PixelsOf(button, step.caption), 0) << std::hex << "caption in 0x" << step.caption;
  }
  // Disabled in high contrast: the caption in the theme's grey text, drawn once, with no
  // etch in the highlight color beside it. The button's frame has both colors too, so
  // the enabled button's counts are the baseline.
  high_contrast_on = true;
  SendMessageW(form.Handle(), WM_SYSCOLORCHANGE, 0, 0);
  const COLORREF grey = GetSysColor(COLOR_GRAYTEXT);
  const COLORREF highlight = GetSysColor(COLOR_BTNHIGHLIGHT);
  const int grey_enabled = PixelsOf(button, grey);
  const int highlight_enabled = PixelsOf(button, highlight);
  EnableWindow(button, FALSE);
  EXPECT_GT(PixelsOf(button, grey), grey_enabled) << "a disabled caption in the theme's grey";
  EXPECT_EQ(PixelsOf(button, highlight), highlight_enabled) << "no etch";
  high_contrast_on = false;
  SendMessageW(form.Handle(), WM_SYSCOLORCHANGE, 0, 0);
}

// The annotation calls as a screen reader's service receives them. Wine's own service
// accepts them without applying them, so they are checked here, one by one.
class RecordingPropServices final : public IAccPropServices {
 public:
  struct Call {
    HWND window;
    DWORD object;
    DWORD child;
    GUID property;
    VARTYPE type;
    long number;
    std::wstring text;
  };
  std::vector<Call> calls;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE SetPropValue(const BYTE*, DWORD, MSAAPROPID, VARIANT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPropServer(const BYTE*, DWORD, const MSAAPROPID*, int, IAccPropServer*,
                                          AnnoScope) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ClearProps(const BYTE*, DWORD, const MSAAPROPID*, int) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetHwndProp(HWND window, DWORD object, DWORD child, MSAAPROPID property,
                                        VARIANT value) override {
    calls.push_back({window, object, child, property, value.vt, value.vt == VT_I4 ? value.lVal : 0, {}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetHwndPropStr(HWND window, DWORD object, DWORD child, MSAAPROPID property,
                                           LPCWSTR text) override {
    calls.push_back({window, object, child, property, VT_LPWSTR, 0, text != nullptr ? text : L"<null>"});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetHwndPropServer(HWND, DWORD, DWORD, const MSAAPROPID*, int, IAccPropServer*,
                                              AnnoScope) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ClearHwndProps(HWND, DWORD, DWORD, const MSAAPROPID*, int) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ComposeHwndIdentityString(HWND, DWORD, DWORD, BYTE**, DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DecomposeHwndIdentityString(const BYTE*, DWORD, HWND*, DWORD*, DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetHmenuProp(HMENU, DWORD, MSAAPROPID, VARIANT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetHmenuPropStr(HMENU, DWORD, MSAAPROPID, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetHmenuPropServer(HMENU, DWORD, const MSAAPROPID*, int, IAccPropServer*,
                                               AnnoScope) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ClearHmenuProps(HMENU, DWORD, const MSAAPROPID*, int) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ComposeHmenuIdentityString(HMENU, DWORD, BYTE**, DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DecomposeHmenuIdentityString(const BYTE*, DWORD, HMENU*, DWORD*) override {
    return E_NOTIMPL;
  }
};

TEST_F(FormTest, TheStatusIsAPoliteLiveRegionAndTheLogIsNamedLog) {
  RecordingPropServices services;
  EXPECT_TRUE(window::win::Annotate(services, Child(kIdDeviceFound), Child(kIdMemo)));
  // {C12BCD8E-2A8E-4950-8AE7-3625111D58EB} and {608D3DF8-8128-4AA7-A428-F55E49267291}, as
  // Microsoft's headers give LiveSetting_Property_GUID and PROPID_ACC_NAME.
  const GUID live_setting = {0xc12bcd8e, 0x2a8e, 0x4950, {0x8a, 0xe7, 0x36, 0x25, 0x11, 0x1d, 0x58, 0xeb}};
  const GUID name = {0x608d3df8, 0x8128, 0x4aa7, {0xa4, 0x28, 0xf5, 0x5e, 0x49, 0x26, 0x72, 0x91}};
  ASSERT_EQ(services.calls.size(), 2u);
  const auto& live = services.calls[0];
  EXPECT_EQ(live.window, Child(kIdDeviceFound));
  EXPECT_EQ(live.object, static_cast<DWORD>(OBJID_CLIENT));
  EXPECT_EQ(live.child, static_cast<DWORD>(CHILDID_SELF));
  EXPECT_TRUE(IsEqualGUID(live.property, live_setting)) << "LiveSetting";
  EXPECT_EQ(live.type, VT_I4);
  EXPECT_EQ(live.number, 1) << "Polite";
  const auto& named = services.calls[1];
  EXPECT_EQ(named.window, Child(kIdMemo));
  EXPECT_EQ(named.object, static_cast<DWORD>(OBJID_CLIENT));
  EXPECT_EQ(named.child, static_cast<DWORD>(CHILDID_SELF));
  EXPECT_TRUE(IsEqualGUID(named.property, name)) << "PROPID_ACC_NAME";
  EXPECT_EQ(named.text, L"Log");
}

TEST_F(FormTest, LogIsAWrappingEditableMultiLineBoxWithAVerticalScrollBar) {
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(Child(kIdMemo), GWL_STYLE));
  struct Bit {
    const char* name;
    DWORD bit;
    bool set;
  };
  const Bit bits[] = {
      {"ES_MULTILINE", ES_MULTILINE, true}, {"WS_VSCROLL", WS_VSCROLL, true},
      {"WS_HSCROLL", WS_HSCROLL, false},    {"ES_AUTOHSCROLL (no wrap)", ES_AUTOHSCROLL, false},
      {"ES_READONLY", ES_READONLY, false},  {"WS_TABSTOP", WS_TABSTOP, true},
  };
  for (const Bit& b : bits) {
    SCOPED_TRACE(b.name);
    EXPECT_EQ((style & b.bit) != 0, b.set) << "style " << std::hex << style;
  }
}

TEST_F(FormTest, TabGoesFromTheButtonToTheLog) {
  form.btnReset.Enable(true);
  form.Memo1.Enable(true);
  const HWND first = GetNextDlgTabItem(form.Handle(), nullptr, FALSE);
  EXPECT_EQ(first, Child(kIdReset)) << "got " << Printable(TextOf(first));
  EXPECT_EQ(GetNextDlgTabItem(form.Handle(), Child(kIdReset), FALSE), Child(kIdMemo));
  EXPECT_EQ(GetNextDlgTabItem(form.Handle(), Child(kIdMemo), FALSE), Child(kIdReset));
}

TEST_F(FormTest, StatusKeepsItsTextExactlyAndSizesItselfToOneOrTwoLines) {
  const HWND label = Child(kIdDeviceFound);
  const POINT origin = TopLeftInParent(label);
  const int one_line = ClientSize(label).cy;
  ASSERT_GT(one_line, 0);

  struct Row {
    std::string text;
    int lines;
  };
  const Row rows[] = {
      {"No Device found!", 1},
      {" Reading ...............................", 1},
      {" Tablet data is ok\r Reset end.", 2},
      {"Tablet data is incorrect!\rPlease Press \"Reset Tablet\" button.", 2},
      {"Reset Tablet success!\rPlease unplug usb cable, and plugin again.", 2},
      {" Reseting ... ", 1},
  };
  int previous_width = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    form.lblDeviceFound.SetText(row.text);
    form.lblDeviceFound.Repaint();
    const std::wstring wide(row.text.begin(), row.text.end());
    EXPECT_EQ(TextOf(label), wide) << "got \"" << Printable(TextOf(label)) << "\"";
    EXPECT_EQ(form.lblDeviceFound.Text(), row.text);
    const SIZE size = ClientSize(label);
    EXPECT_EQ(size.cy, row.lines * one_line) << "height for " << row.lines << " line(s)";
    EXPECT_NE(size.cx, previous_width) << "the width follows the text";
    previous_width = size.cx;
    const POINT now = TopLeftInParent(label);
    EXPECT_EQ(now.x, origin.x);
    EXPECT_EQ(now.y, origin.y);
  }
  EXPECT_EQ(origin.x, Scaled(16));
  EXPECT_EQ(origin.y, Scaled(32));
}

TEST_F(FormTest, OnlyTicksOfAnEnabledTimerAndClicksOnAnEnabledButtonRunAPass) {
  struct Row {
    const char* name;
    HWND target;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
    int detects_after;
  };
  Show();
  const HWND button = Child(kIdReset);
  const Row rows[] = {
      {"tick of the disabled tmrWaitUplug", form.Handle(), WM_TIMER, kIdWaitUplugTimer, 0, 0},
      {"BM_CLICK on the disabled btnReset", button, BM_CLICK, 0, 0, 0},
      {"BN_CLICKED from the disabled btnReset", form.Handle(), WM_COMMAND, MAKEWPARAM(kIdReset, BN_CLICKED),
       reinterpret_cast<LPARAM>(button), 0},
      {"tick of the enabled tmrFindDevice", form.Handle(), WM_TIMER, kIdFindDeviceTimer, 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SendMessageW(row.target, row.message, row.wparam, row.lparam);
    DrainExceptTimers(20);
    EXPECT_EQ(tablet.detects, row.detects_after);
  }
  EXPECT_EQ(TextOf(Child(kIdDeviceFound)), L"No Device found!");
  EXPECT_TRUE(form.tmrFindDevice.Enabled()) << "the search goes on";
}

TEST_F(FormTest, ClosingWhileNoPassRunsDestroysTheWindow) {
  const HWND window = form.Handle();
  SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(form.Handle(), nullptr);
}

TEST_F(FormTest, ClosingDuringAPassWaitsForItsEnd) {
  const HWND window = form.Handle();
  bool alive_after_close = false;
  tablet.during_detect = [&] {
    SendMessageW(window, WM_CLOSE, 0, 0);
    alive_after_close = IsWindow(window) != FALSE;
  };
  form.tmrFindDevice.Enable(true);
  SendMessageW(window, WM_TIMER, kIdFindDeviceTimer, 0);
  EXPECT_TRUE(alive_after_close) << "destroyed under a running pass";
  EXPECT_EQ(tablet.detects, 1);
  EXPECT_FALSE(IsWindow(window)) << "not closed once the pass was over";
}

// The program's quit, posted while a pass pumps messages in its waits, is held until
// the pass is over and then goes on to the main loop, whichever handler ran the pass.
TEST_F(FormTest, AQuitPostedDuringAPassGoesOnOnceThePassIsOver) {
  tablet.answer = 1;
  const struct {
    const char* name;
    std::function<void()> start;
    const wchar_t* status_at_end;
  } passes[] = {
      {"the reset button",
       [&] {
         form.btnReset.Enable(true);
         SendMessageW(form.Handle(), WM_COMMAND, MAKEWPARAM(kIdReset, BN_CLICKED),
                      reinterpret_cast<LPARAM>(Child(kIdReset)));
       },
       L"Reset Tablet fail, please try again!"},
      {"the search timer",
       [&] {
         form.btnReset.Enable(false);
         form.tmrFindDevice.Enable(true);
         SendMessageW(form.Handle(), WM_TIMER, kIdFindDeviceTimer, 0);
       },
       L"Tablet data is incorrect!\rPlease Press \"Reset Tablet\" button."},
  };
  for (const auto& pass : passes) {
    SCOPED_TRACE(pass.name);
    bool posted = false;
    tablet.during_detect = [&] {
      if (!posted) PostQuitMessage(5);
      posted = true;
    };
    pass.start();
    EXPECT_EQ(Printable(TextOf(Child(kIdDeviceFound))), Printable(pass.status_at_end))
        << "the pass did not run to its end";
    MSG quit{};
    ASSERT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the quit was lost in the pass";
    EXPECT_EQ(quit.wParam, 5u);
  }
}

TEST(WindowHostTest, AQuitTakenByAnInnerPumpIsPostedAgainAfterThePass) {
  window::win::WindowHost host;
  PostQuitMessage(7);
  host.PumpMessages(0);
  MSG message;
  EXPECT_FALSE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE))
      << "the pump left the WM_QUIT in the queue";
  host.PassEnded();
  ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(message.wParam, 7u);
}

// The text of an error box of this process that is up now; empty when there is none.
std::wstring ErrorBoxText(HWND* box) {
  *box = e2e::FindDialog(GetCurrentProcessId());
  std::wstring text;
  if (*box == nullptr) return text;
  for (HWND child = GetWindow(*box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    if (_wcsicmp(ClassOf(child).c_str(), L"Static") == 0 && !TextOf(child).empty()) text = TextOf(child);
  }
  return text;
}

// What the second error's handler does: the owner it names, and whether it then
// destroys that owner, as closing the form would, taking the first box with it.
HWND second_error_owner = nullptr;
bool destroy_the_owner = false;

LRESULT CALLBACK RaiseTheSecondError(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_APP) {
    window::win::ShowErrorBox(second_error_owner, "second error");
    if (destroy_the_owner) {
      DestroyWindow(second_error_owner);
      PostQuitMessage(3);  // as the form does when it is destroyed
    }
    return 1;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// An error box is modal, and its loop hands on messages whose handlers may fail too.
// Such a second error waits until the first box is gone, then is shown; it is not lost,
// not even when the window it names as owner went with the first box and posted the
// quit, as the form does.
TEST(ErrorBoxTest, ASecondErrorRaisedWhileABoxIsUpIsShownAfterIt) {
  // A window of this thread whose message raises the second error, as a failing
  // handler would inside the box's own loop.
  WNDCLASSW raiser_class{};
  raiser_class.lpfnWndProc = RaiseTheSecondError;
  raiser_class.hInstance = GetModuleHandleW(nullptr);
  raiser_class.lpszClassName = L"OrvaneSecondErrorRaiser";
  RegisterClassW(&raiser_class);
  const HWND raiser = CreateWindowW(L"OrvaneSecondErrorRaiser", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(raiser, nullptr);

  const struct {
    const char* name;
    bool owned;
  } cases[] = {{"no owner", false}, {"an owner destroyed while the first box is up", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HWND owner = c.owned ? CreateWindowW(L"STATIC", L"owner", WS_OVERLAPPED, 0, 0, 100, 100, nullptr,
                                               nullptr, GetModuleHandleW(nullptr), nullptr)
                               : nullptr;
    second_error_owner = owner;
    destroy_the_owner = c.owned;

    struct Seen {
      std::string text;
      bool handler_returned = false;  // the second error's handler came back while the box was up
      bool gone = false;              // the box was gone before the next one was read
    };
    std::vector<Seen> seen;
    std::thread operator_hands([&] {
      for (int box_number = 0; box_number < 2; ++box_number) {
        HWND box = nullptr;
        std::wstring text;
        for (int waited = 0; waited < 10000 && text.empty(); waited += 20) {
          text = ErrorBoxText(&box);
          if (text.empty()) Sleep(20);
        }
        if (text.empty()) break;
        Seen now{winapi::ToUtf8(text)};
        if (box_number == 0) {
          // Handled inside the first box's loop before the box is closed. A second box
          // shown at once, inside the handler, would keep it from returning.
          DWORD_PTR ignored = 0;
          now.handler_returned = SendMessageTimeoutW(raiser, WM_APP, 0, 0, SMTO_NORMAL, 5000, &ignored) != 0;
        }
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        for (int waited = 0; waited < 10000 && IsWindow(box); waited += 20) Sleep(20);
        now.gone = !IsWindow(box);
        seen.push_back(now);
        if (!now.gone) break;
      }
      // Whatever happened, no box may keep the test waiting.
      HWND box = nullptr;
      for (int i = 0; i < 10 && !ErrorBoxText(&box).empty(); ++i) {
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        Sleep(200);
      }
    });
    window::win::ShowErrorBox(owner, "first error");
    operator_hands.join();
    if (owner != nullptr && IsWindow(owner)) DestroyWindow(owner);
    MSG quit{};
    const bool quit_kept = PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
    EXPECT_EQ(quit_kept, c.owned) << "the quit posted meanwhile is handed on after the boxes";
    if (quit_kept) {
      EXPECT_EQ(quit.wParam, 3u);
    }

    ASSERT_EQ(seen.size(), 2u) << "boxes seen";
    EXPECT_EQ(seen[0].text, "first error");
    EXPECT_TRUE(seen[0].handler_returned) << "the second error was shown inside the first box's loop";
    EXPECT_TRUE(seen[0].gone) << "the first box stayed";
    EXPECT_EQ(seen[1].text, "second error");
  }
  DestroyWindow(raiser);
}

}  // namespace
