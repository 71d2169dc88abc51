#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "calibration/CalibrationBlock.h"
#include "device/TabletDevice.h"

namespace testing_support {

// A tablet in memory that stores what it is given and records every call, with
// switches for the failures the program must survive.
class FakeTablet : public device::TabletDevice {
 public:
  struct Call {
    std::string op;  // "detect", "read", "write", "erase"
    std::int32_t a = 0;
    std::int32_t count = 0;
    std::int32_t reserved = 0;
    calibration::CalibrationBlock bytes{};  // what a write was given
  };

  std::int32_t detect_answer = 1;
  std::set<std::int32_t> failing_reads;
  std::set<std::int32_t> failing_writes;
  bool erase_fails = false;
  std::map<std::int32_t, calibration::CalibrationBlock> blocks;
  std::vector<Call> calls;

  void Store(const calibration::CalibrationBlock& block) {
    for (std::int32_t n : calibration::kBlockNumbers) blocks[n] = block;
  }

  std::int32_t DetectDevice() override {
    calls.push_back({"detect"});
    return detect_answer;
  }

  bool ReadBuffer(std::int32_t block, std::uint8_t* buffer, std::int32_t count,
                  std::int32_t reserved) override {
    calls.push_back({"read", block, count, reserved});
    if (failing_reads.count(block)) return false;
    calibration::CalibrationBlock stored;
    stored.fill(0xFF);
    if (auto it = blocks.find(block); it != blocks.end()) stored = it->second;
    std::memcpy(buffer, stored.data(), stored.size());
    return true;
  }

  bool WriteBuffer(std::int32_t block, const std::uint8_t* buffer, std::int32_t count,
                   std::int32_t reserved) override {
    Call call{"write", block, count, reserved};
    std::memcpy(call.bytes.data(), buffer, call.bytes.size());
    calls.push_back(call);
    if (failing_writes.count(block)) return false;
    blocks[block] = call.bytes;
    return true;
  }

  bool EraseBlock(std::int32_t first, std::int32_t last) override {
    calls.push_back({"erase", first, last});
    if (erase_fails) return false;
    for (std::int32_t n : calibration::kBlockNumbers) blocks[n].fill(0xFF);
    return true;
  }

  std::vector<std::string> Ops() const {
    std::vector<std::string> ops;
    for (const Call& c : calls) ops.push_back(c.op == "detect" ? c.op : c.op + " " + std::to_string(c.a));
    return ops;
  }
};

}  // namespace testing_support
