#include "tests/e2e/LiveRegionRecorder.h"

#include <atomic>

namespace e2e {

namespace {
constexpr DWORD kLiveRegionChanged = 0x8019;  // EVENT_OBJECT_LIVEREGIONCHANGED
// Out-of-context hooks call back with no context of their own; one recorder at a time.
std::atomic<LiveRegionRecorder*> current{nullptr};
}  // namespace

LiveRegionRecorder::LiveRegionRecorder() {
  current = this;
  thread_ = std::thread([this] { Run(); });
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return started_; });
}

LiveRegionRecorder::~LiveRegionRecorder() {
  if (thread_id_ != 0) PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
  if (thread_.joinable()) thread_.join();
  current = nullptr;
}

void CALLBACK LiveRegionRecorder::OnEvent(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child,
                                          DWORD, DWORD time) {
  LiveRegionRecorder* const recorder = current;
  if (event != kLiveRegionChanged || object != OBJID_CLIENT || child != CHILDID_SELF || recorder == nullptr)
    return;
  std::lock_guard lock(recorder->mutex_);
  recorder->announcements_.push_back({window, time});
}

void LiveRegionRecorder::Run() {
  MSG message;
  PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // this thread's queue, for the quit
  const HWINEVENTHOOK hook = SetWinEventHook(kLiveRegionChanged, kLiveRegionChanged, nullptr, &OnEvent, 0, 0,
                                             WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
  {
    std::lock_guard lock(mutex_);
    if (hook == nullptr) start_error_ = "SetWinEventHook failed: error " + std::to_string(GetLastError());
    thread_id_ = GetCurrentThreadId();
    started_ = true;
  }
  ready_.notify_all();
  if (hook == nullptr) return;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  UnhookWinEvent(hook);
}

std::vector<Announcement> LiveRegionRecorder::Of(HWND window) const {
  std::lock_guard lock(mutex_);
  std::vector<Announcement> of_window;
  for (const Announcement& a : announcements_) {
    if (a.window == window) of_window.push_back(a);
  }
  return of_window;
}

}  // namespace e2e
