#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "calibration/ReadBack.h"
#include "device/TabletDevice.h"

// The tablet cycle: wait for a tablet, check it, offer a reset, wait for the replug.
// It knows the window only through the small interfaces below, so that a test can
// drive whole passes with fake controls and a virtual clock.
namespace window {

// The enabled flag of a timer, the reset button or the log view. Enabling a timer
// starts a new period; disabling it stops its ticks.
class Switch {
 public:
  virtual ~Switch() = default;
  virtual bool Enabled() const = 0;
  virtual void Enable(bool on) = 0;
};

// The status line. A CR in the text starts its second line.
class StatusLabel {
 public:
  virtual ~StatusLabel() = default;
  virtual std::string Text() const = 0;
  virtual void SetText(const std::string& text) = 0;
  // Paints now, without waiting for the message loop.
  virtual void Repaint() = 0;
};

class LogView : public Switch {
 public:
  virtual void SetLines(const calibration::LogLines& lines) = 0;
};

// What a pass needs from the platform besides the controls and the tablet.
class CycleHost {
 public:
  virtual ~CycleHost() = default;
  // Milliseconds; wraps around about every 49.7 days.
  virtual std::uint32_t TickCount() = 0;
  virtual void Sleep(std::uint32_t milliseconds) = 0;
  // Hands every pending window message to its handler. While none is pending it may
  // block for up to max_wait milliseconds until one arrives.
  virtual void PumpMessages(std::uint32_t max_wait) = 0;
  virtual void ShowError(const std::string& message) = 0;
  virtual void CloseWindow() = 0;
  // A pass is over, however it ended and whichever handler ran it. What its pumps held
  // back from the program's own loop (the request to quit) goes on from here.
  virtual void PassEnded() = 0;
};

// What the error box says of an error that carries no text of its own.
inline constexpr char kUnexpectedError[] = "An unexpected error stopped the step.";

// The operator's sentence for an error that stopped a handler.
std::string DescribeError(std::exception_ptr error);

struct CycleControls {
  Switch& tmrFindDevice;
  Switch& tmrWaitUplug;
  Switch& btnReset;
  StatusLabel& lblDeviceFound;
  LogView& Memo1;
};

// There is no state variable: the state is which of the two timers or the button is
// enabled, together with the status text. At most one of them is enabled at a time,
// and none while a handler runs, so no pass can start inside another even though the
// waits pump messages.
class TabletCycle {
 public:
  TabletCycle(const CycleControls& controls, CycleHost& host, device::TabletDevice& device,
              calibration::ReportSaver& saver);
  TabletCycle(const TabletCycle&) = delete;
  TabletCycle& operator=(const TabletCycle&) = delete;

  void FormCreate();
  void FormShow();
  void tmrFindDeviceTimer();
  void btnResetClick();
  void tmrWaitUplugTimer();

  // Reads and checks the three copies into Memo1 and saves the report when they pass.
  calibration::ReadBackOutcome ReadTabletData();

  // The operator closes the window. A running pass is not cut short: the window
  // closes once it has finished, device calls and report file included.
  void RequestClose();

  // Shows an error that stopped a handler in the error box, like a failed save, and
  // disarms every trigger, so the window idles until it is closed. An error raised in
  // a message that a pass's wait handed on ends that pass too, at the wait.
  void StopOnError(std::exception_ptr error);

  bool DataOk = false;

 private:
  class PassScope;

  // Runs one handler's steps. An error that escapes them is shown in the error box,
  // like a failed save, and leaves nothing armed, so the window idles until closed.
  template <typename Steps>
  void RunPass(Steps steps);

  // Pumps messages until `milliseconds` have passed since `start`; at least once.
  // False when an error stopped the cycle meanwhile: the pass must end there.
  bool WaitSince(std::uint32_t start, std::uint32_t milliseconds);
  bool ShowReadingDots();
  // Enables a trigger, unless an error has stopped the cycle for good.
  void Arm(Switch& trigger);

  Switch& tmrFindDevice;
  Switch& tmrWaitUplug;
  Switch& btnReset;
  StatusLabel& lblDeviceFound;
  LogView& Memo1;

  CycleHost& host_;
  device::TabletDevice& device_;
  calibration::ReportSaver& saver_;
  calibration::ReadBuffers buffers_{};
  calibration::LogLines log_;
  bool pass_running_ = false;
  bool close_requested_ = false;
  bool stopped_ = false;
};

}  // namespace window
