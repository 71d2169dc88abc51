#include "simtablet/win/StateStore.h"

#include <windows.h>
#include <sddl.h>
#include <shlobj.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "simtablet/Replay.h"
#include "simtablet/StateFile.h"
#include "winapi/FileReplace.h"
#include "winapi/Handle.h"
#include "winapi/SystemError.h"
#include "winapi/Utf8.h"

namespace simtablet::win {

namespace {

// Far above the largest state the serialiser writes; anything bigger is not ours.
constexpr LONGLONG kMaxStateBytes = 4 * 1024 * 1024;

using winapi::Own;
using winapi::UniqueHandle;

struct CoTaskMemFreer {
  void operator()(wchar_t* text) const { CoTaskMemFree(text); }
};

// Takes the error first, so nothing can overwrite the last error before it is read.
StoreResult Failure(DWORD error, const wchar_t* what, const std::wstring& path) {
  return StoreResult{false, std::wstring(what) + L" " + path + L": " + winapi::SystemErrorText(error)};
}

std::wstring Join(const std::wstring& folder, const wchar_t* name) {
  if (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) return folder + name;
  return folder + L"\\" + name;
}

// Answers the folder's one true name, so that every spelling of it (case, "..", a
// trailing backslash, a short name) meets at one lock.
StoreResult CanonicalFolder(const std::wstring& folder, std::wstring& canonical) {
  const UniqueHandle handle = Own(CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return Failure(GetLastError(), L"cannot open the state folder", folder);
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(handle.get(), path.data(), static_cast<DWORD>(path.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return Failure(GetLastError(), L"cannot resolve the state folder", folder);
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(length);
  }
  // The file system ignores case, so the lock must too.
  const int size = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, path.data(),
                                 static_cast<int>(path.size()), nullptr, 0, nullptr, nullptr, 0);
  canonical.assign(static_cast<std::size_t>(size), L'\0');
  if (size == 0 ||
      LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, path.data(), static_cast<int>(path.size()),
                    canonical.data(), size, nullptr, nullptr, 0) != size) {
    return Failure(GetLastError(), L"cannot resolve the state folder", folder);
  }
  return StoreResult{true, {}};
}

// FNV-1a over the UTF-16 units: a path may be longer than a kernel object's name and
// holds backslashes, which a name may not hold past its namespace prefix.
std::wstring LockNameOf(const std::wstring& canonical) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (const wchar_t unit : canonical) {
    for (const unsigned byte : {unsigned(unit) & 0xFFu, unsigned(unit) >> 8}) {
      hash = (hash ^ byte) * 0x100000001B3ull;
    }
  }
  wchar_t hex[17] = {};
  for (int i = 15; i >= 0; --i, hash >>= 4) hex[i] = L"0123456789abcdef"[hash & 0xF];
  return std::wstring(L"Local\\QuandelSim-") + hex;
}

// The lock's access rules. The tool asks for administrator rights and quandelsim does
// not; both run as the same user, so that user, and only that user, may wait on the
// lock and release it. The label keeps out that user's processes below medium
// integrity (a sandboxed reader, say): holding the lock would freeze the tool.
StoreResult LockAccessSddl(std::wstring& sddl) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return Failure(GetLastError(), L"cannot read the user of", L"this process");
  }
  const UniqueHandle owned_token(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::uint8_t> user(size);
  wchar_t* sid = nullptr;
  if (size == 0 || !GetTokenInformation(token, TokenUser, user.data(), size, &size) ||
      !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
    return Failure(GetLastError(), L"cannot read the user of", L"this process");
  }
  const winapi::LocalMemory<wchar_t> owned_sid(sid);
  // SYNCHRONIZE | READ_CONTROL | MUTEX_MODIFY_STATE; no read, write or execute up.
  sddl = std::wstring(L"D:P(A;;0x00120001;;;") + sid + L")S:(ML;;NWNRNX;;;ME)";
  return StoreResult{true, {}};
}

struct MutexReleaser {
  void operator()(HANDLE mutex) const noexcept {
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  }
};

// Owned while held: released and closed together.
using HeldLock = std::unique_ptr<void, MutexReleaser>;

// A named mutex: a caller sleeps until the holder lets go, however long the queue, and
// a holder that dies hands it on at once instead of leaving a stale lock behind.
StoreResult Lock(const std::wstring& folder, HeldLock& held) {
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return Failure(GetLastError(), L"cannot create the state folder", folder);
  }
  std::wstring name;
  if (StoreResult named = LockName(folder, name); !named.ok) return named;
  std::wstring sddl;
  if (StoreResult described = LockAccessSddl(sddl); !described.ok) return described;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    return Failure(GetLastError(), L"cannot describe the access of lock", name);
  }
  const winapi::LocalMemory<void> owned_descriptor(descriptor);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  UniqueHandle mutex = Own(CreateMutexExW(&attributes, name.c_str(), 0, SYNCHRONIZE | MUTEX_MODIFY_STATE));
  if (!mutex) return Failure(GetLastError(), L"cannot open lock", name + L" of " + folder);
  switch (WaitForSingleObject(mutex.get(), INFINITE)) {
    case WAIT_OBJECT_0:
    // The last holder died holding it. The state on disk is still whole, since every
    // save replaces the file in one step, so the lock is ours and the call goes on.
    case WAIT_ABANDONED:
      held.reset(mutex.release());
      return StoreResult{true, {}};
    default:
      return Failure(GetLastError(), L"cannot wait for lock", name + L" of " + folder);
  }
}

// The whole file into `bytes`; `missing` tells a file that is not there from an error.
StoreResult ReadWhole(const std::wstring& path, std::vector<std::uint8_t>& bytes, bool& missing) {
  missing = false;
  // Sharing delete too, as every open of the state does, so that no reader ever stands
  // in the way of a replace.
  const UniqueHandle file = Own(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return Failure(GetLastError(), L"cannot open", path);
    missing = true;
    return StoreResult{true, {}};
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return Failure(GetLastError(), L"cannot read", path);
  if (size.QuadPart > kMaxStateBytes) return StoreResult{false, path + L": too large for a state file"};
  bytes.assign(static_cast<std::size_t>(size.QuadPart), 0);
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD got = 0;
    if (!ReadFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &got, nullptr)) {
      return Failure(GetLastError(), L"cannot read", path);
    }
    if (got == 0) break;
    done += got;
  }
  bytes.resize(done);
  return StoreResult{true, {}};
}

StoreResult Load(const std::wstring& path, std::optional<Tablet>& tablet) {
  std::vector<std::uint8_t> bytes;
  bool missing = false;
  if (StoreResult read = ReadWhole(path, bytes, missing); !read.ok) return read;
  if (missing) {
    tablet.emplace();
    return StoreResult{true, {}};
  }
  ParsedState parsed = ParseState(bytes);
  if (!parsed.tablet) {
    return StoreResult{
        false, path + L": " + winapi::FromUtf8(parsed.error) + L" (quandelsim reset-state starts over)"};
  }
  tablet = std::move(parsed.tablet);
  return StoreResult{true, {}};
}

StoreResult LoadReplay(const std::wstring& path, std::optional<Replay>& replay) {
  std::vector<std::uint8_t> bytes;
  bool missing = false;
  replay.reset();
  if (StoreResult read = ReadWhole(path, bytes, missing); !read.ok || missing) return read;
  ParsedReplay parsed = ParseReplay(bytes);
  if (!parsed.replay) {
    return StoreResult{false,
                       path + L": " + winapi::FromUtf8(parsed.error) + L" (quandelsim replay off ends it)"};
  }
  replay = std::move(parsed.replay);
  return StoreResult{true, {}};
}

// A new file beside the old one, flushed, then put in the old one's place in one step:
// a reader finds the old state or the new one, never part of either. This runs in the
// tool, which is elevated, on a folder the user can write to; so the new file is made
// the way the tool makes its report, never through anything planted under its name.
StoreResult SaveBytes(const std::wstring& path, const std::vector<std::uint8_t>& bytes, const wchar_t* stem) {
  std::wstring reason;
  if (!winapi::WriteFileReplacing(
          path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
          [&path, stem](int attempt) { return winapi::TemporaryNameBeside(path, stem, attempt); }, reason)) {
    return StoreResult{false, L"cannot save " + path + L": " + reason};
  }
  return StoreResult{true, {}};
}

StoreResult Save(const std::wstring& folder, const Tablet& tablet) {
  return SaveBytes(StatePath(folder), SerializeState(tablet), L"state");
}

std::wstring ReplayPath(const std::wstring& folder) { return Join(folder, L"replay.bin"); }
std::wstring ScriptPath(const std::wstring& folder) { return Join(folder, L"replay-script.bin"); }

// The replay ends with its files; a link planted under a name goes, not what it names.
StoreResult RemoveReplay(const std::wstring& folder) {
  for (const std::wstring& path : {ReplayPath(folder), ScriptPath(folder)}) {
    if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
      return Failure(GetLastError(), L"cannot remove", path);
    }
  }
  return StoreResult{true, {}};
}

// The script read a step at a time, at its place in the file: a call's cost does not
// grow with the recording.
class FileScript : public ScriptSource {
 public:
  StoreResult Open(const std::wstring& path) {
    path_ = path;
    file_ = Own(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_) return Failure(GetLastError(), L"cannot open", path);
    std::vector<std::uint8_t> bytes(kScriptHeaderBytes);
    std::string error;
    LARGE_INTEGER size{};
    std::optional<ScriptHeader> header;
    if (!ReadAt(0, bytes) || !(header = ParseScriptHeader(bytes, error))) {
      return StoreResult{false, path + L": " + winapi::FromUtf8(error.empty() ? "cannot read it" : error) +
                                    L" (quandelsim replay off ends it)"};
    }
    if (!GetFileSizeEx(file_.get(), &size) || static_cast<std::uint64_t>(size.QuadPart) != header->FileSize()) {
      return StoreResult{false, path +
                                    L": the replay script is cut short or has bytes after its end "
                                    L"(quandelsim replay off ends it)"};
    }
    header_ = *header;
    return StoreResult{true, {}};
  }
  const ScriptHeader& header() const override { return header_; }
  std::optional<ReplayStep> Step(std::uint32_t index, std::string& error) override {
    std::vector<std::uint8_t> bytes(kScriptStepBytes);
    if (index >= header_.steps || !ReadAt(header_.StepOffset(index), bytes)) {
      error = "the replay script's step " + std::to_string(index + 1) + " cannot be read";
      return std::nullopt;
    }
    return ParseScriptStep(bytes, error);
  }
  std::optional<std::string> Cut(std::string& error) override {
    std::vector<std::uint8_t> bytes(std::size_t{header_.cut_bytes} + 4);
    if (!ReadAt(header_.CutOffset(), bytes)) {
      error = "the replay script's cut cannot be read";
      return std::nullopt;
    }
    return ParseScriptCut(bytes, error);
  }

 private:
  bool ReadAt(std::uint64_t offset, std::vector<std::uint8_t>& bytes) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    return ReadFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, &at) &&
           got == bytes.size();
  }
  std::wstring path_;
  UniqueHandle file_;
  ScriptHeader header_;
};

StoreResult LockedFolder(std::wstring& folder, HeldLock& lock) {
  folder = StateFolder();
  if (folder.empty()) return StoreResult{false, L"no state folder: neither QUANDEL_SIM_DIR nor LOCALAPPDATA"};
  return Lock(folder, lock);
}

// The tablet of `folder`, whose lock is held, changed by `use` and saved when it changed.
StoreResult UseStateIn(const std::wstring& folder, const std::function<void(Tablet&)>& use) {
  std::optional<Tablet> tablet;
  if (StoreResult loaded = Load(StatePath(folder), tablet); !loaded.ok) return loaded;
  const Tablet before = *tablet;
  use(*tablet);
  if (*tablet == before) return StoreResult{true, {}};
  return Save(folder, *tablet);
}

}  // namespace

std::wstring StateFolder() {
  const DWORD needed = GetEnvironmentVariableW(L"QUANDEL_SIM_DIR", nullptr, 0);
  if (needed > 1) {
    std::wstring value(needed, L'\0');
    const DWORD length = GetEnvironmentVariableW(L"QUANDEL_SIM_DIR", value.data(), needed);
    if (length > 0 && length < needed) {
      value.resize(length);
      return value;
    }
  }
  wchar_t* local = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local);
  const std::unique_ptr<wchar_t, CoTaskMemFreer> owned(local);
  if (FAILED(result) || !local) return {};
  return Join(local, L"QuandelSim");
}

std::wstring StatePath(const std::wstring& folder) { return Join(folder, L"state.bin"); }

StoreResult LockName(const std::wstring& folder, std::wstring& name) {
  std::wstring canonical;
  if (StoreResult resolved = CanonicalFolder(folder, canonical); !resolved.ok) return resolved;
  name = LockNameOf(canonical);
  return StoreResult{true, {}};
}

StoreResult UseState(const std::function<void(Tablet&)>& use) {
  std::wstring folder;
  HeldLock lock;
  if (StoreResult locked = LockedFolder(folder, lock); !locked.ok) return locked;
  return UseStateIn(folder, use);
}

StoreResult ReplaceState(const Tablet& tablet) {
  std::wstring folder;
  HeldLock lock;
  if (StoreResult locked = LockedFolder(folder, lock); !locked.ok) return locked;
  if (StoreResult removed = RemoveReplay(folder); !removed.ok) return removed;
  return Save(folder, tablet);
}

StoreResult UseReplayOrState(const std::function<void(Replay&, ScriptSource&)>& replay,
                             const std::function<void(Tablet&)>& use) {
  std::wstring folder;
  HeldLock lock;
  if (StoreResult locked = LockedFolder(folder, lock); !locked.ok) return locked;
  std::optional<Replay> set;
  if (StoreResult loaded = LoadReplay(ReplayPath(folder), set); !loaded.ok) return loaded;
  if (!set) return UseStateIn(folder, use);
  FileScript script;
  if (StoreResult opened = script.Open(ScriptPath(folder)); !opened.ok) return opened;
  const Replay before = *set;
  replay(*set, script);
  if (*set == before) return StoreResult{true, {}};
  return SaveBytes(ReplayPath(folder), SerializeReplay(*set), L"replay");
}

StoreResult SetReplay(bool timed, const ReplayScript& script) {
  std::wstring folder;
  HeldLock lock;
  if (StoreResult locked = LockedFolder(folder, lock); !locked.ok) return locked;
  const std::vector<std::uint8_t> bytes = SerializeScript(script);
  std::string error;
  const std::optional<ScriptHeader> header =
      ParseScriptHeader(std::span(bytes).first(kScriptHeaderBytes), error);
  if (!header) return StoreResult{false, L"the replay script cannot be made: " + winapi::FromUtf8(error)};
  // The progress last: a set that fails on the way leaves no replay, not half of one.
  if (StoreResult removed = RemoveReplay(folder); !removed.ok) return removed;
  if (StoreResult saved = SaveBytes(ScriptPath(folder), bytes, L"replay-script"); !saved.ok) return saved;
  Replay replay;
  replay.timed = timed;
  replay.script = header->id;
  return SaveBytes(ReplayPath(folder), SerializeReplay(replay), L"replay");
}

StoreResult EndReplay() {
  std::wstring folder;
  HeldLock lock;
  if (StoreResult locked = LockedFolder(folder, lock); !locked.ok) return locked;
  return RemoveReplay(folder);
}

StoreResult ReadReplay(const std::function<void(const Replay&, ScriptSource&)>& read, bool& set) {
  set = false;
  std::wstring folder;
  HeldLock lock;
  if (StoreResult locked = LockedFolder(folder, lock); !locked.ok) return locked;
  std::optional<Replay> replay;
  if (StoreResult loaded = LoadReplay(ReplayPath(folder), replay); !loaded.ok || !replay) return loaded;
  FileScript script;
  if (StoreResult opened = script.Open(ScriptPath(folder)); !opened.ok) return opened;
  set = true;
  read(*replay, script);
  return StoreResult{true, {}};
}

}  // namespace simtablet::win
