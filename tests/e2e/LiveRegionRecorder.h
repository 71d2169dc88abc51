#pragma once

// Records what a screen reader is told to speak: every EVENT_OBJECT_LIVEREGIONCHANGED
// a program raises, with when it raised it, through an out-of-context WinEvent hook on
// a thread of its own, as Narrator and NVDA listen. The events arrive a moment later;
// which text each one announced is told by the time, against the texts' own record.

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

struct Announcement {
  HWND window;
  DWORD time;  // GetTickCount when the program raised the event
};

class LiveRegionRecorder {
 public:
  // Listens to every process from now on; the caller picks out its program's windows.
  LiveRegionRecorder();
  ~LiveRegionRecorder();
  LiveRegionRecorder(const LiveRegionRecorder&) = delete;
  LiveRegionRecorder& operator=(const LiveRegionRecorder&) = delete;

  // Empty when the hook is in place; otherwise why not.
  const std::string& StartError() const { return start_error_; }
  std::vector<Announcement> Of(HWND window) const;

 private:
  static void CALLBACK OnEvent(HWINEVENTHOOK hook, DWORD event, HWND window, LONG object, LONG child,
                               DWORD thread, DWORD time);
  void Run();

  std::thread thread_;
  DWORD thread_id_ = 0;
  std::string start_error_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  std::vector<Announcement> announcements_;
};

}  // namespace e2e
