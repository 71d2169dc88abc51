/*
 * Keeps a message-only window on a thread of its own and turns the WM_COPYDATA records the hook
 * sends there into an ordered list of changes. The constructor returns once that window exists or
 * has failed. Advertise has to run before the program under test starts, because a child takes its
 * environment at its start; HookThread then puts the hook into the program's thread. Receive files
 * the records under mutex_ and wakes WaitFor and Sync on the caller's thread. Gaps in the sequence
 * numbers collect as text for Lost.
 */
#include "tests/e2e/TextRecorder.h"

#include <chrono>
#include <cstring>

#include "tests/e2e/TextChange.h"
#include "winapi/ModulePath.h"
#include "winapi/ProcAddress.h"
#include "winapi/SystemError.h"
#include "winapi/Utf8.h"

namespace e2e {

namespace {
constexpr wchar_t kRecorderClass[] = L"OrvaneE2ETextRecorder";

// The error code is read first, because building the text could overwrite it.
std::string Failure(const char* what) {
  const DWORD error = GetLastError();
  return std::string(what) + ": " + winapi::ToUtf8(winapi::SystemErrorText(error));
}
}  // namespace

TextRecorder::TextRecorder() {
  std::promise<HWND> ready;
  std::future<HWND> window = ready.get_future();
  thread_ = std::thread([this, &ready] { Run(&ready); });
  // Blocks until Run has set the promise. Run writes start_error_ before that, so it can be read
  // here without the mutex.
  window_ = window.get();
  if (window_ == nullptr) {
    thread_.join();
    if (start_error_.empty()) start_error_ = "the recorder window was not made";
  }
}

TextRecorder::~TextRecorder() {
  // The hook goes before the library that holds its procedure.
  if (hook_ != nullptr) UnhookWindowsHookEx(hook_);
  if (hook_library_ != nullptr) FreeLibrary(hook_library_);
  if (window_ != nullptr) {
    // Only the thread that made a window can destroy it, so the close is posted: WM_CLOSE destroys
    // the window, WM_DESTROY posts the quit message, GetMessageW returns 0, and Run ends for the
    // join.
    PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
  }
}

void TextRecorder::Run(std::promise<HWND>* ready) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  // The class outlives a recorder, and registering it twice in one process fails.
  if (!GetClassInfoExW(instance, kRecorderClass, &window_class)) {
    window_class.lpfnWndProc = &TextRecorder::WindowProc;
    window_class.hInstance = instance;
    window_class.lpszClassName = kRecorderClass;
    if (RegisterClassExW(&window_class) == 0) {
      start_error_ = Failure("RegisterClassEx");
      ready->set_value(nullptr);
      return;
    }
  }
  // Message-only: it takes WM_COPYDATA from the hooked program and nothing else.
  const HWND window =
      CreateWindowExW(0, kRecorderClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
  if (window == nullptr) start_error_ = Failure("CreateWindowEx");
  ready->set_value(window);
  if (window == nullptr) return;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
}

LRESULT CALLBACK TextRecorder::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    // Until this runs the user data is null, which is why WM_COPYDATA checks for it.
    SetWindowLongPtrW(window, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
  }
  auto* recorder = reinterpret_cast<TextRecorder*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_COPYDATA:
      if (recorder == nullptr) return FALSE;
      // The sender's memory is valid only until this message returns, so Receive copies what it
      // keeps.
      recorder->Receive(*reinterpret_cast<const COPYDATASTRUCT*>(lparam));
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void TextRecorder::Receive(const COPYDATASTRUCT& data) {
  std::lock_guard lock(mutex_);
  TextChangeHeader header{};
  // The size test comes first so that the subtraction cannot wrap. With a 24-byte header, 28 bytes
  // carry two characters and 27 are refused.
  if (data.dwData != kTextChangeTag || data.cbData < sizeof header ||
      (data.cbData - sizeof header) % sizeof(wchar_t) != 0) {
    lost_ += "a malformed record of " + std::to_string(data.cbData) + " bytes; ";
    return;
  }
  std::memcpy(&header, data.lpData, sizeof header);
  std::wstring text((data.cbData - sizeof header) / sizeof(wchar_t), L'\0');
  if (!text.empty())
    std::memcpy(text.data(), static_cast<const BYTE*>(data.lpData) + sizeof header,
                data.cbData - sizeof header);
  // If 5 is due and 8 arrives, the text names 5 to 8 (exclusive), and 9 is due next.
  if (header.sequence != next_sequence_) {
    lost_ += "records " + std::to_string(next_sequence_) + " to " + std::to_string(header.sequence) +
             " (exclusive) never arrived; ";
  }
  next_sequence_ = header.sequence + 1;
  if (header.kind == ChangeKind::kSync) {
    ++syncs_;
  } else {
    changes_.push_back({reinterpret_cast<HWND>(static_cast<ULONG_PTR>(header.window)), header.tick,
                        std::move(text), header.kind});
  }
  changed_.notify_all();
}

void TextRecorder::Advertise() const {
  // In decimal, as the hook parses it.
  SetEnvironmentVariableW(kRecorderVariable, std::to_wstring(reinterpret_cast<ULONG_PTR>(window_)).c_str());
}

std::string TextRecorder::HookThread(DWORD thread_id) {
  const winapi::FolderResult folder = winapi::ExecutableFolder();
  if (!folder.ok()) return "the test's own folder: " + winapi::ToUtf8(winapi::SystemErrorText(folder.error));
  const std::wstring path = folder.folder + kHookLibrary;
  if (hook_library_ == nullptr) hook_library_ = LoadLibraryW(path.c_str());
  if (hook_library_ == nullptr) return Failure(("LoadLibrary " + winapi::ToUtf8(path)).c_str());
  const auto procedure = winapi::ProcAs<HOOKPROC>(hook_library_, kHookProcedure);
  if (procedure == nullptr) return Failure(kHookProcedure);
  if (hook_ != nullptr) UnhookWindowsHookEx(hook_);
  hook_ = SetWindowsHookExW(WH_CALLWNDPROCRET, procedure, hook_library_, thread_id);
  if (hook_ == nullptr) return Failure("SetWindowsHookEx");
  return {};
}

// The caller must hold mutex_, which is not recursive. Copies are returned, so they outlast the
// lock.
std::vector<TextChange> TextRecorder::SelectLocked(HWND window) const {
  std::vector<TextChange> of_window;
  for (const TextChange& change : changes_) {
    if (change.window == window && change.kind == ChangeKind::kText) of_window.push_back(change);
  }
  return of_window;
}

std::vector<TextChange> TextRecorder::Changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

std::string TextRecorder::Sync(HWND window) {
  static const UINT sync = RegisterWindowMessageW(kSyncMessageName);
  std::uint64_t before = 0;
  {
    // Counted before sending, since the sync record can arrive before SendMessageTimeoutW returns.
    std::lock_guard lock(mutex_);
    before = syncs_;
  }
  DWORD_PTR ignored = 0;
  if (SendMessageTimeoutW(window, sync, 0, 0, SMTO_ABORTIFHUNG, 10000, &ignored) == 0) {
    return Failure("the sync message to the hooked window");
  }
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return syncs_ > before; })) {
    return "the hook's sync record never arrived";
  }
  return {};
}

std::vector<TextChange> TextRecorder::ChangesOf(HWND window) const {
  std::lock_guard lock(mutex_);
  return SelectLocked(window);
}

bool TextRecorder::WaitFor(HWND window, const std::function<bool(const std::vector<TextChange>&)>& done,
                           DWORD timeout_ms) const {
  // One fixed deadline, so that a stream of records cannot stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock lock(mutex_);
  while (!done(SelectLocked(window))) {
    // A record that came with the deadline still counts.
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) return done(SelectLocked(window));
  }
  return true;
}

std::string TextRecorder::Lost() const {
  std::lock_guard lock(mutex_);
  return lost_;
}

}  // namespace e2e
