#pragma once

#include <cstdint>

namespace device {

// The tablet as the rest of the program reaches it: the four calls of the maker's
// library, with its one-byte Booleans already turned into bool. The window binds
// this to Quandel.dll; tests bind it to fakes.
class TabletDevice {
 public:
  virtual ~TabletDevice() = default;

  // 0 means no tablet. Callers differ on negative answers, so they get the raw value.
  virtual std::int32_t DetectDevice() = 0;
  virtual bool ReadBuffer(std::int32_t block, std::uint8_t* buffer, std::int32_t count,
                          std::int32_t reserved) = 0;
  virtual bool WriteBuffer(std::int32_t block, const std::uint8_t* buffer, std::int32_t count,
                           std::int32_t reserved) = 0;
  virtual bool EraseBlock(std::int32_t first, std::int32_t last) = 0;
};

}  // namespace device
