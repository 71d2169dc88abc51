#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace simtablet {

constexpr std::int32_t kBlockCount = 8192;
constexpr std::size_t kBlockSize = 64;
// EraseBlock's arguments index this area, so (0, 31) is blocks 8160..8191.
constexpr std::int32_t kCalibrationAreaBlocks = 32;
constexpr std::int32_t kCalibrationAreaFirst = kBlockCount - kCalibrationAreaBlocks;

using Block = std::array<std::uint8_t, kBlockSize>;

// The calibration record's three copies, in the order the tool reads them.
constexpr std::array<std::int32_t, 3> kCopyNumbers{8191, 8190, 8189};

// The record a tablet leaves the factory with: 06 0E 1D 01, 58 bytes FF, then the sum
// of those 62 bytes, 14840 = 0x39F8, high byte first.
constexpr Block kFactoryRecord{
    0x06, 0x0E, 0x1D, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x39, 0xF8,
};

// The exported Booleans are whole result registers; callers must judge the low byte.
constexpr std::uint32_t kTrue = 1;
constexpr std::uint32_t kFalse = 0;
constexpr std::uint32_t kHighByteOnly = 0x00000100;

enum class Call : std::uint8_t { Read, Write, Erase };

enum class Effect : std::uint8_t {
  Fail,       // answers false, changes nothing
  LoseWrite,  // answers true, stores nothing (writes only)
  HighByte,   // answers kHighByteOnly, changes nothing
};

enum class Scope : std::uint8_t {
  Always,  // every call of its kind until cleared
  Block,   // calls that touch `value`, until cleared
  Next,    // the next `value` calls of its kind
};

struct Fault {
  Call call = Call::Read;
  Effect effect = Effect::Fail;
  Scope scope = Scope::Always;
  std::uint32_t value = 0;  // block number for Block, calls left for Next

  bool operator==(const Fault&) const = default;
};

// True when the rule could ever fire: lose-write only on writes, a block the call can
// reach, at least one call left.
bool IsValidFault(const Fault& fault);

// The simulated tablet: its flash, whether it is plugged in, and the faults it is told
// to show. The four calls answer as the library would, with full result registers.
class Tablet {
 public:
  // Plugged in, the factory record in the three copies, everything else erased.
  Tablet();

  std::int32_t DetectDevice() const;
  std::uint32_t ReadBuffer(std::int32_t block, std::uint8_t* buffer, std::int32_t count, std::int32_t reserved);
  std::uint32_t WriteBuffer(std::int32_t block, const std::uint8_t* buffer, std::int32_t count,
                            std::int32_t reserved);
  std::uint32_t EraseBlock(std::int32_t first, std::int32_t last);

  bool plugged() const { return plugged_; }
  void SetPlugged(bool plugged) { plugged_ = plugged; }

  // What DetectDevice answers while plugged in; nullopt is the normal 1.
  std::optional<std::int32_t> detect_answer() const { return detect_answer_; }
  void SetDetectAnswer(std::optional<std::int32_t> answer) { detect_answer_ = answer; }

  // The window handle the last DetectDevice call was given, so a test can see that the
  // caller passed its main window; nullopt until the first call. Kept as 64 bits, the
  // widest handle either build passes.
  std::optional<std::uint64_t> last_window() const { return last_window_; }
  void RecordWindow(std::uint64_t window) { last_window_ = window; }

  // Rules are tried in the order added; the first that matches a call decides it.
  const std::vector<Fault>& faults() const { return faults_; }
  bool AddFault(const Fault& fault);
  // Faults and the detect answer; the flash and the plug stay.
  void ClearFaults();

  // Direct access for loading records and saving state; no faults, no flash rules.
  Block block(std::int32_t number) const;
  void SetBlock(std::int32_t number, const Block& contents);

  bool operator==(const Tablet&) const = default;

 private:
  // The fault that decides this call, consumed if it counts calls; nullopt when none.
  std::optional<Effect> TakeFault(Call call, std::int32_t first, std::int32_t last);

  std::vector<std::uint8_t> flash_;
  bool plugged_ = true;
  std::optional<std::int32_t> detect_answer_;
  std::optional<std::uint64_t> last_window_;
  std::vector<Fault> faults_;
};

}  // namespace simtablet
