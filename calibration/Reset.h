#pragma once

#include "device/TabletDevice.h"

namespace calibration {

enum class ResetOutcome { EraseFailed, WriteFailed, Success };

// Writes the factory record under the three block numbers, in order, stopping at the
// first write that fails. Those written before it stay written: there is no rollback,
// and the next read-back reports copies that differ.
bool WriteDefaultData(device::TabletDevice& device);

// Erases the calibration area, then writes the factory record. Nothing is read back:
// the next read-back, after a replug, judges the result.
ResetOutcome RunResetSequence(device::TabletDevice& device);

}  // namespace calibration
