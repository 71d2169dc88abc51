#include "device/QuandelDevice.h"

#include "device/Quandel.h"

namespace device {

std::int32_t QuandelDevice::DetectDevice() { return ::DetectDevice(window_); }

bool QuandelDevice::ReadBuffer(std::int32_t block, std::uint8_t* buffer, std::int32_t count,
                               std::int32_t reserved) {
  return ::ReadBuffer(block, buffer, count, reserved) != 0;
}

bool QuandelDevice::WriteBuffer(std::int32_t block, const std::uint8_t* buffer,
                                std::int32_t count, std::int32_t reserved) {
  return ::WriteBuffer(block, buffer, count, reserved) != 0;
}

bool QuandelDevice::EraseBlock(std::int32_t first, std::int32_t last) {
  return ::EraseBlock(first, last) != 0;
}

}  // namespace device
