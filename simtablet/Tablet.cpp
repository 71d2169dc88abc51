#include "simtablet/Tablet.h"

#include <algorithm>
#include <cstring>

namespace simtablet {

namespace {

bool IsBlockNumber(std::int64_t number) { return number >= 0 && number < kBlockCount; }

bool IsTransfer(std::int32_t block, const void* buffer, std::int32_t count) {
  return IsBlockNumber(block) && buffer != nullptr && count == static_cast<std::int32_t>(kBlockSize);
}

std::size_t Offset(std::int32_t block) { return static_cast<std::size_t>(block) * kBlockSize; }

}  // namespace

bool IsValidFault(const Fault& fault) {
  if (fault.effect == Effect::LoseWrite && fault.call != Call::Write) return false;
  switch (fault.scope) {
    case Scope::Always:
      return fault.value == 0;
    case Scope::Block:
      // An erase reaches only the calibration area.
      return fault.call == Call::Erase ? fault.value >= static_cast<std::uint32_t>(kCalibrationAreaFirst) &&
                                             fault.value < static_cast<std::uint32_t>(kBlockCount)
                                       : IsBlockNumber(fault.value);
    case Scope::Next:
      return fault.value > 0;
  }
  return false;
}

Tablet::Tablet() : flash_(Offset(kBlockCount), 0xFF) {
  for (const std::int32_t number : kCopyNumbers) SetBlock(number, kFactoryRecord);
}

std::int32_t Tablet::DetectDevice() const {
  if (!plugged_) return 0;
  return detect_answer_.value_or(1);
}

std::uint32_t Tablet::ReadBuffer(std::int32_t block, std::uint8_t* buffer, std::int32_t count,
                                 std::int32_t /*reserved*/) {
  if (!plugged_ || !IsTransfer(block, buffer, count)) return kFalse;
  if (const auto effect = TakeFault(Call::Read, block, block)) {
    return *effect == Effect::HighByte ? kHighByteOnly : kFalse;
  }
  std::memcpy(buffer, &flash_[Offset(block)], kBlockSize);
  return kTrue;
}

std::uint32_t Tablet::WriteBuffer(std::int32_t block, const std::uint8_t* buffer, std::int32_t count,
                                  std::int32_t /*reserved*/) {
  if (!plugged_ || !IsTransfer(block, buffer, count)) return kFalse;
  if (const auto effect = TakeFault(Call::Write, block, block)) {
    switch (*effect) {
      case Effect::LoseWrite:
        return kTrue;
      case Effect::HighByte:
        return kHighByteOnly;
      case Effect::Fail:
        return kFalse;
    }
  }
  // NOR flash: programming clears bits and never sets them, so only an erased block
  // is sure to take any pattern.
  bool matches = true;
  std::uint8_t* stored = &flash_[Offset(block)];
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    stored[i] &= buffer[i];
    matches = matches && stored[i] == buffer[i];
  }
  return matches ? kTrue : kFalse;
}

std::uint32_t Tablet::EraseBlock(std::int32_t first, std::int32_t last) {
  if (!plugged_ || first < 0 || last >= kCalibrationAreaBlocks || first > last) return kFalse;
  const std::int32_t first_block = kCalibrationAreaFirst + first;
  const std::int32_t last_block = kCalibrationAreaFirst + last;
  if (const auto effect = TakeFault(Call::Erase, first_block, last_block)) {
    return *effect == Effect::HighByte ? kHighByteOnly : kFalse;
  }
  std::fill(flash_.begin() + static_cast<std::ptrdiff_t>(Offset(first_block)),
            flash_.begin() + static_cast<std::ptrdiff_t>(Offset(last_block + 1)), 0xFF);
  return kTrue;
}

bool Tablet::AddFault(const Fault& fault) {
  if (!IsValidFault(fault)) return false;
  faults_.push_back(fault);
  return true;
}

void Tablet::ClearFaults() {
  faults_.clear();
  detect_answer_.reset();
}

Block Tablet::block(std::int32_t number) const {
  Block contents{};
  if (IsBlockNumber(number)) std::memcpy(contents.data(), &flash_[Offset(number)], kBlockSize);
  return contents;
}

void Tablet::SetBlock(std::int32_t number, const Block& contents) {
  if (IsBlockNumber(number)) std::memcpy(&flash_[Offset(number)], contents.data(), kBlockSize);
}

std::optional<Effect> Tablet::TakeFault(Call call, std::int32_t first, std::int32_t last) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->call != call) continue;
    if (it->scope == Scope::Block &&
        (it->value < static_cast<std::uint32_t>(first) || it->value > static_cast<std::uint32_t>(last))) {
      continue;
    }
    const Effect effect = it->effect;
    if (it->scope == Scope::Next && --it->value == 0) faults_.erase(it);
    return effect;
  }
  return std::nullopt;
}

}  // namespace simtablet
