// Where Orvane.exe takes its DLLs from. It runs elevated, so a DLL planted beside it, in
// the working folder or along PATH must never be loaded. The planted DLLs are markers
// that leave a file when loaded. Wine prefers its own built-in system DLLs, which would
// make planting a system DLL's name prove nothing; the planted names are set native
// first for Orvane.exe, so Wine searches for them as Windows does.
//
// ORVANE_TOOL_UNDER_TEST names another Orvane.exe to try these tests on (an older build,
// say); by default it is the one built beside this test.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "device/LibraryImage.h"
#include "tests/e2e/WindowDriver.h"
#include "tests/support/InProcessTablet.h"
#include "tests/support/WinTestSupport.h"
#include "winapi/SystemError.h"

namespace e2e {
namespace {

using testing_support::ExeFolder;
using testing_support::FilesMatching;
using testing_support::ReadFileBytes;

constexpr DWORD kTimeoutMs = 20000;
const std::wstring kDataOk = L" Tablet data is ok\r Reset end.";

// System DLLs that a Win32 window makes Windows load after the program has started, as
// seen under Wine. Each is planted on its own, so that one planted DLL that breaks the
// window cannot hide the others. imm32.dll and version.dll are not here: Wine's own
// user32 loads them before the program's first instruction, which no program can
// change; on Windows imm32 is a known DLL, always taken from System32, and user32 does
// not import version.dll.
const wchar_t* const kPlantedSystemDlls[] = {L"uxtheme.dll", L"msimg32.dll"};

constexpr wchar_t kToolDllOverrides[] = L"Software\\Wine\\AppDefaults\\Orvane.exe\\DllOverrides";

std::wstring ToolUnderTest() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(L"ORVANE_TOOL_UNDER_TEST", path, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(path) : ExeFolder() + L"Orvane.exe";
}

std::string Utf8(const std::wstring& text) { return ToUtf8(text); }

// The marker holds the UTF-16 path of the program that loaded it.
std::string LoadedBy(const std::wstring& marker) {
  const std::string bytes = ReadFileBytes(marker);
  return Utf8(std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t)));
}

struct FoundBox {
  HWND box = nullptr;
  std::wstring caption;
  std::wstring text;
};

class DllSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing_support::FreshFolderForThisTest(L"orvane-dll-search");
    for (const std::wstring& folder : {App(), Elsewhere()}) CreateDirectoryW(folder.c_str(), nullptr);
    ASSERT_TRUE(CopyFileW(ToolUnderTest().c_str(), (App() + L"Orvane.exe").c_str(), FALSE))
        << Utf8(ToolUnderTest());
    SetEnvironmentVariableW(L"QUANDEL_SIM_DIR", (root_ + L"tablet").c_str());
    ASSERT_EQ(testing_support::ApplyTabletCommand(L"reset-state"), "");
  }

  void TearDown() override {
    if (process_.hProcess) {
      if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
        if (window_.form) PostMessageW(window_.form, WM_CLOSE, 0, 0);
        if (WaitForSingleObject(process_.hProcess, 10000) == WAIT_TIMEOUT)
          TerminateProcess(process_.hProcess, 1);
      }
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
    if (overrides_set_) RegDeleteTreeW(HKEY_CURRENT_USER, kToolDllOverrides);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::wstring App() const { return root_ + L"app\\"; }
  std::wstring Elsewhere() const { return root_ + L"elsewhere\\"; }

  static void Copy(const std::wstring& from, const std::wstring& to) {
    ASSERT_TRUE(CopyFileW(from.c_str(), to.c_str(), FALSE)) << Utf8(from) << " -> " << Utf8(to);
  }

  static void Plant(const std::wstring& folder, const std::wstring& name) {
    Copy(ExeFolder() + L"orvane_planted_marker.dll", folder + name);
  }

  // Starts the copy of the tool with the given working folder and PATH; the test's own
  // PATH is put back.
  void Start(const std::wstring& working_folder, const std::wstring& path_prefix = L"",
             const std::wstring& argument = L"") {
    std::vector<wchar_t> old_path(32768);
    old_path.resize(GetEnvironmentVariableW(L"PATH", old_path.data(), 32768));
    const std::wstring saved_path(old_path.begin(), old_path.end());
    if (!path_prefix.empty()) SetEnvironmentVariableW(L"PATH", (path_prefix + L";" + saved_path).c_str());

    std::wstring command = L"\"" + App() + L"Orvane.exe\"";
    if (!argument.empty()) command += L" " + argument;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    const BOOL started =
        testing_support::StartProcess(nullptr, command, FALSE, 0, working_folder.c_str(), startup, process_);
    const DWORD error = GetLastError();
    SetEnvironmentVariableW(L"PATH", saved_path.c_str());
    ASSERT_TRUE(started) << Utf8(winapi::SystemErrorText(error));
  }

  // Wine reads WINEDLLOVERRIDES only from the environment it was started with, so the
  // overrides go into its per-program settings, for Orvane.exe alone, until TearDown.
  void NativeFirstForTheTool(const std::vector<std::wstring>& dlls) {
    for (const std::wstring& dll : dlls) {
      const std::wstring base = dll.substr(0, dll.size() - 4);
      ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kToolDllOverrides, base.c_str(), REG_SZ, L"native,builtin",
                                sizeof L"native,builtin"),
                ERROR_SUCCESS);
    }
    overrides_set_ = true;
  }

  // The tool's error box: its caption and text, then OK pressed. Fails when the main
  // window shows instead.
  FoundBox TakeErrorBox() {
    FoundBox found;
    WaitUntil(
        [&] {
          found.box = FindDialog(process_.dwProcessId);
          return found.box != nullptr || WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0;
        },
        kTimeoutMs);
    if (found.box == nullptr) return found;
    found.caption = Text(found.box);
    found.text = Text(GetDlgItem(found.box, 0xFFFF));  // the message's static text
    PostMessageW(found.box, WM_COMMAND, IDOK, 0);
    return found;
  }

  // For a test that starts the tool more than once; the process has ended.
  void ForgetProcess() {
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
    process_ = {};
  }

  DWORD ExitCode() {
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(process_.hProcess, kTimeoutMs) == WAIT_OBJECT_0)
      GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }

  // A full good check: the window shows, the status reaches the verdict, the report is
  // saved beside the tool.
  void ExpectGoodCheck() {
    window_ = FindMainWindow(process_.dwProcessId, kTimeoutMs);
    ASSERT_NE(window_.status, nullptr) << "no window titled \"Orvane Tool\"";
    EXPECT_TRUE(WaitUntil([&] { return Text(window_.status) == kDataOk; }, kTimeoutMs))
        << "status: " << Utf8(Text(window_.status));
    EXPECT_EQ(FilesMatching(App(), L"TabRead*.txt").size(), 1u) << "one report beside the tool";
  }

  void ExpectNoMarkers() {
    for (const std::wstring& folder : {App(), Elsewhere()}) {
      for (const std::wstring& marker : FilesMatching(folder, L"*.loaded")) {
        ADD_FAILURE() << Utf8(folder + marker) << " was loaded by " << LoadedBy(folder + marker);
      }
    }
  }

  std::wstring root_;
  PROCESS_INFORMATION process_{};
  MainWindow window_;
  bool overrides_set_ = false;
};

// Without this, the tests below could pass because the marker never marks.
TEST_F(DllSearch, AMarkerLeavesItsFileWhenLoaded) {
  Plant(Elsewhere(), L"marker-self-test.dll");
  const HMODULE marker = LoadLibraryW((Elsewhere() + L"marker-self-test.dll").c_str());
  ASSERT_NE(marker, nullptr);
  FreeLibrary(marker);
  EXPECT_EQ(FilesMatching(Elsewhere(), L"*.loaded"), std::vector<std::wstring>{L"marker-self-test.dll.loaded"});
}

class PlantedBesideTheTool : public DllSearch, public ::testing::WithParamInterface<const wchar_t*> {};

TEST_P(PlantedBesideTheTool, ASystemDllOfThatNameIsNotLoaded) {
  Plant(App(), GetParam());
  NativeFirstForTheTool({GetParam()});
  // The control: a plain program in the tool's place, loading the DLL by name, takes the
  // planted copy. Without it, a Wine that never took a DLL from a program's folder would
  // pass this test for any tool.
  Copy(ExeFolder() + L"orvane_loads_by_name.exe", App() + L"Orvane.exe");
  Start(App(), L"", GetParam());
  ASSERT_EQ(ExitCode(), 0u) << "the plain program could not load " << Utf8(GetParam());
  ForgetProcess();
  const std::wstring marker = std::wstring(GetParam()) + L".loaded";
  ASSERT_EQ(FilesMatching(App(), L"*.loaded"), std::vector<std::wstring>{marker})
      << "the plain program did not take the planted copy";
  ASSERT_TRUE(DeleteFileW((App() + marker).c_str()));

  Copy(ToolUnderTest(), App() + L"Orvane.exe");
  Copy(ExeFolder() + L"Quandel.dll", App() + L"Quandel.dll");
  Start(App());
  ExpectGoodCheck();
  ExpectNoMarkers();
}

INSTANTIATE_TEST_SUITE_P(RunTimeSystemDlls, PlantedBesideTheTool, ::testing::ValuesIn(kPlantedSystemDlls),
                         [](const ::testing::TestParamInfo<const wchar_t*>& info) {
                           std::string name = ToUtf8(info.param);
                           return name.substr(0, name.find('.'));
                         });

// With none beside the tool, a Quandel.dll elsewhere is not taken in its place.
TEST_F(DllSearch, AQuandelDllOnPathOrInTheWorkingFolderIsNotLoaded) {
  Plant(Elsewhere(), L"Quandel.dll");
  const std::wstring elsewhere_without_slash = Elsewhere().substr(0, Elsewhere().size() - 1);
  const struct {
    const char* name;
    std::wstring working_folder;
    std::wstring path_prefix;
  } cases[] = {
      {"on PATH", App(), elsewhere_without_slash},
      {"in the working folder", Elsewhere(), L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.working_folder, c.path_prefix);
    const FoundBox box = TakeErrorBox();
    ASSERT_NE(box.box, nullptr) << "no error box";
    EXPECT_EQ(box.caption, L"Orvane");
    EXPECT_EQ(Utf8(box.text), device::MissingLibraryText(Utf8(App() + L"Quandel.dll")));
    EXPECT_EQ(ExitCode(), 1u);
    ExpectNoMarkers();
    ForgetProcess();
  }
}

// A maker's library that loads a core DLL of its own by name, from its own folder.
TEST_F(DllSearch, AMakersLibraryStillLoadsItsOwnHelperFromItsFolder) {
  Copy(ExeFolder() + L"loads-helper\\Quandel.dll", App() + L"Quandel.dll");
  Copy(ExeFolder() + L"loads-helper\\QuandelSimCore.dll", App() + L"QuandelSimCore.dll");
  Start(App());
  ExpectGoodCheck();
}

// A Quandel.dll beside the tool that cannot be used ends in an error box that names the
// path and the reason, and the tool exits without showing its window.
TEST_F(DllSearch, AnUnusableQuandelDllIsNamedWithItsReason) {
  const std::wstring library = App() + L"Quandel.dll";
  const std::string shown = Utf8(library);
  const std::string stand_in = ReadFileBytes(ExeFolder() + L"Quandel.dll");
  ASSERT_GT(stand_in.size(), 4096u);
  const device::Bitness tool = sizeof(void*) == 8 ? device::Bitness::k64 : device::Bitness::k32;
  // The stand-in's headers made to say the other bitness: the loader is never reached.
  std::string other_bitness = stand_in;
  const std::size_t pe =
      static_cast<unsigned char>(other_bitness[0x3C]) | static_cast<unsigned char>(other_bitness[0x3D]) << 8;
  const bool to_x86 = tool == device::Bitness::k64;
  other_bitness[pe + 4] = to_x86 ? '\x4C' : '\x64';  // machine 0x014C or 0x8664
  other_bitness[pe + 5] = to_x86 ? '\x01' : '\x86';
  other_bitness[pe + 24] = '\x0B';  // the optional header's magic, 0x010B or 0x020B
  other_bitness[pe + 25] = to_x86 ? '\x01' : '\x02';

  const struct {
    const char* name;
    std::string bytes;    // written as Quandel.dll; empty: the marker DLL, which exports nothing
    std::string message;  // the box's whole text
  } cases[] = {
      {"a library of the other bitness", other_bitness,
       device::WrongImageText(shown, to_x86 ? device::ImageKind::kLibrary32 : device::ImageKind::kLibrary64,
                              tool)},
      {"a text file", "Quandel\r\n", device::WrongImageText(shown, device::ImageKind::kNotAnImage, tool)},
      {"a program", ReadFileBytes(ToolUnderTest()),
       device::WrongImageText(shown, device::ImageKind::kProgram, tool)},
      // Its headers pass; the loader then fails with "bad format", which has the tool's own words.
      {"a library cut short", stand_in.substr(0, 4096),
       device::LoadFailedText(shown, device::kErrorBadExeFormat, "")},
      {"a library without the functions", "", device::MissingFunctionText(shown, device::kDetectDevice, tool)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFileW(library.c_str());
    if (c.bytes.empty()) {
      Plant(App(), L"Quandel.dll");
    } else {
      const HANDLE file = CreateFileW(library.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE);
      DWORD written = 0;
      WriteFile(file, c.bytes.data(), static_cast<DWORD>(c.bytes.size()), &written, nullptr);
      CloseHandle(file);
    }
    Start(App());
    const FoundBox box = TakeErrorBox();
    ASSERT_NE(box.box, nullptr) << "no error box";
    EXPECT_EQ(box.caption, L"Orvane");
    EXPECT_EQ(Utf8(box.text), c.message);
    EXPECT_EQ(ExitCode(), 1u);
    EXPECT_EQ(FindMainWindow(process_.dwProcessId, 0).form, nullptr) << "the window showed";
    ForgetProcess();
  }
}

}  // namespace
}  // namespace e2e
