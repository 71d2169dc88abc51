#pragma once

// Records every text change of another process's window thread as it happens, through
// the hook in orvane_text_hook.dll, instead of sampling the windows from outside: a
// status that lasts a moment is seen, and two quick changes stay two.

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/TextChange.h"

namespace e2e {

struct TextChange {
  HWND window;
  DWORD tick;  // GetTickCount in the program when it happened
  std::wstring text;
  ChangeKind kind = ChangeKind::kText;
};

class TextRecorder {
 public:
  // Starts the thread whose message-only window receives the hook's records.
  TextRecorder();
  ~TextRecorder();
  TextRecorder(const TextRecorder&) = delete;
  TextRecorder& operator=(const TextRecorder&) = delete;

  // Empty when the recorder runs; otherwise why it does not.
  const std::string& StartError() const { return start_error_; }

  // Names this recorder in the environment that programs started from now inherit.
  void Advertise() const;

  // Hooks the given thread of another process, best while it is still suspended so
  // that its first text is recorded too. Empty on success; otherwise what failed.
  std::string HookThread(DWORD thread_id);

  // The texts that window was given so far, in order.
  std::vector<TextChange> ChangesOf(HWND window) const;

  // Every text and enabled-state change of every window so far, in order.
  std::vector<TextChange> Changes() const;

  // Asks the hooked thread, through `window`, for a sync record and waits for it: once
  // it is in, a record lost before it, the last change included, shows in Lost().
  // Empty on success; otherwise what failed.
  std::string Sync(HWND window);

  // Waits until `done` holds for the changes of `window`; false when the timeout came
  // first. `done` sees the changes as they stand at each new record, under the
  // recorder's lock, so it must not call back into the recorder.
  bool WaitFor(HWND window, const std::function<bool(const std::vector<TextChange>&)>& done,
               DWORD timeout_ms) const;

  // Records the hook sent that never arrived, as text; empty when none was lost.
  std::string Lost() const;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void Run(std::promise<HWND>* ready);
  void Receive(const COPYDATASTRUCT& data);
  std::vector<TextChange> SelectLocked(HWND window) const;

  std::string start_error_;
  HWND window_ = nullptr;
  HMODULE hook_library_ = nullptr;
  HHOOK hook_ = nullptr;
  std::thread thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<TextChange> changes_;
  std::uint64_t next_sequence_ = 0;
  std::uint64_t syncs_ = 0;
  std::string lost_;
};

}  // namespace e2e
