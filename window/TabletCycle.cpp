#include "window/TabletCycle.h"

#include "calibration/Reset.h"
#include "window/StatusTexts.h"

#include <new>
#include <utility>

namespace window {

namespace {
// A freshly plugged tablet gets a few seconds before it is read, and the operator
// sees progress meanwhile: 1 s, then about 31 dots over 3 s.
constexpr std::uint32_t kFoundWait = 1000;
constexpr std::uint32_t kResetWait = 1000;
constexpr std::uint32_t kDotPhase = 3000;
constexpr std::uint32_t kDotInterval = 100;
}  // namespace

// Marks a handler as running. At its end, the host gets back what the pass's pumps
// held back, and the window closes when the operator asked for that in the middle of it.
class TabletCycle::PassScope {
 public:
  explicit PassScope(TabletCycle& cycle) : cycle_(cycle) { cycle_.pass_running_ = true; }
  PassScope(const PassScope&) = delete;
  PassScope& operator=(const PassScope&) = delete;
  ~PassScope() {
    cycle_.pass_running_ = false;
    cycle_.host_.PassEnded();
    if (cycle_.close_requested_) {
      cycle_.close_requested_ = false;
      cycle_.host_.CloseWindow();
    }
  }

 private:
  TabletCycle& cycle_;
};

TabletCycle::TabletCycle(const CycleControls& controls, CycleHost& host, device::TabletDevice& device,
                         calibration::ReportSaver& saver)
    : tmrFindDevice(controls.tmrFindDevice),
      tmrWaitUplug(controls.tmrWaitUplug),
      btnReset(controls.btnReset),
      lblDeviceFound(controls.lblDeviceFound),
      Memo1(controls.Memo1),
      host_(host),
      device_(device),
      saver_(saver) {}

std::string DescribeError(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::bad_alloc&) {
    return "Out of memory. The step was stopped.";
  } catch (const std::exception& e) {
    const std::string what = e.what();
    return what.empty() ? kUnexpectedError : what;
  } catch (...) {
    return kUnexpectedError;
  }
}

template <typename Steps>
void TabletCycle::RunPass(Steps steps) {
  const PassScope pass(*this);
  try {
    steps();
  } catch (...) {
    StopOnError(std::current_exception());
  }
}

void TabletCycle::StopOnError(std::exception_ptr error) {
  stopped_ = true;
  for (Switch* trigger : {&tmrFindDevice, &tmrWaitUplug, &btnReset}) {
    try {
      trigger->Enable(false);
    } catch (...) {
      // Disarming the others still matters; the box below says what went wrong.
    }
  }
  host_.ShowError(DescribeError(std::move(error)));
}

void TabletCycle::FormCreate() { DataOk = true; }

void TabletCycle::FormShow() {
  try {
    Arm(tmrFindDevice);
  } catch (...) {
    StopOnError(std::current_exception());
  }
}

void TabletCycle::tmrFindDeviceTimer() {
  RunPass([this] {
    tmrFindDevice.Enable(false);

    // Only 0 means no tablet. Any other answer, a negative one included, is taken as a
    // tablet: the pass goes on and the read shows in the log what is there, rather than
    // "No Device found!" for a tablet the library did answer about. The unplug wait
    // reads a negative answer the other way, on purpose too.
    if (device_.DetectDevice() == 0) {
      lblDeviceFound.SetText(kNoDevice);
      Arm(tmrFindDevice);
      return;
    }

    lblDeviceFound.SetText(kTabletFound);
    if (!WaitSince(host_.TickCount(), kFoundWait)) return;

    lblDeviceFound.SetText(kReading);
    lblDeviceFound.Repaint();
    if (!ShowReadingDots()) return;

    const calibration::ReadBackOutcome read = ReadTabletData();
    if (read.result == calibration::ReadBackResult::ReportNotSaved) {
      // The rest of the pass does not run: DataOk, Memo1 and the status keep what they
      // had, nothing is armed, and the window idles until it is closed.
      stopped_ = true;
      host_.ShowError(read.report.message);
      return;
    }
    DataOk = read.result == calibration::ReadBackResult::Good;

    // From now on the operator can scroll, select and copy the log.
    Memo1.Enable(true);

    if (DataOk) {
      lblDeviceFound.SetText(kDataOk);
      lblDeviceFound.Repaint();
      return;
    }
    lblDeviceFound.SetText(kDataIncorrect);
    lblDeviceFound.Repaint();
    Arm(btnReset);
  });
}

void TabletCycle::btnResetClick() {
  RunPass([this] {
    btnReset.Enable(false);

    // The tablet may have been pulled out while the button waited.
    if (device_.DetectDevice() == 0) {
      lblDeviceFound.SetText(kNoDevice);
      Arm(tmrFindDevice);
      return;
    }

    const std::uint32_t start = host_.TickCount();
    lblDeviceFound.SetText(kResetting);
    lblDeviceFound.Repaint();
    if (!WaitSince(start, kResetWait)) return;

    switch (calibration::RunResetSequence(device_)) {
      case calibration::ResetOutcome::EraseFailed:
        lblDeviceFound.SetText(kEraseFailed);
        Arm(btnReset);
        break;
      case calibration::ResetOutcome::WriteFailed:
        lblDeviceFound.SetText(kWriteFailed);
        Arm(btnReset);
        break;
      case calibration::ResetOutcome::Success:
        lblDeviceFound.SetText(kResetSuccess);
        Arm(tmrWaitUplug);
        break;
    }
  });
}

void TabletCycle::tmrWaitUplugTimer() {
  RunPass([this] {
    tmrWaitUplug.Enable(false);

    // Unlike the search, only 1 or more counts as still attached here: a library that
    // answers with an error would otherwise hold the wait until the cable is pulled,
    // while the search that follows asks again and decides.
    if (device_.DetectDevice() >= 1) {
      Arm(tmrWaitUplug);
      return;
    }
    // The status stays; the next search pass replaces it.
    Arm(tmrFindDevice);
  });
}

calibration::ReadBackOutcome TabletCycle::ReadTabletData() {
  calibration::ReadBackOutcome outcome = calibration::ReadBack(device_, buffers_, log_, saver_);
  Memo1.SetLines(log_);
  return outcome;
}

void TabletCycle::RequestClose() {
  if (pass_running_) {
    close_requested_ = true;
    return;
  }
  host_.CloseWindow();
}

bool TabletCycle::WaitSince(std::uint32_t start, std::uint32_t milliseconds) {
  // Unsigned differences stay right across the tick counter's wrap.
  std::uint32_t elapsed = host_.TickCount() - start;
  do {
    host_.PumpMessages(elapsed < milliseconds ? milliseconds - elapsed : 0);
    elapsed = host_.TickCount() - start;
  } while (!stopped_ && elapsed < milliseconds);
  return !stopped_;
}

bool TabletCycle::ShowReadingDots() {
  const std::uint32_t start = host_.TickCount();
  std::uint32_t now = start;
  do {
    now = host_.TickCount();
    host_.Sleep(kDotInterval);
    lblDeviceFound.SetText(lblDeviceFound.Text() + ".");
    host_.PumpMessages(0);
  } while (!stopped_ && now - start < kDotPhase);
  return !stopped_;
}

void TabletCycle::Arm(Switch& trigger) {
  if (!stopped_) trigger.Enable(true);
}

}  // namespace window
