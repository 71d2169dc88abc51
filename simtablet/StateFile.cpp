#include "simtablet/StateFile.h"

#include "simtablet/ByteCoding.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace simtablet {

namespace {

using coding::Crc32;
using coding::Reader;
using coding::Writer;

constexpr std::array<std::uint8_t, 8> kMagic{'Q', 'S', 'I', 'M', 'S', 'T', 'A', 'T'};
constexpr std::uint32_t kVersion = 2;
// Version 1 had no last window; such a file still loads.
constexpr std::uint32_t kOldestVersion = 1;

constexpr std::size_t kFaultSize = 3 + 4;
constexpr std::size_t kBlockEntrySize = 4 + kBlockSize;

bool IsErased(const Block& block) {
  return std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0xFF; });
}

ParsedState Refuse(std::string why) { return ParsedState{std::nullopt, std::move(why)}; }

}  // namespace

std::vector<std::uint8_t> SerializeState(const Tablet& tablet) {
  Writer out;
  out.Bytes(kMagic);
  out.U32(kVersion);
  out.U8(tablet.plugged() ? 1 : 0);
  out.U8(tablet.detect_answer() ? 1 : 0);
  out.U32(static_cast<std::uint32_t>(tablet.detect_answer().value_or(0)));
  out.U8(tablet.last_window() ? 1 : 0);
  out.U64(tablet.last_window().value_or(0));
  out.U32(static_cast<std::uint32_t>(tablet.faults().size()));
  for (const Fault& fault : tablet.faults()) {
    out.U8(static_cast<std::uint8_t>(fault.call));
    out.U8(static_cast<std::uint8_t>(fault.effect));
    out.U8(static_cast<std::uint8_t>(fault.scope));
    out.U32(fault.value);
  }
  std::vector<std::int32_t> programmed;
  for (std::int32_t number = 0; number < kBlockCount; ++number) {
    if (!IsErased(tablet.block(number))) programmed.push_back(number);
  }
  out.U32(static_cast<std::uint32_t>(programmed.size()));
  for (const std::int32_t number : programmed) {
    out.U32(static_cast<std::uint32_t>(number));
    out.Bytes(tablet.block(number));
  }
  return out.Finish();
}

ParsedState ParseState(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kMagic.size() + 4 || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
    return Refuse("not a simulated tablet's state file");
  }
  Reader in(bytes.first(bytes.size() - 4));
  std::array<std::uint8_t, kMagic.size()> magic{};
  in.Bytes(magic);
  const std::uint32_t version = in.U32();
  if (in.ok() && (version < kOldestVersion || version > kVersion)) {
    return Refuse("state file version " + std::to_string(version) + " is not supported");
  }
  Reader trailer(bytes.last(4));
  if (trailer.U32() != Crc32(bytes.first(bytes.size() - 4))) {
    return Refuse("state file is damaged (checksum mismatch)");
  }

  // The CRC held, so what follows is only wrong if something else wrote it.
  Tablet tablet;
  const std::uint8_t plugged = in.U8();
  const std::uint8_t has_detect = in.U8();
  const std::uint32_t detect = in.U32();
  if (plugged > 1 || has_detect > 1 || (has_detect == 0 && detect != 0)) {
    return Refuse("state file holds a bad flag");
  }
  tablet.SetPlugged(plugged == 1);
  if (has_detect == 1) tablet.SetDetectAnswer(static_cast<std::int32_t>(detect));
  if (version >= 2) {
    const std::uint8_t has_window = in.U8();
    const std::uint64_t window = in.U64();
    if (has_window > 1 || (has_window == 0 && window != 0)) return Refuse("state file holds a bad flag");
    if (has_window == 1) tablet.RecordWindow(window);
  }

  const std::uint32_t fault_count = in.U32();
  if (!in.ok() || fault_count > in.left() / kFaultSize) return Refuse("state file is truncated");
  for (std::uint32_t i = 0; i < fault_count; ++i) {
    const std::uint8_t call = in.U8();
    const std::uint8_t effect = in.U8();
    const std::uint8_t scope = in.U8();
    const std::uint32_t value = in.U32();
    if (call > static_cast<std::uint8_t>(Call::Erase) || effect > static_cast<std::uint8_t>(Effect::HighByte) ||
        scope > static_cast<std::uint8_t>(Scope::Next) ||
        !tablet.AddFault(
            Fault{static_cast<Call>(call), static_cast<Effect>(effect), static_cast<Scope>(scope), value})) {
      return Refuse("state file holds a bad fault rule");
    }
  }

  for (std::int32_t number = 0; number < kBlockCount; ++number) {
    Block erased;
    erased.fill(0xFF);
    tablet.SetBlock(number, erased);
  }
  const std::uint32_t block_count = in.U32();
  if (!in.ok() || block_count > in.left() / kBlockEntrySize) return Refuse("state file is truncated");
  std::int64_t previous = -1;
  for (std::uint32_t i = 0; i < block_count; ++i) {
    const std::uint32_t number = in.U32();
    Block contents{};
    in.Bytes(contents);
    if (number >= static_cast<std::uint32_t>(kBlockCount) || number <= previous) {
      return Refuse("state file holds a bad block number");
    }
    if (IsErased(contents)) return Refuse("state file lists an erased block");
    previous = number;
    tablet.SetBlock(static_cast<std::int32_t>(number), contents);
  }
  if (!in.ok()) return Refuse("state file is truncated");
  if (in.left() != 0) return Refuse("state file has trailing bytes");
  return ParsedState{std::move(tablet), {}};
}

}  // namespace simtablet
