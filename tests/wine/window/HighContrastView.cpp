// The window as a high-contrast theme paints it, for make run's screenshots: Wine always
// answers that high contrast is off, so this program shows the real window with its
// high-contrast query answering "on", in the prefix's colour scheme. The tablet it
// checks has a bad checksum in its 8191 copy, so the window settles on bad data with
// the button enabled.

#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "calibration/ReadBack.h"
#include "device/TabletDevice.h"
#include "window/Unit1.h"

namespace {

class BadTablet final : public device::TabletDevice {
 public:
  std::int32_t DetectDevice() override { return 1; }
  bool ReadBuffer(std::int32_t, std::uint8_t* buffer, std::int32_t count, std::int32_t) override {
    if (count != 64) return false;
    // The factory record, with its last checksum byte wrong.
    std::fill(buffer, buffer + 64, std::uint8_t{0xFF});
    const std::uint8_t head[] = {0x06, 0x0E, 0x1D, 0x01};
    std::copy(std::begin(head), std::end(head), buffer);
    buffer[62] = 0x39;
    buffer[63] = 0x07;
    return true;
  }
  bool WriteBuffer(std::int32_t, const std::uint8_t*, std::int32_t, std::int32_t) override { return false; }
  bool EraseBlock(std::int32_t, std::int32_t) override { return false; }
};

class NoReports final : public calibration::ReportSaver {
 public:
  calibration::SaveResult Save(const calibration::LogLines&) override { return {}; }
};

bool HighContrastOn() { return true; }

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show_command) {
  SetProcessDPIAware();
  BadTablet tablet;
  NoReports reports;
  TForm1 form(tablet, reports);
  form.SetHighContrastQuery(&HighContrastOn);
  if (!form.Create(instance)) return 1;
  form.Show(show_command);
  return ui::win::RunMessageLoop(form.Handle());
}
