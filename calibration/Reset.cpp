#include "calibration/Reset.h"

#include "calibration/CalibrationBlock.h"

namespace calibration {

namespace {
// The library's erase arguments for the calibration area, the last 32 blocks.
constexpr std::int32_t kEraseFirst = 0;
constexpr std::int32_t kEraseLast = 31;
}  // namespace

bool WriteDefaultData(device::TabletDevice& device) {
  const CalibrationBlock block = DefaultBlock();
  for (std::int32_t number : kBlockNumbers) {
    if (!device.WriteBuffer(number, block.data(), static_cast<std::int32_t>(block.size()), 0)) {
      return false;
    }
  }
  return true;
}

ResetOutcome RunResetSequence(device::TabletDevice& device) {
  if (!device.EraseBlock(kEraseFirst, kEraseLast)) return ResetOutcome::EraseFailed;
  if (!WriteDefaultData(device)) return ResetOutcome::WriteFailed;
  return ResetOutcome::Success;
}

}  // namespace calibration
