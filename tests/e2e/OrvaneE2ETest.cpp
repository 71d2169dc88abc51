// The built Orvane.exe beside the simulated tablet, driven from outside in real time.

#include <gtest/gtest.h>
#include <windows.h>
#include <oleacc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "recording/Recording.h"
#include "simtablet/Replay.h"
#include "simtablet/win/StateStore.h"
#include "tests/e2e/LiveRegionRecorder.h"
#include "tests/e2e/TextRecorder.h"
#include "tests/e2e/WindowDriver.h"
#include "tests/support/InProcessTablet.h"
#include "tests/support/WinTestSupport.h"
#include "tests/support/WineVersion.h"
#include "winapi/SystemError.h"

// UI Automation's client interfaces, which mingw-w64 10's headers lack: the two used by
// the end-to-end test, declared up to the methods it calls, in their documented order.
// Outside the anonymous namespace, since GCC would take an interface no class of this
// file implements for one nobody implements, and call the pure virtual in its place.
namespace uia {
struct Element : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetFocus() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRuntimeId(SAFEARRAY** id) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindFirst(int scope, IUnknown* condition, Element** found) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAll(int scope, IUnknown* condition, IUnknown** found) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindFirstBuildCache(int scope, IUnknown* condition, IUnknown* cache,
                                                        Element** found) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAllBuildCache(int scope, IUnknown* condition, IUnknown* cache,
                                                      IUnknown** found) = 0;
  virtual HRESULT STDMETHODCALLTYPE BuildUpdatedCache(IUnknown* cache, Element** updated) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue(int property, VARIANT* value) = 0;
};
struct Client : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CompareElements(Element* a, Element* b, BOOL* same) = 0;
  virtual HRESULT STDMETHODCALLTYPE CompareRuntimeIds(SAFEARRAY* a, SAFEARRAY* b, BOOL* same) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRootElement(Element** root) = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromHandle(void* window, Element** element) = 0;
};
}  // namespace uia

namespace e2e {
namespace {

using testing_support::ExeFolder;
using testing_support::ReadFileBytes;
using testing_support::WineVersion;

// Written out line by line: a test program that dies still leaves all it printed.
[[maybe_unused]] const int kUnbufferedOutput = std::setvbuf(stdout, nullptr, _IONBF, 0);

constexpr DWORD kStepTimeoutMs = 15000;

const std::wstring kSearching = L"Searching Device...";
const std::wstring kNoDevice = L"No Device found!";
const std::wstring kFound = L"Tablet found on usb!";
const std::wstring kDataOk = L" Tablet data is ok\r Reset end.";
const std::wstring kDataBad = L"Tablet data is incorrect!\rPlease Press \"Reset Tablet\" button.";
const std::wstring kResetting = L" Reseting ... ";
const std::wstring kResetDone = L"Reset Tablet success!\rPlease unplug usb cable, and plugin again.";
const std::wstring kResetFailed = L"Reset Tablet fail, please try again!";

std::vector<std::wstring> SplitCrLf(const std::wstring& text) {
  std::vector<std::wstring> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(L"\r\n", start);
    if (end == std::wstring::npos) {
      if (start < text.size()) lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
}

// The log of a good check, line by line, and its report byte by byte.
const std::vector<std::wstring> kGoodLog = {
    L"06 0E 1D 01 FF FF FF FF FF FF FF FF FF FF FF FF ",
    L"FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF ",
    L"FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF ",
    L"FF FF FF FF FF FF FF FF FF FF FF FF FF FF 39 F8 ",
    L"8191 Block verify ok",
    L"8191---------------------------",
    L"06 0E 1D 01 FF FF FF FF FF FF FF FF FF FF FF FF ",
    L"FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF ",
    L"FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF ",
    L"FF FF FF FF FF FF FF FF FF FF FF FF FF FF 39 F8 ",
    L"8190 Block verify ok",
    L"8190---------------------------",
    L"06 0E 1D 01 FF FF FF FF FF FF FF FF FF FF FF FF ",
    L"FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF ",
    L"FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF ",
    L"FF FF FF FF FF FF FF FF FF FF FF FF FF FF 39 F8 ",
    L"8189 Block verify ok",
    L"8189---------------------------",
};
const std::string kGoodReport =
    "06 0E 1D 01 FF FF FF FF FF FF FF FF FF FF FF FF \r\n"
    "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF \r\n"
    "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF \r\n"
    "FF FF FF FF FF FF FF FF FF FF FF FF FF FF 39 F8 \r\n"
    "8191 Block verify ok\r\n"
    "8191---------------------------\r\n"
    "06 0E 1D 01 FF FF FF FF FF FF FF FF FF FF FF FF \r\n"
    "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF \r\n"
    "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF \r\n"
    "FF FF FF FF FF FF FF FF FF FF FF FF FF FF 39 F8 \r\n"
    "8190 Block verify ok\r\n"
    "8190---------------------------\r\n"
    "06 0E 1D 01 FF FF FF FF FF FF FF FF FF FF FF FF \r\n"
    "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF \r\n"
    "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF \r\n"
    "FF FF FF FF FF FF FF FF FF FF FF FF FF FF 39 F8 \r\n"
    "8189 Block verify ok\r\n"
    "8189---------------------------\r\n";

// The log when 8191 fails its checksum: "load bad-checksum" inverts its byte 63.
const std::vector<std::wstring> kBadChecksumLog = {
    L"06 0E 1D 01 FF FF FF FF FF FF FF FF FF FF FF FF ",
    L"FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF ",
    L"FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF ",
    L"FF FF FF FF FF FF FF FF FF FF FF FF FF FF 39 07 ",
    L"8191 block error",
};

// "TabRead" and the date, as the test itself spells it.
std::wstring DatePrefix(const SYSTEMTIME& t) {
  wchar_t text[32];
  swprintf(text, 32, L"TabRead%04u%02u%02u", t.wYear, t.wMonth, t.wDay);
  return text;
}

// One " Reading " phase whose dots grew one at a time, each step recorded.
const std::string kReadingPhase = " Reading [dot by dot]";

std::string Shown(const std::wstring& text) {
  std::string shown;
  for (char c : ToUtf8(text)) shown += c == '\r' ? std::string("\\r") : std::string(1, c);
  return shown;
}

std::string Quoted(const std::wstring& text) {
  std::string quoted(1, '"');
  quoted += Shown(text);
  quoted += '"';
  return quoted;
}

// The recorded status texts as a cycle reads: a repeated text once, and the dot phase
// as one step when it went " Reading ", " Reading .", " Reading ..", ... with no step
// missing. A gap shows in the step itself, so a comparison with the expected cycle
// fails on it.
std::vector<std::string> CycleOf(const std::vector<TextChange>& changes) {
  static const std::wstring kReading = L" Reading ";
  std::vector<std::string> cycle;
  std::size_t dots = 0;
  bool in_reading = false;
  for (const TextChange& change : changes) {
    const std::wstring& text = change.text;
    if (text.rfind(kReading, 0) == 0 && text.find_first_not_of(L'.', kReading.size()) == std::wstring::npos) {
      const std::size_t now = text.size() - kReading.size();
      if (!in_reading) {
        cycle.push_back(now == 0 ? kReadingPhase : "dot phase began at " + std::to_string(now) + " dots");
        in_reading = true;
      } else if (now != dots + 1 && cycle.back() == kReadingPhase) {
        cycle.back() = "dot phase went from " + std::to_string(dots) + " to " + std::to_string(now) + " dots";
      }
      dots = now;
      continue;
    }
    in_reading = false;
    if (cycle.empty() || cycle.back() != Shown(text)) cycle.push_back(Shown(text));
  }
  return cycle;
}

// The status texts as CycleOf reads them, with every change of the button's and the
// log's enabled state in its place among them: "[btnReset enabled]", "[Memo1 disabled]".
std::vector<std::string> SessionOf(const std::vector<TextChange>& changes, const MainWindow& window) {
  std::vector<TextChange> merged;
  for (const TextChange& change : changes) {
    if (change.kind == ChangeKind::kText) {
      if (change.window == window.status) merged.push_back(change);
      continue;
    }
    if (change.window != window.button && change.window != window.memo) continue;
    const std::wstring control = change.window == window.button ? L"btnReset" : L"Memo1";
    const std::wstring state = change.kind == ChangeKind::kEnabled ? L"enabled" : L"disabled";
    merged.push_back({change.window, change.tick, L"[" + control + L" " + state + L"]"});
  }
  return CycleOf(merged);
}

std::string Listed(const std::vector<TextChange>& changes, std::size_t from) {
  std::string list;
  for (std::size_t i = from; i < changes.size(); ++i) {
    const DWORD since_first = changes[i].tick - changes[0].tick;
    list +=
        "\n  #" + std::to_string(i) + " at +" + std::to_string(since_first) + " ms: " + Quoted(changes[i].text);
  }
  return list.empty() ? " none" : list;
}

// Each test gets its own copy of the program, so its reports land in a folder of their
// own, and its own simulated tablet. Every status change the program makes is recorded
// as it happens, so a state that lasts a moment cannot slip between two looks.
class OrvaneSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(recorder_.StartError(), "") << "the text recorder";
    root_ = testing_support::FreshFolderForThisTest(L"orvane-e2e");
    app_ = root_ + L"app\\";
    CreateDirectoryW(app_.c_str(), nullptr);
    // Through the recorder, the stand-in is the maker's library beside it.
    std::vector<std::pair<std::wstring, std::wstring>> copies = {{L"Orvane.exe", L"Orvane.exe"}};
    if (through_recorder_) {
      copies.emplace_back(L"recorder\\Quandel.dll", L"Quandel.dll");
      copies.emplace_back(library_, L"Quandel.maker.dll");
    } else {
      copies.emplace_back(library_, L"Quandel.dll");
    }
    for (const auto& [from, to] : copies) {
      ASSERT_TRUE(CopyFileW((ExeFolder() + from).c_str(), (app_ + to).c_str(), FALSE))
          << ToUtf8(from) << " must be built beside this test";
    }
    SetEnvironmentVariableW(L"QUANDEL_SIM_DIR", (root_ + L"tablet").c_str());
    Tablet(L"reset-state");
  }

  void TearDown() override {
    if (process_.hProcess) {
      if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
        // Everything the hook recorded is in, the last change too, before Lost() is read.
        if (window_.form) {
          EXPECT_EQ(recorder_.Sync(window_.form), "") << "syncing with the text hook";
          PostMessageW(window_.form, WM_CLOSE, 0, 0);
        }
        if (WaitForSingleObject(process_.hProcess, 10000) == WAIT_TIMEOUT) {
          TerminateProcess(process_.hProcess, 1);
        }
      }
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
    EXPECT_EQ(recorder_.Lost(), "") << "status changes lost between the program and the test";
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // Changes the simulated tablet as quandelsim would, but from this process: a start
  // of quandelsim.exe per step adds a process that can fail for reasons of its own
  // (and costs a minute under emulation), while quandelsim itself has its own tests.
  void Tablet(const std::wstring& arguments) {
    ASSERT_EQ(testing_support::ApplyTabletCommand(arguments), "") << "tablet " << ToUtf8(arguments);
  }

  // Starts the program as a shortcut would, with the given show command. It is hooked
  // while still suspended, so that even its first text is recorded.
  void Start(WORD show_command = SW_SHOWNORMAL) {
    GetLocalTime(&started_at_);
    std::wstring command = L"\"" + app_ + L"Orvane.exe\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = show_command;
    recorder_.Advertise();
    ASSERT_TRUE(testing_support::StartProcess(nullptr, command, FALSE, CREATE_SUSPENDED, app_.c_str(), startup,
                                              process_))
        << ToUtf8(winapi::SystemErrorText(GetLastError()));
    const std::string hooked = recorder_.HookThread(process_.dwThreadId);
    ResumeThread(process_.hThread);
    ASSERT_EQ(hooked, "") << "hooking Orvane.exe's window thread";
    window_ = FindMainWindow(process_.dwProcessId, kStepTimeoutMs);
    ASSERT_NE(window_.form, nullptr) << "no window titled \"Orvane Tool\"";
    ASSERT_NE(window_.status, nullptr);
    ASSERT_NE(window_.button, nullptr);
    ASSERT_NE(window_.memo, nullptr);
  }

  std::vector<TextChange> StatusChanges() const { return recorder_.ChangesOf(window_.status); }

  bool ProgramEnded() const { return WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0; }

  // Waits for the status to be set to a text that matches, after the one matched last;
  // a timeout lists what the status was set to instead.
  void ExpectStatusWhere(const std::function<bool(const std::wstring&)>& matches, const std::string& expected) {
    // Once a step never came, the steps after it are reported without waiting again.
    const DWORD timeout_ms = stalled_ ? 0 : kStepTimeoutMs;
    std::size_t found = 0;
    const auto match = [&](const std::vector<TextChange>& changes) {
      for (found = next_; found < changes.size(); ++found) {
        if (matches(changes[found].text)) return true;
      }
      return false;
    };
    // Looked at in slices, so that a program that has ended is not waited for.
    const ULONGLONG start = GetTickCount64();
    bool reached = false;
    bool ended = false;
    for (;;) {
      const ULONGLONG waited = GetTickCount64() - start;
      const DWORD slice =
          static_cast<DWORD>(std::min<ULONGLONG>(1000, timeout_ms - std::min<ULONGLONG>(waited, timeout_ms)));
      reached = recorder_.WaitFor(window_.status, match, slice);
      if (reached || slice == 0) break;
      ended = ProgramEnded();
      if (ended) {
        reached = recorder_.WaitFor(window_.status, match, 0);
        break;
      }
    }
    EXPECT_TRUE(reached) << "status: expected " << expected
                         << ", got after the last match:" << Listed(StatusChanges(), next_)
                         << (ended ? "\n  and Orvane.exe has ended" : "");
    if (reached)
      next_ = found + 1;
    else
      stalled_ = true;
  }

  void ExpectStatus(const std::wstring& expected) {
    ExpectStatusWhere([&](const std::wstring& text) { return text == expected; }, Quoted(expected));
  }

  void ExpectReadingWithDots() {
    ExpectStatusWhere([](const std::wstring& text) { return text.rfind(L" Reading .", 0) == 0; },
                      "\" Reading \" with dots");
  }

  // The whole session so far: every status in the order it was set, and every change
  // of the button's and the log's enabled state where it came among them.
  void ExpectSession(const std::vector<std::string>& expected) {
    EXPECT_EQ(SessionOf(recorder_.Changes(), window_), expected)
        << "status recorded:" << Listed(StatusChanges(), 0);
  }

  // A state's controls are switched right after its text is set, and the text is seen
  // the moment it is set; so the controls are given a step's time to follow.
  void ExpectEnabled(bool button, bool memo) {
    WaitUntil(
        [&] {
          return ProgramEnded() || ((IsWindowEnabled(window_.button) != FALSE) == button &&
                                    (IsWindowEnabled(window_.memo) != FALSE) == memo);
        },
        stalled_ ? 0 : kStepTimeoutMs);
    EXPECT_EQ(IsWindowEnabled(window_.button) != FALSE, button) << "btnReset";
    EXPECT_EQ(IsWindowEnabled(window_.memo) != FALSE, memo) << "Memo1";
  }

  // The whole good check and the whole bad-reset-replug cycle, as each suite runs them.
  void ExpectGoodCheck();
  void PlayBadTabletResetAndReplug();
  void PlayOddLibraryAnswers();

  // After a good check: the log is the three dumps of the factory record with their
  // verify and separator lines, then the saved-file lines; the report holds exactly
  // those 18 lines, each ended by CR LF.
  void ExpectGoodLogAndReport() {
    const std::vector<std::wstring> lines = SplitCrLf(Text(window_.memo));
    const std::vector<std::wstring> reports = testing_support::FilesMatching(app_, L"TabRead*.txt");
    ASSERT_EQ(reports.size(), 1u);
    std::vector<std::wstring> expected = kGoodLog;
    expected.push_back(L"Data Saved in file:");
    expected.push_back(app_ + reports[0]);
    EXPECT_EQ(lines, expected) << ToUtf8(Text(window_.memo));
    const std::wstring name = reports[0];
    SYSTEMTIME after;
    GetLocalTime(&after);
    // The session may straddle midnight.
    EXPECT_TRUE(name.rfind(DatePrefix(started_at_), 0) == 0 || name.rfind(DatePrefix(after), 0) == 0)
        << ToUtf8(name);
    EXPECT_EQ(name.substr(name.size() - 4), L".txt") << ToUtf8(name);
    EXPECT_EQ(ReadFileBytes(app_ + reports[0]), kGoodReport);
  }

  // Set by a suite before SetUp: the stand-in build copied in as Quandel.dll, relative to
  // this program's folder.
  std::wstring library_ = L"Quandel.dll";
  // Set by a suite before SetUp: the recorder as Quandel.dll, with that stand-in beside
  // it as Quandel.maker.dll.
  bool through_recorder_ = false;

  TextRecorder recorder_;
  std::wstring root_;
  std::wstring app_;
  PROCESS_INFORMATION process_{};
  MainWindow window_;
  std::size_t next_ = 0;  // the status changes before this one are matched already
  bool stalled_ = false;
  SYSTEMTIME started_at_{};  // local time when the program was started
};

TEST_F(OrvaneSession, GoodTabletIsCheckedOnceAndReported) {
  Tablet(L"load default");
  Tablet(L"plug");
  Start();

  // The layout on this prefix's screen of 96 DPI, centred on the screen.
  RECT client{};
  GetClientRect(window_.form, &client);
  EXPECT_EQ(client.right, 647);
  EXPECT_EQ(client.bottom, 289);
  RECT frame{};
  GetWindowRect(window_.form, &frame);
  EXPECT_LE(std::abs((frame.left + frame.right) - GetSystemMetrics(SM_CXSCREEN)), 1) << "centred across";
  EXPECT_LE(std::abs((frame.top + frame.bottom) - GetSystemMetrics(SM_CYSCREEN)), 1) << "centred down";

  ExpectGoodCheck();
}

// A good tablet found at the first search: checked, reported, and the cycle ends.
void OrvaneSession::ExpectGoodCheck() {
  ExpectStatus(kFound);
  ExpectReadingWithDots();
  ExpectStatus(kDataOk);
  ExpectEnabled(false, true);
  ExpectGoodLogAndReport();
  ExpectSession({Shown(kSearching), Shown(kFound), kReadingPhase, "[Memo1 enabled]", Shown(kDataOk)});
}

TEST_F(OrvaneSession, BadTabletIsResetAndPassesAfterReplug) { PlayBadTabletResetAndReplug(); }

// Bad data, reset, unplug, replug, good data, with every status in order.
void OrvaneSession::PlayBadTabletResetAndReplug() {
  Tablet(L"load bad-checksum");
  Tablet(L"unplug");
  Start();
  ExpectEnabled(false, false);
  ExpectStatus(kNoDevice);

  Tablet(L"plug");
  ExpectStatus(kFound);
  ExpectStatus(kDataBad);
  ExpectEnabled(true, true);
  EXPECT_EQ(SplitCrLf(Text(window_.memo)), kBadChecksumLog) << ToUtf8(Text(window_.memo));
  EXPECT_TRUE(testing_support::FilesMatching(app_, L"TabRead*.txt").empty()) << "no report for bad data";

  Click(window_.button);
  ExpectStatus(kResetting);
  ExpectStatus(kResetDone);
  ExpectEnabled(false, true);

  Tablet(L"unplug");
  ExpectStatus(kNoDevice);
  Tablet(L"plug");
  ExpectStatus(kFound);
  ExpectStatus(kDataOk);
  ExpectEnabled(false, true);
  ExpectGoodLogAndReport();
  ExpectSession({Shown(kSearching), Shown(kNoDevice), Shown(kFound), kReadingPhase, "[Memo1 enabled]",
                 Shown(kDataBad), "[btnReset enabled]", "[btnReset disabled]", Shown(kResetting),
                 Shown(kResetDone), Shown(kNoDevice), Shown(kFound), kReadingPhase, Shown(kDataOk)});
}

// A library that answers as the tool's behaviour allows but the stand-in never does by
// itself: DetectDevice -1 (a tablet to the search and the reset, gone to the unplug
// wait), a read that fails, and an erase answering 0x00000100, false by its low byte.
void OrvaneSession::PlayOddLibraryAnswers() {
  Tablet(L"load default");
  Tablet(L"detect -1");
  Tablet(L"fail read --next 1");
  Tablet(L"hibyte erase --next 1");
  Start();
  ExpectStatus(kFound);
  ExpectStatus(kDataBad);
  ExpectEnabled(true, true);
  EXPECT_EQ(Text(window_.memo), L"") << "nothing is logged of a read that failed";
  Click(window_.button);
  ExpectStatus(kResetting);
  ExpectStatus(kResetFailed);
  ExpectEnabled(true, true);
  Click(window_.button);
  ExpectStatus(kResetting);
  ExpectStatus(kResetDone);
  // The unplug wait takes -1 for gone, and the search for a tablet.
  ExpectStatus(kFound);
  ExpectStatus(kDataOk);
  ExpectEnabled(false, true);
  ExpectGoodLogAndReport();
  ExpectSession({Shown(kSearching), Shown(kFound), kReadingPhase, "[Memo1 enabled]", Shown(kDataBad),
                 "[btnReset enabled]", "[btnReset disabled]", Shown(kResetting), Shown(kResetFailed),
                 "[btnReset enabled]", "[btnReset disabled]", Shown(kResetting), Shown(kResetDone),
                 Shown(kFound), kReadingPhase, Shown(kDataOk)});
}

// What a screen reader hears of a whole bad -> reset -> unplug -> replug -> good
// session: each status that tells something, once, as it is shown; not a dot of the
// reading, and not "No Device found!" again at each search tick.
// Each announcement as the text it announced: the last status text set at or before the
// moment the program raised it, from the text hook's record of the same program.
std::vector<std::wstring> Heard(const std::vector<Announcement>& announcements,
                                const std::vector<TextChange>& texts) {
  std::vector<std::wstring> heard;
  for (const Announcement& a : announcements) {
    std::wstring said = L"<no text set yet>";
    for (const TextChange& change : texts) {
      if (static_cast<LONG>(change.tick - a.time) > 0) break;
      said = change.text;
    }
    heard.push_back(said);
  }
  return heard;
}

std::string Listed(const std::vector<std::wstring>& texts) {
  std::string list;
  for (const std::wstring& text : texts) list += "\n  " + Quoted(text);
  return list.empty() ? " none" : list;
}

TEST_F(OrvaneSession, EachStatusThatTellsSomethingIsAnnouncedOnce) {
  LiveRegionRecorder live;
  ASSERT_EQ(live.StartError(), "");
  PlayBadTabletResetAndReplug();
  const std::vector<std::wstring> expected = {kNoDevice,  kFound,    L" Reading ", kDataBad,     kResetting,
                                              kResetDone, kNoDevice, kFound,       L" Reading ", kDataOk};
  // The events reach this process a moment after the texts were set; a stray one
  // after the last would come as late.
  WaitUntil([&] { return live.Of(window_.status).size() >= expected.size(); }, kStepTimeoutMs);
  Sleep(1500);
  const std::vector<std::wstring> heard = Heard(live.Of(window_.status), StatusChanges());
  EXPECT_EQ(heard, expected) << "heard:" << Listed(heard);
  for (const HWND other : {window_.form, window_.button, window_.memo, window_.support}) {
    EXPECT_TRUE(live.Of(other).empty()) << "only the status line is a live region";
  }
}

// The names a screen reader reads from the window and its controls, and the log's role.
// Wine's accessibility proxies give a button and a label only the generic client role,
// where Windows' give push button and static text, so those roles are not checked here.
// The log's name, "Log", is an annotation, which Wine's service accepts without
// applying: Wine still names the log after the label before it. The annotation calls
// are checked in the window tests; a screen reader on Windows must confirm the name.
// Wine before 8 (Ubuntu 22.04's 6.0) gives the edit control the generic client role as
// well; there the log's role is reported as not checked, and checked everywhere else.
TEST_F(OrvaneSession, TheWindowAndItsControlsHaveTheirNames) {
  Tablet(L"unplug");
  Start();
  ExpectStatus(kNoDevice);
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  const struct {
    const char* what;
    HWND window;
    std::wstring name;  // empty: not checked under Wine (see above)
    long role;          // 0: not checked under Wine
  } rows[] = {
      {"the window", window_.form, L"Orvane Tool", 0},
      {"btnReset", window_.button, L"Reset Tablet", 0},
      {"lblSupport", window_.support, L"Technical support email: help@orvane.test", 0},
      {"lblDeviceFound", window_.status, kNoDevice, 0},
      {"Memo1", window_.memo, L"", ROLE_SYSTEM_TEXT},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    IAccessible* accessible = nullptr;
    // IID_IAccessible, written out: both oleacc's and uuid's import libraries define it.
    const IID accessible_interface = {
        0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
    ASSERT_TRUE(
        SUCCEEDED(AccessibleObjectFromWindow(row.window, static_cast<DWORD>(OBJID_CLIENT), accessible_interface,
                                             reinterpret_cast<void**>(&accessible))));
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    if (row.role != 0) {
      VARIANT role{};
      EXPECT_TRUE(SUCCEEDED(accessible->get_accRole(self, &role)));
      EXPECT_EQ(role.vt, VT_I4);
      const std::string wine = WineVersion();
      if (!wine.empty() && std::atoi(wine.c_str()) < 8 && role.vt == VT_I4 && role.lVal == ROLE_SYSTEM_CLIENT) {
        std::printf("not checked: the role of %s, which Wine %s gives only the generic client role\n", row.what,
                    wine.c_str());
      } else {
        EXPECT_EQ(role.lVal, row.role);
      }
    }
    if (!row.name.empty()) {
      BSTR name = nullptr;
      EXPECT_TRUE(SUCCEEDED(accessible->get_accName(self, &name)));
      const std::wstring got = name != nullptr ? std::wstring(name, SysStringLen(name)) : L"<none>";
      EXPECT_EQ(got, row.name) << ToUtf8(got);
      SysFreeString(name);
    }
    accessible->Release();
  }
  CoUninitialize();
}

// What UI Automation clients (Narrator, NVDA's UIA mode, test tools) read of the window:
// each control's name and control type, and the status line as a polite live region.
// Wine implements the client but answers these properties with E_NOTIMPL; there the
// test is skipped with what answered so, after comparing whatever did answer.
// CUIAutomation and IUIAutomation.
constexpr CLSID kUiaClientClass = {
    0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
constexpr IID kUiaClientInterface = {
    0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};
constexpr int kUiaControlType = 30003;
constexpr int kUiaName = 30005;
constexpr int kUiaLiveSetting = 30135;
constexpr long kUiaButton = 50000;
constexpr long kUiaEdit = 50004;
constexpr long kUiaText = 50020;
constexpr long kUiaWindow = 50032;
constexpr long kUiaLiveOff = 0;
constexpr long kUiaLivePolite = 1;

std::string HresultText(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

std::string VariantText(const VARIANT& value) {
  switch (value.vt) {
    case VT_EMPTY:
      return "<empty>";
    case VT_I4:
      return std::to_string(value.lVal);
    case VT_BSTR:
      return value.bstrVal != nullptr ? ToUtf8(std::wstring(value.bstrVal, SysStringLen(value.bstrVal)))
                                      : "<null>";
    default:
      return "<type " + std::to_string(value.vt) + ">";
  }
}

TEST_F(OrvaneSession, UiAutomationReadsNamesControlTypesAndThePoliteStatus) {
  Tablet(L"unplug");
  Start();
  ExpectStatus(kNoDevice);
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  const std::string wine = WineVersion();
  uia::Client* automation = nullptr;
  const HRESULT created = CoCreateInstance(kUiaClientClass, nullptr, CLSCTX_INPROC_SERVER, kUiaClientInterface,
                                           reinterpret_cast<void**>(&automation));
  if (FAILED(created) && !wine.empty()) {
    CoUninitialize();
    GTEST_SKIP() << "Wine " << wine << " has no UI Automation client: CoCreateInstance answered "
                 << HresultText(created);
  }
  ASSERT_TRUE(SUCCEEDED(created)) << "CUIAutomation: " << HresultText(created);
  const struct {
    const char* what;
    HWND window;
    std::wstring name;
    long type;
    long live;
  } rows[] = {
      {"the window", window_.form, L"Orvane Tool", kUiaWindow, kUiaLiveOff},
      {"btnReset", window_.button, L"Reset Tablet", kUiaButton, kUiaLiveOff},
      {"lblSupport", window_.support, L"Technical support email: help@orvane.test", kUiaText, kUiaLiveOff},
      {"lblDeviceFound", window_.status, kNoDevice, kUiaText, kUiaLivePolite},
      {"Memo1", window_.memo, L"Log", kUiaEdit, kUiaLiveOff},
  };
  std::vector<std::string> not_implemented;
  // Under Wine only E_NOTIMPL is excused; any other failure fails here as on Windows.
  const auto answered = [&](HRESULT result, const std::string& what) {
    if (result == E_NOTIMPL && !wine.empty()) {
      not_implemented.push_back(what);
      return false;
    }
    EXPECT_TRUE(SUCCEEDED(result)) << what << ": " << HresultText(result);
    return SUCCEEDED(result);
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    uia::Element* element = nullptr;
    if (!answered(automation->ElementFromHandle(row.window, &element), std::string(row.what) + "'s element") ||
        element == nullptr) {
      continue;
    }
    VARIANT value{};
    if (answered(element->GetCurrentPropertyValue(kUiaName, &value), std::string(row.what) + "'s Name")) {
      const std::wstring got = value.vt == VT_BSTR && value.bstrVal != nullptr
                                   ? std::wstring(value.bstrVal, SysStringLen(value.bstrVal))
                                   : L"<" + winapi::FromUtf8(VariantText(value)) + L">";
      EXPECT_EQ(got, row.name) << "Name: " << ToUtf8(got);
    }
    VariantClear(&value);
    if (answered(element->GetCurrentPropertyValue(kUiaControlType, &value),
                 std::string(row.what) + "'s ControlType")) {
      EXPECT_TRUE(value.vt == VT_I4 && value.lVal == row.type)
          << "ControlType: " << VariantText(value) << ", expected " << row.type;
    }
    VariantClear(&value);
    if (answered(element->GetCurrentPropertyValue(kUiaLiveSetting, &value),
                 std::string(row.what) + "'s LiveSetting")) {
      // Off is the default, which a provider may answer as empty.
      const bool off = value.vt == VT_EMPTY || (value.vt == VT_I4 && value.lVal == kUiaLiveOff);
      const bool matches = row.live == kUiaLiveOff ? off : value.vt == VT_I4 && value.lVal == row.live;
      EXPECT_TRUE(matches) << "LiveSetting: " << VariantText(value) << ", expected " << row.live;
    }
    VariantClear(&value);
    element->Release();
  }
  automation->Release();
  CoUninitialize();
  if (!not_implemented.empty()) {
    std::string list;
    for (const std::string& what : not_implemented) list += (list.empty() ? "" : ", ") + what;
    GTEST_SKIP() << "under Wine " << wine << " UI Automation answers E_NOTIMPL for " << list
                 << "; whatever else it answered matched. Windows confirms the rest.";
  }
}

// The clipboard's text, when it can be opened and holds some.
bool ReadClipboardText(std::wstring& text) {
  if (!OpenClipboard(nullptr)) return false;
  if (const HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* locked = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = locked;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return !text.empty();
}

std::string WindowAndProcess(HWND window) {
  if (window == nullptr) return "none";
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  return ToUtf8(ClassOf(window)) + " of process " + std::to_string(process);
}

// What a failed copy leaves to go on: whether the log had a selection, and who had the
// clipboard.
std::string ClipboardState(HWND log) {
  // The returned pair, not pointers, which would point into this process.
  const auto selection = static_cast<DWORD>(SendMessageW(log, EM_GETSEL, 0, 0));
  const WORD from = LOWORD(selection);
  const WORD to = HIWORD(selection);
  const BOOL opened = OpenClipboard(nullptr);
  const DWORD open_error = opened ? 0 : GetLastError();
  if (opened) CloseClipboard();
  return "the log's selection " + std::to_string(from) + ".." + std::to_string(to) + " of " +
         std::to_string(SendMessageW(log, WM_GETTEXTLENGTH, 0, 0)) + ", the clipboard open in " +
         WindowAndProcess(GetOpenClipboardWindow()) + ", owned by " + WindowAndProcess(GetClipboardOwner()) +
         ", opening it here " + (opened ? "worked" : "failed with " + std::to_string(open_error)) +
         ", sequence " + std::to_string(GetClipboardSequenceNumber());
}

// A whole session without a mouse, by key presses sent where the keyboard focus is,
// with the button pressed by Space or by Enter.
struct PressKey {
  const char* name;
  UINT key;
};

class KeyboardOnly : public OrvaneSession, public ::testing::WithParamInterface<PressKey> {
 protected:
  HWND Focus() const {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(process_.dwThreadId, &info);
    return info.hwndFocus;
  }
  // Where the key goes: the focused control, or the form when nothing has the focus.
  HWND Target() const {
    const HWND focus = Focus();
    return focus != nullptr ? focus : window_.form;
  }
  void Press(UINT key, bool alt = false) {
    const UINT scan = MapVirtualKeyW(key, MAPVK_VK_TO_VSC);
    const LPARAM down = 1 | static_cast<LPARAM>(scan) << 16 | (alt ? 1 << 29 : 0);
    const LPARAM up = down | static_cast<LPARAM>(1) << 30 | static_cast<LPARAM>(1) << 31;
    const HWND target = Target();
    PostMessageW(target, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, key, down);
    PostMessageW(target, alt ? WM_SYSKEYUP : WM_KEYUP, key, up);
  }
  // The character a key makes, as Ctrl+C makes 0x03.
  void Type(wchar_t character) { PostMessageW(Target(), WM_CHAR, character, 1); }
};

TEST_P(KeyboardOnly, BadTabletResetReplugCopyAndClose) {
  Tablet(L"load bad-checksum");
  Tablet(L"plug");
  Start();
  ExpectStatus(kDataBad);
  ExpectEnabled(true, true);
  EXPECT_NE(Focus(), window_.button)
      << "the button took the focus by itself: a stray Enter would erase a tablet";
  // A stray Enter before the button has the focus presses nothing: had it reset the
  // tablet, the button would be disabled by now and Tab could not reach it.
  Press(VK_RETURN);

  Press(VK_TAB);
  EXPECT_TRUE(WaitUntil([&] { return Focus() == window_.button; }, kStepTimeoutMs))
      << "Tab reaches Reset Tablet";
  Press(GetParam().key);
  ExpectStatus(kResetting);
  ExpectStatus(kResetDone);

  Tablet(L"unplug");
  ExpectStatus(kNoDevice);
  Tablet(L"plug");
  ExpectStatus(kDataOk);
  ExpectEnabled(false, true);

  Press(VK_TAB);
  EXPECT_TRUE(WaitUntil([&] { return Focus() == window_.memo; }, kStepTimeoutMs)) << "Tab reaches the log";
  if (OpenClipboard(nullptr)) {
    EmptyClipboard();
    CloseClipboard();
  }
  // The clipboard is shared with the whole session, Wine's bridge to the X selections
  // among it, and a copy that meets it busy can come to nothing. An operator whose
  // Ctrl+C seemed lost presses it again, and so does this; a log that cannot be copied
  // at all still fails every time.
  std::wstring copied;
  int presses = 0;
  while (copied.empty() && presses < 3) {
    Type(L'\x03');  // Ctrl+C, on the log's text, which Tab selected whole
    ++presses;
    WaitUntil([&] { return ReadClipboardText(copied); }, kStepTimeoutMs / 3);
  }
  EXPECT_EQ(copied, Text(window_.memo))
      << "the log copied, after " << presses << " Ctrl+C; " << ClipboardState(window_.memo);

  Press(VK_F4, true);
  EXPECT_EQ(WaitForSingleObject(process_.hProcess, kStepTimeoutMs), WAIT_OBJECT_0)
      << "Alt+F4 closes the window";
}

void PrintTo(const PressKey& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(PressedBy, KeyboardOnly,
                         ::testing::Values(PressKey{"Space", VK_SPACE}, PressKey{"Enter", VK_RETURN}),
                         [](const ::testing::TestParamInfo<PressKey>& info) { return info.param.name; });

TEST_F(OrvaneSession, ClosingDuringACheckFinishesThePassThenExits) {
  Tablet(L"load default");
  Tablet(L"plug");
  Start();
  ExpectReadingWithDots();
  // The hook hands over each text before the program goes on, so a verdict not
  // recorded yet had not been set when the close was posted.
  const std::vector<TextChange> before_close = StatusChanges();
  PostMessageW(window_.form, WM_CLOSE, 0, 0);
  ASSERT_EQ(std::count_if(before_close.begin(), before_close.end(),
                          [](const TextChange& change) { return change.text == kDataOk; }),
            0)
      << "the check had finished before the close was posted, so this test proves nothing:"
      << Listed(before_close, 0);
  ExpectStatus(kDataOk);
  ASSERT_EQ(WaitForSingleObject(process_.hProcess, kStepTimeoutMs), WAIT_OBJECT_0) << "the program ends";
  EXPECT_EQ(testing_support::FilesMatching(app_, L"TabRead*.txt").size(), 1u)
      << "the pass ran to its end and saved its report";
}

TEST_F(OrvaneSession, DetectDeviceIsGivenTheMainWindow) {
  Tablet(L"unplug");
  Start();
  ExpectStatus(kNoDevice);  // the search has asked for the tablet by now

  const testing_support::CapturedRun show = testing_support::RunTabletControl(L"show");
  ASSERT_EQ(show.exit_code, 0) << show.output;
  wchar_t expected[64];
  swprintf(expected, 64, L"window: 0x%llx",
           static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(window_.form)));
  std::string line = "<no window line>";
  for (std::size_t start = 0; start < show.output.size();) {
    std::size_t end = show.output.find('\n', start);
    if (end == std::string::npos) end = show.output.size();
    std::string candidate = show.output.substr(start, end - start);
    if (!candidate.empty() && candidate.back() == '\r') candidate.pop_back();
    if (candidate.rfind("window:", 0) == 0) line = candidate;
    start = end + 1;
  }
  EXPECT_EQ(line, ToUtf8(expected)) << "quandelsim show printed:\n" << show.output;
}

// A second copy of the program, started as an operator would start it again, and
// closed with the test whatever happens.
class SecondCopy {
 public:
  explicit SecondCopy(const std::wstring& folder) {
    std::wstring command = L"\"" + folder + L"Orvane.exe\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    started_ =
        testing_support::StartProcess(nullptr, command, FALSE, 0, folder.c_str(), startup, process_) != FALSE;
    if (started_) window = FindMainWindow(process_.dwProcessId, kStepTimeoutMs);
  }
  SecondCopy(const SecondCopy&) = delete;
  SecondCopy& operator=(const SecondCopy&) = delete;
  ~SecondCopy() {
    if (!started_) return;
    if (window.form) PostMessageW(window.form, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process_.hProcess, 10000) == WAIT_TIMEOUT) TerminateProcess(process_.hProcess, 1);
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
  }
  bool Started() const { return started_; }

  MainWindow window;

 private:
  PROCESS_INFORMATION process_{};
  bool started_ = false;
};

// Nothing stops a second copy. Each has its own window and cycle; both check the one
// tablet and both save. Two reports in one second share a name: the later one takes
// the next number, and neither is lost.
TEST_F(OrvaneSession, TwoCopiesEachCheckTheTabletInTheirOwnWindow) {
  Tablet(L"load default");
  Tablet(L"plug");
  Start();
  SecondCopy second(app_);
  ASSERT_TRUE(second.Started());
  ASSERT_NE(second.window.form, nullptr) << "the second copy shows its own window";
  EXPECT_NE(second.window.form, window_.form);

  ExpectStatus(kDataOk);
  // The end state stays once reached, so looking at it now and then cannot miss it.
  EXPECT_TRUE(WaitUntil([&] { return Text(second.window.status) == kDataOk; }, 2 * kStepTimeoutMs))
      << "second copy: " << Quoted(Text(second.window.status));

  const std::vector<std::wstring> reports = testing_support::FilesMatching(app_, L"TabRead*.txt");
  ASSERT_EQ(reports.size(), 2u);
  for (const MainWindow& copy : {window_, second.window}) {
    const std::vector<std::wstring> lines = SplitCrLf(Text(copy.memo));
    ASSERT_EQ(lines.size(), 20u) << ToUtf8(Text(copy.memo));
    EXPECT_EQ(std::vector<std::wstring>(lines.begin(), lines.begin() + 18), kGoodLog);
    EXPECT_EQ(lines[18], L"Data Saved in file:");
    EXPECT_EQ(ReadFileBytes(lines[19]), kGoodReport) << ToUtf8(lines[19]);
  }
  EXPECT_TRUE(testing_support::FilesMatching(app_, L"*.tmp").empty()) << "no temporary file is left";
}

// Started from a shortcut set to "Minimized" or "Maximized", the launcher passes its
// show command in STARTUPINFO. The search must start whatever it was.
struct ShowCommandCase {
  const char* name;
  WORD show_command;
  bool starts_minimized;
};

const ShowCommandCase kShowCommands[] = {
    {"ShowNormal", SW_SHOWNORMAL, false},      {"ShowMinNoActive", SW_SHOWMINNOACTIVE, true},
    {"ShowMinimized", SW_SHOWMINIMIZED, true}, {"ShowMaximized", SW_SHOWMAXIMIZED, false},
    {"ShowDefault", SW_SHOWDEFAULT, false},
};

void PrintTo(const ShowCommandCase& row, std::ostream* out) { *out << row.name; }

class StartedWithShowCommand : public OrvaneSession, public ::testing::WithParamInterface<ShowCommandCase> {};

TEST_P(StartedWithShowCommand, SearchesChecksAndRestoresToItsSize) {
  const ShowCommandCase& row = GetParam();
  Tablet(L"unplug");
  Start(row.show_command);
  EXPECT_EQ(IsIconic(window_.form) != FALSE, row.starts_minimized) << "minimized after the start";

  // No bound tighter than a step's: under load any delay is possible, and the text
  // comes only once the search runs.
  ExpectStatus(kNoDevice);
  Tablet(L"plug");
  ExpectStatus(kFound);
  ExpectStatus(kDataOk);

  DWORD_PTR ignored = 0;
  ASSERT_TRUE(SendMessageTimeoutW(window_.form, WM_SYSCOMMAND, SC_RESTORE, 0, SMTO_ABORTIFHUNG, kStepTimeoutMs,
                                  &ignored))
      << "SC_RESTORE";
  EXPECT_FALSE(IsIconic(window_.form)) << "minimized after SC_RESTORE";
  EXPECT_FALSE(IsZoomed(window_.form)) << "maximized after SC_RESTORE";
  RECT client{};
  GetClientRect(window_.form, &client);
  EXPECT_EQ(client.right, 647) << "client width at 96 DPI";
  EXPECT_EQ(client.bottom, 289) << "client height at 96 DPI";
}

INSTANTIATE_TEST_SUITE_P(EveryShowCommand, StartedWithShowCommand, ::testing::ValuesIn(kShowCommands),
                         [](const ::testing::TestParamInfo<ShowCommandCase>& info) { return info.param.name; });

// The x86 build with each build of the stand-in library: the maker's may be stdcall or
// cdecl, and may export plain or stdcall-decorated names.
struct LibraryBuild {
  const char* name;
  const wchar_t* path;  // relative to this program's folder
};

void PrintTo(const LibraryBuild& row, std::ostream* out) { *out << row.name; }

class WithLibraryBuild : public OrvaneSession, public ::testing::WithParamInterface<LibraryBuild> {
 protected:
  WithLibraryBuild() { library_ = GetParam().path; }

  void ExpectReportIsTheFactoryRecord() {
    const std::vector<std::wstring> reports = testing_support::FilesMatching(app_, L"TabRead*.txt");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(ReadFileBytes(app_ + reports[0]), kGoodReport) << ToUtf8(reports[0]);
  }
};

TEST_P(WithLibraryBuild, GoodTabletReportsTheFactoryRecord) {
  Tablet(L"load default");
  Tablet(L"plug");
  Start();
  ExpectGoodCheck();
  ExpectReportIsTheFactoryRecord();
}

TEST_P(WithLibraryBuild, BadTabletIsResetAndPassesAfterReplug) {
  PlayBadTabletResetAndReplug();
  ExpectReportIsTheFactoryRecord();
}

#if defined(__i386__)
const LibraryBuild kLibraryBuilds[] = {
    {"Stdcall", L"Quandel.dll"},
    {"Cdecl", L"cdecl\\Quandel.dll"},
    // Exports only _DetectDevice@4, _ReadBuffer@16, ...
    {"Decorated", L"decorated\\Quandel.dll"},
};

INSTANTIATE_TEST_SUITE_P(X86, WithLibraryBuild, ::testing::ValuesIn(kLibraryBuilds),
                         [](const ::testing::TestParamInfo<LibraryBuild>& info) { return info.param.name; });
#else
// There is one calling convention on x64.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WithLibraryBuild);
#endif

// ---- The recorder in the maker's library's place ----

// One call as the session test compares it: the call, the whole result, and the bytes
// read or written.
std::string Compared(const recording::Call& call) {
  char result[16];
  std::snprintf(result, sizeof result, "0x%08X", static_cast<unsigned>(call.result));
  std::string text = recording::Describe(call) + " -> " + result;
  if (!call.bytes.empty()) {
    text += " bytes";
    for (const std::uint8_t byte : call.bytes) {
      char pair[4];
      std::snprintf(pair, sizeof pair, " %02X", static_cast<unsigned>(byte));
      text += pair;
    }
  }
  return text;
}

std::vector<std::string> ComparedCalls(const recording::Recording& recording) {
  std::vector<std::string> calls;
  for (const recording::Call& call : recording.calls) calls.push_back(Compared(call));
  return calls;
}

std::string Listed(const std::vector<std::string>& lines) {
  std::string list;
  for (std::size_t i = 0; i < lines.size(); ++i) list += "\n  #" + std::to_string(i + 1) + " " + lines[i];
  return list.empty() ? " none" : list;
}

// The search and the unplug wait poll once a second while the test plugs and unplugs
// in real time, so how often a poll repeats depends on the machine; every other call
// is counted exactly.
enum class Times { kOnce, kOneOrMore, kAnyNumber };
struct ExpectedCall {
  std::string call;
  Times times;
};

// Empty when `calls` are the expected ones in order; otherwise where they part.
std::string MatchCalls(const std::vector<std::string>& calls, const std::vector<ExpectedCall>& expected) {
  std::size_t at = 0;
  for (std::size_t e = 0; e < expected.size(); ++e) {
    std::size_t seen = 0;
    while (at < calls.size() && calls[at] == expected[e].call &&
           (expected[e].times != Times::kOnce || seen == 0)) {
      ++at;
      ++seen;
    }
    if (seen == 0 && expected[e].times != Times::kAnyNumber) {
      return "expected at call #" + std::to_string(at + 1) + ": " + expected[e].call +
             "\ngot: " + (at < calls.size() ? calls[at] : std::string("no more calls")) +
             "\nall calls:" + Listed(calls);
    }
  }
  if (at != calls.size())
    return "calls after the session's last: " + calls[at] + "\nall calls:" + Listed(calls);
  return {};
}

// The records as the tool logs them, joined: the factory record, and the one "load
// bad-checksum" leaves in 8191 (its byte 63 inverted).
std::string RecordBytes(const char* last_two) {
  std::string bytes = "06 0E 1D 01";
  for (int i = 0; i < 58; ++i) bytes += " FF";
  return bytes + " " + last_two;
}

std::vector<ExpectedCall> BadTabletResetAndReplugCalls() {
  const std::string factory = " bytes " + RecordBytes("39 F8");
  const std::string bad = " bytes " + RecordBytes("39 07");
  const std::string absent = "DetectDevice(a window) -> 0x00000000";
  const std::string present = "DetectDevice(a window) -> 0x00000001";
  const std::string ok = " -> 0x00000001";
  return {
      {absent, Times::kOneOrMore},  // searching while unplugged
      {present, Times::kOnce},      // plugged in: found
      {"ReadBuffer(8191, a buffer, 64, 0)" + ok + bad, Times::kOnce},
      {present, Times::kOnce},  // the reset button
      {"EraseBlock(0, 31)" + ok, Times::kOnce},
      {"WriteBuffer(8191, a buffer, 64, 0)" + ok + factory, Times::kOnce},
      {"WriteBuffer(8190, a buffer, 64, 0)" + ok + factory, Times::kOnce},
      {"WriteBuffer(8189, a buffer, 64, 0)" + ok + factory, Times::kOnce},
      {present, Times::kAnyNumber},  // waiting for the unplug
      {absent, Times::kOneOrMore},   // gone, then searching
      {present, Times::kOnce},       // replugged
      {"ReadBuffer(8191, a buffer, 64, 0)" + ok + factory, Times::kOnce},
      {"ReadBuffer(8190, a buffer, 64, 0)" + ok + factory, Times::kOnce},
      {"ReadBuffer(8189, a buffer, 64, 0)" + ok + factory, Times::kOnce},
  };
}

recording::Recording ParsedFile(const std::wstring& path) {
  const recording::ParsedRecording parsed = recording::ParseRecording(ReadFileBytes(path));
  EXPECT_TRUE(parsed.recording) << ToUtf8(path) << ": " << parsed.error;
  return parsed.recording.value_or(recording::Recording{});
}

struct RecorderRow {
  const char* name;
  const wchar_t* library;  // the stand-in build, relative to this program's folder
  bool through_recorder;
};

void PrintTo(const RecorderRow& row, std::ostream* out) { *out << row.name; }

class RecorderInPlace : public OrvaneSession, public ::testing::WithParamInterface<RecorderRow> {
 protected:
  RecorderInPlace() {
    library_ = GetParam().library;
    through_recorder_ = GetParam().through_recorder;
  }

  void SetUp() override {
    OrvaneSession::SetUp();
    // What the stand-in was given and answered, call by call; the stand-in appends.
    trace_ = root_ + L"trace.jsonl";
    const std::string header = recording::HeaderLine(recording::Header{});
    const HANDLE file = CreateFileW(trace_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, header.data(), static_cast<DWORD>(header.size()), &written, nullptr);
    CloseHandle(file);
    SetEnvironmentVariableW(L"QUANDEL_SIM_TRACE", trace_.c_str());
  }

  void TearDown() override {
    SetEnvironmentVariableW(L"QUANDEL_SIM_TRACE", nullptr);
    OrvaneSession::TearDown();
  }

  // The recording is the tool's to write until it ends.
  void CloseTheTool() {
    ASSERT_EQ(recorder_.Sync(window_.form), "") << "syncing with the text hook";
    PostMessageW(window_.form, WM_CLOSE, 0, 0);
    ASSERT_EQ(WaitForSingleObject(process_.hProcess, kStepTimeoutMs), WAIT_OBJECT_0) << "the tool ends";
  }

  void ExpectCallsAndRecording(const std::vector<ExpectedCall>& expected, const char* sample);

  std::wstring trace_;
};

// The session a test of the tool plays, with the recorder in place and without: the
// same statuses and button states in the same order, the same log, the same report
// (each played session checks them against the one expected), and the same calls
// reaching the maker's library with the same answers. Through the recorder, its
// recording holds exactly the calls the library was given and what it answered.
void RecorderInPlace::ExpectCallsAndRecording(const std::vector<ExpectedCall>& expected, const char* sample) {
  const std::vector<std::wstring> reports = testing_support::FilesMatching(app_, L"TabRead*.txt");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(ReadFileBytes(app_ + reports[0]), kGoodReport);
  CloseTheTool();

  const recording::Recording trace = ParsedFile(trace_);
  const std::vector<std::string> maker_calls = ComparedCalls(trace);
  EXPECT_EQ(MatchCalls(maker_calls, expected), "") << "the calls the stand-in was given";

  const std::vector<std::wstring> recordings = testing_support::FilesMatching(app_, L"QuandelSession-*.jsonl");
  if (!GetParam().through_recorder) {
    EXPECT_TRUE(recordings.empty());
    return;
  }
  ASSERT_EQ(recordings.size(), 1u) << "one recording beside the recorder";
  EXPECT_TRUE(testing_support::FilesMatching(app_, L"*.tmp").empty()) << "no temporary file left";
  const std::wstring& name = recordings[0];
  // QuandelSession-YYYYMMDDhhmmss.jsonl, of the day the session ran.
  EXPECT_EQ(name.size(), std::wstring(L"QuandelSession-20261218054512.jsonl").size()) << ToUtf8(name);
  EXPECT_EQ(name.substr(15, 8), DatePrefix(started_at_).substr(7)) << ToUtf8(name);
  // How the samples under tests/recordings are made (docs/recording.md).
  if (const char* keep = std::getenv("ORVANE_KEEP_RECORDINGS"); keep != nullptr && *keep != '\0') {
    const std::wstring copy = winapi::FromUtf8(keep) + L"\\" + winapi::FromUtf8(sample);
    EXPECT_TRUE(CopyFileW((app_ + name).c_str(), copy.c_str(), FALSE)) << "copying to " << ToUtf8(copy);
  }
  const recording::Recording recording = ParsedFile(app_ + name);
  EXPECT_EQ(ComparedCalls(recording), maker_calls)
      << "recorded:" << Listed(ComparedCalls(recording)) << "\nthe stand-in was given:" << Listed(maker_calls);
  const recording::Header& header = recording.header;
  EXPECT_EQ(header.bitness, sizeof(void*) * 8);
  EXPECT_EQ(header.tool_file, "Orvane.exe");
  EXPECT_FALSE(header.tool_version.empty());
  EXPECT_EQ(header.recorder, header.tool_version) << "one version for the whole build";
  EXPECT_EQ(header.library_file, "Quandel.maker.dll");
  EXPECT_EQ(header.library_error, "");
  EXPECT_FALSE(header.windows.empty());
  for (const recording::Call& call : recording.calls) {
    EXPECT_EQ(call.thread, process_.dwThreadId)
        << Compared(call) << ": every call comes from the window's thread";
  }
  // The dot phase's three seconds lie between the find and the read.
  for (std::size_t i = 1; i < recording.calls.size(); ++i) {
    if (recording.calls[i].function == recording::Function::ReadBuffer &&
        recording.calls[i - 1].function == recording::Function::DetectDevice) {
      EXPECT_GE(recording.calls[i].since_us, 3000000u) << "call #" << i + 1 << ", the first read of a check";
    }
  }
}

TEST_P(RecorderInPlace, BadTabletSessionIsTheSameCallForCall) {
  PlayBadTabletResetAndReplug();
  ExpectCallsAndRecording(BadTabletResetAndReplugCalls(), "bad-tablet-reset-replug.jsonl");
}

TEST_P(RecorderInPlace, OddLibraryAnswersSessionIsTheSameCallForCall) {
  PlayOddLibraryAnswers();
  const std::string factory = " bytes " + RecordBytes("39 F8");
  const std::string odd = "DetectDevice(a window) -> 0xFFFFFFFF";
  std::string untouched = " bytes 00";  // a failed read leaves the tool's buffer as it was
  for (int i = 1; i < 64; ++i) untouched += " 00";
  ExpectCallsAndRecording(
      {
          {odd, Times::kOnce},
          {"ReadBuffer(8191, a buffer, 64, 0) -> 0x00000000" + untouched, Times::kOnce},
          {odd, Times::kOnce},
          {"EraseBlock(0, 31) -> 0x00000100", Times::kOnce},
          {odd, Times::kOnce},
          {"EraseBlock(0, 31) -> 0x00000001", Times::kOnce},
          {"WriteBuffer(8191, a buffer, 64, 0) -> 0x00000001" + factory, Times::kOnce},
          {"WriteBuffer(8190, a buffer, 64, 0) -> 0x00000001" + factory, Times::kOnce},
          {"WriteBuffer(8189, a buffer, 64, 0) -> 0x00000001" + factory, Times::kOnce},
          {odd, Times::kOnce},  // the unplug wait: gone
          {odd, Times::kOnce},  // the search: a tablet
          {"ReadBuffer(8191, a buffer, 64, 0) -> 0x00000001" + factory, Times::kOnce},
          {"ReadBuffer(8190, a buffer, 64, 0) -> 0x00000001" + factory, Times::kOnce},
          {"ReadBuffer(8189, a buffer, 64, 0) -> 0x00000001" + factory, Times::kOnce},
      },
      "odd-library-answers.jsonl");
}

const RecorderRow kRecorderRows[] = {
    {"WithoutRecorder", L"Quandel.dll", false},
    {"ThroughRecorder", L"Quandel.dll", true},
#if defined(__i386__)
    {"ThroughRecorderCdecl", L"cdecl\\Quandel.dll", true},
    {"ThroughRecorderDecorated", L"decorated\\Quandel.dll", true},
#endif
};

INSTANTIATE_TEST_SUITE_P(Library, RecorderInPlace, ::testing::ValuesIn(kRecorderRows),
                         [](const ::testing::TestParamInfo<RecorderRow>& info) { return info.param.name; });

// ---- A recording replayed strictly in the stand-in's place ----

enum class Played { kBadTabletResetAndReplug, kOddLibraryAnswers };

struct ReplayRow {
  const char* name;
  const wchar_t* recording;  // in recordings\ beside this program
  Played played;             // the session recorded, played again by the same hands
  bool timed;
};

void PrintTo(const ReplayRow& row, std::ostream* out) { *out << row.name; }

class StrictReplay : public OrvaneSession, public ::testing::WithParamInterface<ReplayRow> {};

// A recorded session, replayed: the tool, played by the same hands, makes the same
// calls in the same order and, answered as the library answered then, shows the same
// statuses, log and report as in the recorded session. The plugging and unplugging
// the hands do reach the stand-in's tablet but no call: the recording answers them.
TEST_P(StrictReplay, TheToolMakesTheRecordedCallsAndShowsTheRecordedSession) {
  const std::wstring recording = ExeFolder() + L"recordings\\" + GetParam().recording;
  const testing_support::CapturedRun replay = testing_support::RunTabletControl(
      L"replay \"" + recording + L"\"" + (GetParam().timed ? L" --timed" : L""));
  ASSERT_EQ(replay.exit_code, 0) << replay.output;
  if (GetParam().played == Played::kBadTabletResetAndReplug) {
    PlayBadTabletResetAndReplug();
  } else {
    PlayOddLibraryAnswers();
  }
  // Nothing more may come: a call after the recording's last is a divergence too.
  Sleep(1500);
  const testing_support::CapturedRun check = testing_support::RunTabletControl(L"replay-check");
  EXPECT_EQ(check.exit_code, 0) << check.output;
  EXPECT_NE(check.output.find("were made as recorded"), std::string::npos) << check.output;
}

const ReplayRow kReplayRows[] = {
    {"BadTabletResetReplug", L"bad-tablet-reset-replug.jsonl", Played::kBadTabletResetAndReplug, false},
    {"OddLibraryAnswersTimed", L"odd-library-answers.jsonl", Played::kOddLibraryAnswers, true},
};

INSTANTIATE_TEST_SUITE_P(Recording, StrictReplay, ::testing::ValuesIn(kReplayRows),
                         [](const ::testing::TestParamInfo<ReplayRow>& info) { return info.param.name; });

// ---- Any recording in tests/recordings, played by hands read from the recording ----

// What a recording says the operator did: the button pressed once for each reset, whose
// erase follows the press's own DetectDevice; the window closed at the end. Empty
// `refusal` when a driver can play it.
struct FieldSession {
  int presses = 0;
  std::string refusal;
};

FieldSession ReadFieldSession(const std::string& text) {
  FieldSession session;
  const recording::ParsedRecording parsed = recording::ParseRecording(text);
  if (!parsed.recording) {
    session.refusal = "it cannot be read: " + parsed.error;
    return session;
  }
  const std::vector<recording::Call>& calls = parsed.recording->calls;
  if (!parsed.recording->cut.empty()) {
    session.refusal = "it is cut short (" + parsed.recording->cut + "), so no session passes through it whole";
  } else if (calls.empty()) {
    session.refusal = "it holds no call";
  }
  for (std::size_t i = 1; i < calls.size(); ++i) {
    if (calls[i].function == recording::Function::EraseBlock &&
        calls[i - 1].function == recording::Function::DetectDevice)
      ++session.presses;
  }
  return session;
}

// The recordings beside this program, each a case: adding one to tests/recordings is all
// it takes.
std::vector<std::wstring> RecordingsBesideThisProgram() {
  std::vector<std::wstring> names = testing_support::FilesMatching(ExeFolder() + L"recordings\\", L"*.jsonl");
  std::sort(names.begin(), names.end());
  return names;
}

class FieldRecording : public OrvaneSession, public ::testing::WithParamInterface<std::wstring> {
 protected:
  // The strict replay's verdict, read in this process.
  simtablet::ReplayVerdict Verdict() {
    simtablet::ReplayVerdict verdict{false, "no strict replay is set"};
    bool set = false;
    const simtablet::win::StoreResult read = simtablet::win::ReadReplay(
        [&](const simtablet::Replay& replay, simtablet::ScriptSource& script) {
          verdict = simtablet::JudgeReplay(replay, script);
        },
        set);
    if (!read.ok) verdict.text = ToUtf8(read.error);
    return verdict;
  }

  // Replays `file` strictly, presses the button where the recording says, waits for the
  // last recorded call and closes the tool; the replay must then pass. Where a session
  // file is beside the recording (NAME.session: one entry of SessionOf a line), the
  // statuses shown must be those.
  void PlayStrictly(const std::wstring& file) {
    const FieldSession session = ReadFieldSession(ReadFileBytes(file));
    ASSERT_EQ(session.refusal, "") << "no driver can play " << ToUtf8(file);
    const testing_support::CapturedRun replay = testing_support::RunTabletControl(L"replay \"" + file + L"\"");
    ASSERT_EQ(replay.exit_code, 0) << replay.output;
    Start();
    for (int press = 0; press < session.presses; ++press) {
      ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(window_.button) != FALSE || ProgramEnded(); }, 60000))
          << "press " << press + 1 << " of " << session.presses << ": the button was never armed; "
          << Verdict().text;
      Click(window_.button);
      ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(window_.button) == FALSE || ProgramEnded(); },
                            kStepTimeoutMs));
    }
    WaitUntil([&] { return Verdict().passed; }, 60000);
    // Nothing more may come: a call after the recording's last is a divergence too.
    Sleep(1500);
    const simtablet::ReplayVerdict verdict = Verdict();
    EXPECT_TRUE(verdict.passed) << verdict.text << "\nstatus shown:" << Listed(StatusChanges(), 0);
    const std::wstring expected_file = file.substr(0, file.size() - 6) + L".session";
    const std::string expected = ReadFileBytes(expected_file);
    if (expected != "<missing>") {
      std::vector<std::string> lines;
      for (std::size_t start = 0; start < expected.size();) {
        std::size_t end = expected.find('\n', start);
        if (end == std::string::npos) end = expected.size();
        std::string line = expected.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
        start = end + 1;
      }
      ExpectSession(lines);
    }
  }
};

TEST_P(FieldRecording, ReplaysStrictlyWithThePressesItRecords) {
  PlayStrictly(ExeFolder() + L"recordings\\" + GetParam());
}

INSTANTIATE_TEST_SUITE_P(TestsRecordings, FieldRecording, ::testing::ValuesIn(RecordingsBesideThisProgram()),
                         [](const ::testing::TestParamInfo<std::wstring>& info) {
                           std::string name;
                           for (const wchar_t c : info.param.substr(0, info.param.size() - 6))
                             name += std::iswalnum(c) ? static_cast<char>(c) : '_';
                           return name;
                         });

// A day of searching at one poll a second, then the session: replayed in the time of its
// distinct steps, since a run of the same poll takes any number of the tool's polls.
TEST_F(FieldRecording, ADayOfSearchingThenASessionReplaysInTheTimeOfItsSteps) {
  recording::ParsedRecording sample =
      recording::ParseRecording(ReadFileBytes(ExeFolder() + L"recordings\\bad-tablet-reset-replug.jsonl"));
  ASSERT_TRUE(sample.recording) << sample.error;
  recording::Recording day = *sample.recording;
  ASSERT_EQ(day.calls[0].result, 0u) << "the sample begins with no tablet";
  day.calls.insert(day.calls.begin(), 86400, day.calls[0]);
  const std::wstring file = root_ + L"a-day-of-searching.jsonl";
  const std::string text = recording::RecordingText(day);
  const HANDLE out = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(out);
  ASSERT_EQ(written, text.size());
  const ULONGLONG began = GetTickCount64();
  PlayStrictly(file);
  printf("note: a day of searching (%zu calls, %zu bytes) then the session replayed in %llu ms\n",
         day.calls.size(), text.size(), static_cast<unsigned long long>(GetTickCount64() - began));
}

TEST(OrvaneExecutable, DeclaresVersionManifestAndIcon) {
  const std::wstring exe = ExeFolder() + L"Orvane.exe";
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 1));
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(507, 1));
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(0, 1));
  EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(507, 1));
  struct Translation {
    WORD language;
    WORD codepage;
  }* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                             &length));
  wchar_t key[64];
  for (const wchar_t* field : {L"FileDescription", L"FileVersion", L"ProductVersion"}) {
    swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language, translation->codepage, field);
    wchar_t* value = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), key, reinterpret_cast<void**>(&value), &length)) << ToUtf8(key);
    const std::wstring expected = std::wstring(field) == L"FileDescription" ? L"Orvane" : L"1.0.1.507";
    EXPECT_EQ(std::wstring(value), expected) << ToUtf8(field);
  }

  HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(manifest, nullptr) << "manifest resource 1";
  const char* text = static_cast<const char*>(LockResource(LoadResource(module, manifest)));
  const std::string xml(text, SizeofResource(module, manifest));
  EXPECT_NE(xml.find("level=\"requireAdministrator\""), std::string::npos) << xml;
  EXPECT_NE(FindResourceW(module, L"MAINICON", MAKEINTRESOURCEW(14)), nullptr) << "icon group MAINICON";
  FreeLibrary(module);
}

}  // namespace
}  // namespace e2e
