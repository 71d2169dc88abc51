#pragma once

#include <windows.h>

#include "device/QuandelLibrary.h"
#include "device/TabletDevice.h"

namespace device {

// The four calls as the library answers them: its whole result register, unjudged. On
// x86 each is made in whichever convention the library was built with.
std::int32_t CallDetectDevice(const QuandelEntryPoints& entries, HWND window);
std::uint32_t CallReadBuffer(const QuandelEntryPoints& entries, std::int32_t block, std::uint8_t* buffer,
                             std::int32_t count, std::int32_t reserved);
std::uint32_t CallWriteBuffer(const QuandelEntryPoints& entries, std::int32_t block, const std::uint8_t* buffer,
                              std::int32_t count, std::int32_t reserved);
std::uint32_t CallEraseBlock(const QuandelEntryPoints& entries, std::int32_t first, std::int32_t last);

// The real tablet, through the functions of a loaded Quandel.dll. DetectDevice is given
// the main window's handle.
class QuandelDevice final : public TabletDevice {
 public:
  explicit QuandelDevice(const QuandelEntryPoints& entries, HWND window = nullptr)
      : entries_(entries), window_(window) {}
  void SetWindow(HWND window) { window_ = window; }

  std::int32_t DetectDevice() override;
  bool ReadBuffer(std::int32_t block, std::uint8_t* buffer, std::int32_t count, std::int32_t reserved) override;
  bool WriteBuffer(std::int32_t block, const std::uint8_t* buffer, std::int32_t count,
                   std::int32_t reserved) override;
  bool EraseBlock(std::int32_t first, std::int32_t last) override;

 private:
  QuandelEntryPoints entries_;
  HWND window_;
};

}  // namespace device
