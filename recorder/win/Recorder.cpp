// The recording Quandel.dll. It stands where the maker's library stands, hands each of
// the four calls on to that library, kept beside it as Quandel.maker.dll, unchanged,
// and gives back what the library answered, unchanged. Beside that it writes each call
// down in a recording in its own folder (recording/SessionWriter.h): what it was given
// before the library is called, and what it answered once it returns, each line flushed
// to the disk, since the sessions a recording is asked for are those in which the
// library crashes or hangs, and a PC on a workbench can lose power at any moment.
//
// The tool must see exactly what it would see without the recorder, so nothing here
// may fail a call: a recording that cannot be made is given up, and said so to a
// debugger, while the calls go on.

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device/LibraryImage.h"
#include "device/QuandelDevice.h"
#include "device/QuandelLibrary.h"
#include "recording/Recording.h"
#include "recording/SessionWriter.h"
#include "winapi/FileReplace.h"
#include "winapi/ModulePath.h"
#include "winapi/ProcAddress.h"
#include "winapi/SystemError.h"
#include "winapi/Utf8.h"

namespace {

using recording::Call;
using recording::Function;

constexpr wchar_t kMakerFile[] = L"Quandel.maker.dll";
// A resource of the recorder's own (Recorder.rc), so that a recorder put in the maker's
// place by mistake is known as one: it would call itself for ever.
constexpr wchar_t kMarker[] = L"ORVANE_QUANDEL_RECORDER";

// This library, found by an address inside it.
HMODULE Self() {
  static const HMODULE self = [] {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&Self)), &module);
    return module;
  }();
  return self;
}

std::uint64_t NowUs() {
  static const std::uint64_t frequency = [] {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    return static_cast<std::uint64_t>(f.QuadPart);
  }();
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  const auto ticks = static_cast<std::uint64_t>(now.QuadPart);
  return ticks / frequency * 1000000 + ticks % frequency * 1000000 / frequency;
}

// A module's full path; empty when it cannot be had whole.
std::wstring ModuleFile(HMODULE module) {
  std::vector<wchar_t> buffer(MAX_PATH);
  while (buffer.size() <= 32768) {
    const DWORD length = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
  return {};
}

std::string FileNameOf(const std::wstring& path) {
  return winapi::ToUtf8(path.substr(winapi::FolderOf(path).size()));
}

// Read from the module's own resources, so that no further DLL is loaded into the tool.
std::string FileVersionOf(HMODULE module) {
  const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(VS_VERSION_INFO), MAKEINTRESOURCEW(16));
  if (found == nullptr) return {};
  const HGLOBAL loaded = LoadResource(module, found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (data == nullptr) return {};
  return device::FileVersionIn(static_cast<const std::uint8_t*>(data), SizeofResource(module, found));
}

// What Windows says it is: GetVersionEx answers what the manifest asks for instead.
std::string WindowsVersion() {
  struct VersionInfo {
    ULONG size, major, minor, build, platform;
    WCHAR service_pack[128];
  } info{};
  info.size = sizeof info;
  using RtlGetVersion = LONG(WINAPI*)(VersionInfo*);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto get = ntdll ? winapi::ProcAs<RtlGetVersion>(ntdll, "RtlGetVersion") : nullptr;
  if (get == nullptr || get(&info) != 0) return {};
  return std::to_string(info.major) + "." + std::to_string(info.minor) + "." + std::to_string(info.build);
}

void SayToDebugger(const std::wstring& text) {
  OutputDebugStringW((L"Quandel recorder: " + text + L"\n").c_str());
}

// "QuandelSession-20261218054512.jsonl", then "... (2).jsonl" and on when taken.
std::wstring SessionName(const SYSTEMTIME& t, int number) {
  std::wstring text = L"QuandelSession-";
  const auto digits = [&text](unsigned value, int count) {
    std::wstring part = std::to_wstring(value);
    text += std::wstring(part.size() < static_cast<std::size_t>(count) ? count - part.size() : 0, L'0') + part;
  };
  digits(t.wYear, 4);
  for (const unsigned part : {t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond}) digits(part, 2);
  if (number > 1) text += L" (" + std::to_wstring(number) + L")";
  return text + L".jsonl";
}

// The recording file: each line written whole, or said how far it got.
class FileSink : public recording::Sink {
 public:
  explicit FileSink(winapi::UniqueHandle file) : file_(std::move(file)) {}
  std::size_t Write(std::string_view bytes, std::string& why) override {
    DWORD written = 0;
    if (!WriteFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      why = winapi::ToUtf8(winapi::SystemErrorText(GetLastError()));
    } else if (written != bytes.size()) {
      why = "the disk took only part of it";
    }
    return written;
  }
  bool Flush(std::string& why) override {
    if (FlushFileBuffers(file_.get())) return true;
    why = winapi::ToUtf8(winapi::SystemErrorText(GetLastError()));
    return false;
  }

 private:
  winapi::UniqueHandle file_;
};

class Session {
 public:
  void Loaded() {
    InitializeCriticalSection(&lock_);
    writer_.emplace(NowUs());
  }
  // The tool let the library go, or its process ends as a whole.
  void Unloaded() noexcept {
    if (writer_) writer_->Close();
  }

  std::int32_t DetectDevice(HWND window) noexcept {
    Held held(lock_);
    Call call;
    call.function = Function::DetectDevice;
    call.window = window != nullptr;
    const Begun begun = Begin(call);
    const std::int32_t result = usable_ ? device::CallDetectDevice(entries_, window) : 0;
    End(begun, call, static_cast<std::uint32_t>(result));
    return result;
  }

  std::uint32_t ReadBuffer(std::int32_t block, std::uint8_t* buffer, std::int32_t count,
                           std::int32_t reserved) noexcept {
    Held held(lock_);
    Call call = recording::TransferCall(Function::ReadBuffer, block, buffer, count, reserved, true);
    const Begun begun = Begin(call);
    const std::uint32_t result = usable_ ? device::CallReadBuffer(entries_, block, buffer, count, reserved) : 0;
    call.bytes = recording::TransferCall(Function::ReadBuffer, block, buffer, count, reserved).bytes;
    End(begun, call, result);
    return result;
  }

  std::uint32_t WriteBuffer(std::int32_t block, const std::uint8_t* buffer, std::int32_t count,
                            std::int32_t reserved) noexcept {
    Held held(lock_);
    Call call = recording::TransferCall(Function::WriteBuffer, block, buffer, count, reserved);
    const Begun begun = Begin(call);
    const std::uint32_t result =
        usable_ ? device::CallWriteBuffer(entries_, block, buffer, count, reserved) : 0;
    End(begun, call, result);
    return result;
  }

  std::uint32_t EraseBlock(std::int32_t first, std::int32_t last) noexcept {
    Held held(lock_);
    Call call;
    call.function = Function::EraseBlock;
    call.first = first;
    call.last = last;
    const Begun begun = Begin(call);
    const std::uint32_t result = usable_ ? device::CallEraseBlock(entries_, first, last) : 0;
    End(begun, call, result);
    return result;
  }

 private:
  // The calls are the tool's window thread's alone, but a lock costs nothing and keeps
  // the records whole should another thread ever call. It is recursive, so that a
  // library that calls back into the tool, which calls it again on the same thread,
  // goes on as it would without the recorder; the inner call is recorded inside the
  // outer one.
  class Held {
   public:
    explicit Held(CRITICAL_SECTION& lock) : lock_(lock) { EnterCriticalSection(&lock_); }
    ~Held() { LeaveCriticalSection(&lock_); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    CRITICAL_SECTION& lock_;
  };

  struct Begun {
    std::uint64_t number;
    std::uint64_t at_us;
  };

  // At the first call, not when the tool loads this library: the loader's lock is held
  // then, and loading another library under it is not allowed.
  Begun Begin(Call& call) noexcept {
    try {
      if (!started_) Start();
    } catch (...) {
      SayToDebugger(L"the recording could not be started: out of memory");
    }
    call.thread = GetCurrentThreadId();
    const std::uint64_t now = NowUs();
    const Begun begun{writer_->Begin(call, now), now};
    SayIfStopped();
    return begun;
  }

  void End(const Begun& begun, Call& call, std::uint32_t result) noexcept {
    call.result = result;
    writer_->End(begun.number, call, begun.at_us, NowUs());
    SayIfStopped();
  }

  void SayIfStopped() noexcept {
    if (said_stopped_ || writer_->stopped().empty()) return;
    said_stopped_ = true;
    try {
      SayToDebugger(L"the recording stopped: " + winapi::FromUtf8(writer_->stopped()));
    } catch (...) {
    }
  }

  void Start() {
    started_ = true;
    recording::Header header;
    header.recorder = FileVersionOf(Self());
    header.bitness = sizeof(void*) * 8;
    header.windows = WindowsVersion();
    const std::wstring tool = ModuleFile(nullptr);
    header.tool_file = FileNameOf(tool);
    header.tool_version = FileVersionOf(GetModuleHandleW(nullptr));
    header.library_file = winapi::ToUtf8(kMakerFile);

    const std::wstring self = ModuleFile(Self());
    const std::wstring folder = winapi::FolderOf(self);
    if (self.empty() || !winapi::IsAbsolutePath(self) || folder.empty()) {
      // No folder, no maker's library and no place for a recording: an absent tablet.
      SayToDebugger(L"the recorder's own folder cannot be found; every call answers as no tablet");
      return;
    }
    LoadMaker(folder, header);

    SYSTEMTIME now;
    GetLocalTime(&now);
    std::wstring path;
    std::wstring reason;
    // Made with its header, then opened for the lines that follow.
    winapi::UniqueHandle file = winapi::CreateNewFile(
        [&](int number) { return folder + SessionName(now, number); }, recording::HeaderLine(header),
        [&](int attempt) {
          return winapi::TemporaryNameBeside(folder + SessionName(now, 1), L"QuandelSession", attempt);
        },
        path, reason);
    if (!file) {
      SayToDebugger(L"cannot create the recording " + path + L": " + reason);
      return;
    }
    writer_->Continue(std::make_unique<FileSink>(std::move(file)));
  }

  void LoadMaker(const std::wstring& folder, recording::Header& header) {
    const device::QuandelLibrary maker = device::LoadQuandelFile(folder + kMakerFile);
    if (!maker.ok()) {
      header.library_error = "Quandel.maker.dll cannot be used, so every call answered as no tablet. " +
                             RecorderAdvice(WithoutFolder(maker.error, folder));
      return;
    }
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(maker.entries.DetectDevice)), &module);
    if (module != nullptr && FindResourceW(module, kMarker, MAKEINTRESOURCEW(10)) != nullptr) {
      header.library_error = winapi::ToUtf8(kMakerFile) +
                             " is a copy of this recorder, not the tablet maker's library; every call answers "
                             "as no tablet";
      return;
    }
    header.library_version = module ? FileVersionOf(module) : std::string();
    entries_ = maker.entries;
    usable_ = true;
  }

  // The tool's own advice is for its own Quandel.dll; in the recorder's folder the
  // maker's library stands beside the recorder under another name.
  static std::string RecorderAdvice(std::string text) {
    const std::pair<std::string_view, std::string_view> advice[] = {
        {"Copy the maker's Quandel.dll into that folder, beside Orvane.exe, and start the tool again.",
         "Copy the maker's Quandel.dll into the tool's folder as Quandel.maker.dll, beside the recorder's "
         "Quandel.dll, and start the tool again."},
        {"Put the tablet maker's Quandel.dll there in its place.",
         "Put the tablet maker's Quandel.dll there in its place, named Quandel.maker.dll."},
        {"Copy the tablet maker's Quandel.dll there again.",
         "Copy the tablet maker's Quandel.dll there again, as Quandel.maker.dll."},
        {" package of Orvane Tool, which matches this Quandel.dll.",
         " package of Orvane Tool and the recorder from its recorder zip, which match this library."},
    };
    for (const auto& [tool, recorder] : advice) {
      if (const std::size_t at = text.find(tool); at != std::string::npos)
        text.replace(at, tool.size(), recorder);
    }
    return text;
  }

  // A recording names files, never the folders they are in: a folder may carry a
  // person's name.
  static std::string WithoutFolder(std::string text, const std::wstring& folder) {
    const std::string shown = winapi::ToUtf8(folder);
    for (std::size_t at = text.find(shown); !shown.empty() && at != std::string::npos;
         at = text.find(shown, at)) {
      text.erase(at, shown.size());
    }
    return text;
  }

  CRITICAL_SECTION lock_{};
  bool started_ = false;
  bool usable_ = false;
  bool said_stopped_ = false;
  device::QuandelEntryPoints entries_;
  std::optional<recording::SessionWriter> writer_;
};

Session session;

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    session.Loaded();
  } else if (reason == DLL_PROCESS_DETACH) {
    session.Unloaded();
  }
  return TRUE;
}

// stdcall, as the maker's library is taken to be; the tool calls either convention.
__declspec(dllexport) std::int32_t __stdcall DetectDevice(HWND window) { return session.DetectDevice(window); }

__declspec(dllexport) std::uint32_t
    __stdcall ReadBuffer(std::int32_t block, std::uint8_t* buffer, std::int32_t count, std::int32_t reserved) {
  return session.ReadBuffer(block, buffer, count, reserved);
}

__declspec(dllexport) std::uint32_t __stdcall WriteBuffer(std::int32_t block, const std::uint8_t* buffer,
                                                          std::int32_t count, std::int32_t reserved) {
  return session.WriteBuffer(block, buffer, count, reserved);
}

__declspec(dllexport) std::uint32_t __stdcall EraseBlock(std::int32_t first, std::int32_t last) {
  return session.EraseBlock(first, last);
}

}  // extern "C"
