#include "window/Unit1.h"

#include <string>

#include "window/StatusTexts.h"
#include "window/win/Annotations.h"
#include "window/win/ErrorBox.h"
#include "winapi/ScreenDpi.h"
#include "winapi/WindowText.h"

namespace {
constexpr wchar_t kFontFace[] = L"MS Sans Serif";
// Posted once the window shows: the screen-reader annotations load COM, which start-up
// need not wait for.
constexpr UINT kAnnotateMessage = WM_APP + 1;

COLORREF Resolve(const window::Color& color) {
  if (!color.system) return color.rgb;
  switch (color.index) {
    case window::SystemColor::kWindow:
      return GetSysColor(COLOR_WINDOW);
    case window::SystemColor::kWindowText:
      return GetSysColor(COLOR_WINDOWTEXT);
    case window::SystemColor::kButtonText:
      return GetSysColor(COLOR_BTNTEXT);
    case window::SystemColor::kGrayText:
      return GetSysColor(COLOR_GRAYTEXT);
    case window::SystemColor::kButtonHighlight:
      return GetSysColor(COLOR_BTNHIGHLIGHT);
    case window::SystemColor::kButtonShadow:
      return GetSysColor(COLOR_BTNSHADOW);
  }
  return color.rgb;
}

// The form's layout at 96 pixels per inch.
constexpr int kClientWidth = 647;
constexpr int kClientHeight = 289;
constexpr LayoutBox kStatusBox{.left = 16, .top = 32, .width = 275, .height = 37};
constexpr LayoutBox kSupportBox{.left = 8, .top = 256, .width = 303, .height = 20};
constexpr LayoutBox kResetBox{.left = 40, .top = 136, .width = 241, .height = 89};
constexpr LayoutBox kLogBox{.left = 336, .top = 128, .width = 297, .height = 153};

constexpr DWORD kFormStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
// A tool window has no taskbar button of its own; the operator still needs one to
// find the window again behind others.
constexpr DWORD kFormExStyle = WS_EX_TOOLWINDOW | WS_EX_APPWINDOW;

void RegisterFormClass(HINSTANCE instance, WNDPROC procedure) {
  WNDCLASSEXW form_class{};
  if (GetClassInfoExW(instance, kFormClassName, &form_class)) return;
  form_class.cbSize = sizeof form_class;
  form_class.lpfnWndProc = procedure;
  form_class.hInstance = instance;
  form_class.hIcon = LoadIconW(instance, L"MAINICON");
  form_class.hIconSm =
      static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                    GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  form_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  form_class.lpszClassName = kFormClassName;
  RegisterClassExW(&form_class);
}
}  // namespace

TForm1::TForm1(device::TabletDevice& device, calibration::ReportSaver& saver)
    : cycle_({tmrFindDevice, tmrWaitUplug, btnReset, lblDeviceFound, Memo1}, host_, device, saver) {}

TForm1::~TForm1() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

bool TForm1::Create(HINSTANCE instance) {
  RegisterFormClass(instance, &TForm1::WindowProc);
  dpi_ = winapi::ScreenDpi();
  form_font_ = winapi::MakeFont(kFontFace, Scale(32));
  support_font_ = winapi::MakeFont(kFontFace, Scale(16));
  memo_font_ = winapi::MakeFont(kFontFace, Scale(11));
  ChooseColors();

  RECT frame{0, 0, Scale(kClientWidth), Scale(kClientHeight)};
  AdjustWindowRectEx(&frame, kFormStyle, FALSE, kFormExStyle);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  const int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  const int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  frame_ = {left, top, left + width, top + height};
  CreateWindowExW(kFormExStyle, kFormClassName, kFormTitle, kFormStyle, left, top, width, height, nullptr,
                  nullptr, instance, this);
  return hwnd_ != nullptr;
}

void TForm1::ChooseColors() {
  palette_ = window::ChoosePalette(high_contrast_query_());
  form_brush_.reset(CreateSolidBrush(Resolve(palette_.form_background)));
  if (hwnd_ != nullptr) RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void TForm1::Show(int show_command) {
  // The window has one size; a shortcut set to "Maximized" gets it as it is.
  if (show_command == SW_SHOWMAXIMIZED) show_command = SW_SHOWNORMAL;
  ShowWindow(hwnd_, show_command);
  UpdateWindow(hwnd_);
  // A first show minimized, or maximized by the launcher, need not send WM_SHOWWINDOW;
  // the search must start all the same.
  OnFirstShow();
}

LRESULT CALLBACK TForm1::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // No C++ exception may unwind through the system's code that called us.
  try {
    if (message == WM_NCCREATE) {
      auto* form = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
      form->hwnd_ = window;
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (form == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    if (message == WM_NCDESTROY) {
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      form->hwnd_ = nullptr;
      return DefWindowProcW(window, message, wparam, lparam);
    }
    return form->HandleMessage(message, wparam, lparam);
  } catch (...) {
    // Never silent: the operator sees the error, and the cycle stops where it is.
    auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    try {
      if (form != nullptr) {
        form->cycle_.StopOnError(std::current_exception());
      } else {
        window::win::ShowErrorBox(nullptr, window::DescribeError(std::current_exception()));
      }
    } catch (...) {
      window::win::ShowErrorBox(window, window::kUnexpectedError);
    }
    if (message == WM_CREATE) return -1;
    return DefWindowProcW(window, message, wparam, lparam);
  }
}

LRESULT TForm1::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      return OnCreate() ? 0 : -1;
    case WM_SHOWWINDOW:
      if (wparam != FALSE) OnFirstShow();
      break;
    case WM_GETMINMAXINFO:
      OnGetMinMaxInfo(*reinterpret_cast<MINMAXINFO*>(lparam));
      return 0;
    case WM_TIMER:
      OnTimer(wparam);
      return 0;
    case WM_COMMAND:
      OnCommand(LOWORD(wparam), HIWORD(wparam));
      return 0;
    case WM_DRAWITEM:
      if (wparam != static_cast<WPARAM>(kIdReset)) break;
      DrawResetButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
      return TRUE;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
      return reinterpret_cast<LRESULT>(
          OnControlColor(reinterpret_cast<HDC>(wparam), reinterpret_cast<HWND>(lparam)));
    case WM_ERASEBKGND:
      OnEraseBackground(reinterpret_cast<HDC>(wparam));
      return 1;
    case WM_CLOSE:
      // Not destroyed under a running pass; the cycle closes it once the pass is over.
      cycle_.RequestClose();
      return 0;
    case WM_SETTINGCHANGE:
    case WM_SYSCOLORCHANGE:
      // A high-contrast theme turned on or off, or its colors changed, while the tool runs.
      ChooseColors();
      break;
    case kAnnotateMessage:
      window::win::AnnotateForScreenReaders(lblDeviceFound.Handle(), Memo1.Handle());
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

bool TForm1::OnCreate() {
  const HWND status = CreateChild(L"STATIC", L"", WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0, kStatusBox,
                                  kIdDeviceFound, form_font_.get());
  const HWND support = CreateChild(L"STATIC", L"", WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0, kSupportBox,
                                   kIdSupport, support_font_.get());
  // Owner-drawn for its red caption; the text stays the window text all the same.
  const HWND reset =
      CreateChild(L"BUTTON", L"Reset Tablet", WS_VISIBLE | WS_DISABLED | WS_TABSTOP | BS_OWNERDRAW, 0,
                  kResetBox, kIdReset, form_font_.get());
  const HWND memo = CreateChild(
      L"EDIT", L"",
      WS_VISIBLE | WS_DISABLED | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN,
      WS_EX_CLIENTEDGE, kLogBox, kIdMemo, memo_font_.get());
  if (status == nullptr || support == nullptr || reset == nullptr || memo == nullptr) return false;

  // Narrow margins leave room for a whole dump line of 16 bytes on one row.
  SendMessageW(memo, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(Scale(1), Scale(1)));

  lblDeviceFound.Attach(status);
  lblDeviceFound.AnnounceChanges();
  lblSupport.Attach(support);
  btnReset.Attach(reset);
  Memo1.Attach(memo);
  tmrFindDevice.Attach(hwnd_);
  tmrWaitUplug.Attach(hwnd_);
  host_.Attach(hwnd_);

  lblDeviceFound.SetText(window::kSearching);
  lblSupport.SetText(std::string("Technical support email: ") + kSupportAddress);

  cycle_.FormCreate();
  return true;
}

HWND TForm1::CreateChild(const wchar_t* window_class, const wchar_t* text, DWORD style, DWORD extended_style,
                         const LayoutBox& box, int id, HFONT font) {
  const HWND child = CreateWindowExW(
      extended_style, window_class, text, WS_CHILD | style, Scale(box.left), Scale(box.top), Scale(box.width),
      Scale(box.height), hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
      reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(hwnd_, GWLP_HINSTANCE)), nullptr);
  if (child != nullptr) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return child;
}

void TForm1::OnFirstShow() {
  if (shown_) return;
  shown_ = true;
  PostMessageW(hwnd_, kAnnotateMessage, 0, 0);
  cycle_.FormShow();
}

void TForm1::OnGetMinMaxInfo(MINMAXINFO& limits) const {
  // Should the launcher's show command maximize it anyway, the window keeps its size
  // and place, and restoring it changes nothing.
  if (IsRectEmpty(&frame_)) return;
  limits.ptMaxSize = {frame_.right - frame_.left, frame_.bottom - frame_.top};
  limits.ptMaxPosition = {frame_.left, frame_.top};
}

void TForm1::OnTimer(UINT_PTR id) {
  if (tmrFindDevice.Fires(id)) {
    cycle_.tmrFindDeviceTimer();
  } else if (tmrWaitUplug.Fires(id)) {
    cycle_.tmrWaitUplugTimer();
  }
}

void TForm1::OnCommand(int id, int code) {
  // The dialog manager sends Enter as IDOK unless the focus is on a push button, and an
  // owner-drawn button is not one to it: Enter on the focused Reset Tablet comes as IDOK.
  // Enter anywhere else presses nothing.
  const bool enter_on_reset = id == IDOK && GetFocus() == btnReset.Handle();
  if ((id == kIdReset && code == BN_CLICKED) || enter_on_reset) {
    // A click sent to the button while it is disabled is not the operator's.
    if (!btnReset.Enabled()) return;
    cycle_.btnResetClick();
  } else if (id == kIdMemo && code == EN_SETFOCUS) {
    memo_layout_.OnFocus();
  } else if (id == kIdMemo && code == EN_KILLFOCUS) {
    memo_layout_.OnFocusLost();
  }
}

HBRUSH TForm1::OnControlColor(HDC dc, HWND control) {
  SetTextColor(dc, Resolve(palette_.text));
  if (control == Memo1.Handle()) {
    // Disabled, the log is still drawn on its own background, so that it stays readable.
    SetBkColor(dc, Resolve(palette_.log_background));
    return GetSysColorBrush(COLOR_WINDOW);
  }
  SetBkColor(dc, Resolve(palette_.form_background));
  return form_brush_.get();
}

void TForm1::OnEraseBackground(HDC dc) {
  RECT client;
  GetClientRect(hwnd_, &client);
  FillRect(dc, &client, form_brush_.get());
}

void TForm1::DrawResetButton(const DRAWITEMSTRUCT& item) {
  const bool pushed = (item.itemState & ODS_SELECTED) != 0;
  const bool disabled = (item.itemState & ODS_DISABLED) != 0;
  RECT face = item.rcItem;
  DrawFrameControl(item.hDC, &face, DFC_BUTTON, DFCS_BUTTONPUSH | (pushed ? DFCS_PUSHED : 0));

  const std::wstring caption = winapi::WindowText(item.hwndItem);
  RECT text = item.rcItem;
  if (pushed) OffsetRect(&text, 1, 1);
  const HGDIOBJ previous = SelectObject(item.hDC, form_font_.get());
  SetBkMode(item.hDC, TRANSPARENT);
  constexpr UINT kFormat = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX;
  if (disabled) {
    // The platform's etched grey for a disabled caption, instead of red; in high
    // contrast, the theme's grey text alone.
    if (palette_.caption_etch) {
      RECT etch = text;
      OffsetRect(&etch, 1, 1);
      SetTextColor(item.hDC, Resolve(*palette_.caption_etch));
      DrawTextW(item.hDC, caption.c_str(), -1, &etch, kFormat);
    }
    SetTextColor(item.hDC, Resolve(palette_.caption_disabled));
  } else {
    SetTextColor(item.hDC, Resolve(palette_.caption));
  }
  DrawTextW(item.hDC, caption.c_str(), -1, &text, kFormat);
  if ((item.itemState & ODS_FOCUS) != 0) {
    RECT focus = item.rcItem;
    InflateRect(&focus, -Scale(4), -Scale(4));
    DrawFocusRect(item.hDC, &focus);
  }
  SelectObject(item.hDC, previous);
}
