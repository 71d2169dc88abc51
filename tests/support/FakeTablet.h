#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "calibration/CalibrationBlock.h"
#include "device/TabletDevice.h"

namespace testing_support {

// A tablet in memory that stores what it is given and records every call, with
// switches for the failures the program must survive. Erased or never written, a
// block reads as 64 bytes 0xFF.
class FakeTablet : public device::TabletDevice {
 public:
  struct Call {
    std::string op;                         // "detect", "read", "write", "erase"
    std::int32_t block = 0;                 // read, write
    std::int32_t byte_count = 0;            // read, write
    std::int32_t reserved = 0;              // read, write: the always-zero last argument
    std::int32_t first = 0;                 // erase
    std::int32_t last = 0;                  // erase
    calibration::CalibrationBlock bytes{};  // what a write was given

    // "detect", "read 8191", "write 8190", "erase 0 31".
    std::string Describe() const {
      if (op == "detect") return op;
      if (op == "erase") return op + " " + std::to_string(first) + " " + std::to_string(last);
      return op + " " + std::to_string(block);
    }
  };

  std::int32_t detect_answer = 1;
  std::vector<std::int32_t> detect_answers;  // answers for the next calls, one each, before detect_answer
  std::set<std::int32_t> failing_reads;
  std::set<std::int32_t> failing_writes;
  bool erase_fails = false;
  std::map<std::int32_t, calibration::CalibrationBlock> blocks;
  std::vector<Call> calls;
  // Sees each call before it is answered; it may throw, as a failing device would.
  std::function<void(const Call&)> on_call;

  void Store(const calibration::CalibrationBlock& block) {
    for (const std::int32_t n : {8191, 8190, 8189}) blocks[n] = block;
  }

  std::int32_t DetectDevice() override {
    Record({"detect"});
    if (!detect_answers.empty()) {
      detect_answer = detect_answers.front();
      detect_answers.erase(detect_answers.begin());
    }
    return detect_answer;
  }

  bool ReadBuffer(std::int32_t block, std::uint8_t* buffer, std::int32_t count,
                  std::int32_t reserved) override {
    Record({"read", block, count, reserved});
    if (failing_reads.count(block) || count != 64 || reserved != 0) return false;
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
    Record(call);
    if (failing_writes.count(block) || count != 64 || reserved != 0) return false;
    blocks[block] = call.bytes;
    return true;
  }

  bool EraseBlock(std::int32_t first, std::int32_t last) override {
    Call call{"erase"};
    call.first = first;
    call.last = last;
    Record(call);
    if (erase_fails) return false;
    blocks.clear();
    return true;
  }

  std::vector<std::string> Ops() const {
    std::vector<std::string> ops;
    for (const Call& c : calls) ops.push_back(c.Describe());
    return ops;
  }

 private:
  void Record(const Call& call) {
    calls.push_back(call);
    if (on_call) on_call(call);
  }
};

}  // namespace testing_support
