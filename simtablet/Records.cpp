#include "simtablet/Records.h"

#include <algorithm>

namespace simtablet {

namespace {

constexpr std::size_t kChecksumHigh = 62;
constexpr std::size_t kChecksumLow = 63;

std::uint16_t PayloadSum(const Block& record) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < kChecksumHigh; ++i) sum += record[i];
  return static_cast<std::uint16_t>(sum);  // 62 * 255 at most
}

void LoadWithOddCopy(Tablet& tablet, std::int32_t copy, const Block& odd) {
  for (const std::int32_t number : kCopyNumbers) tablet.SetBlock(number, number == copy ? odd : kFactoryRecord);
}

}  // namespace

bool IsCopyNumber(std::int32_t number) {
  return std::find(kCopyNumbers.begin(), kCopyNumbers.end(), number) != kCopyNumbers.end();
}

bool IsUnprogrammed(const Block& record) {
  return record[kChecksumHigh] == 0xFF && record[kChecksumLow] == 0xFF;
}

bool ChecksumHolds(const Block& record) {
  return (record[kChecksumHigh] << 8 | record[kChecksumLow]) == PayloadSum(record);
}

void StoreChecksum(Block& record) {
  const std::uint16_t sum = PayloadSum(record);
  record[kChecksumHigh] = static_cast<std::uint8_t>(sum >> 8);
  record[kChecksumLow] = static_cast<std::uint8_t>(sum & 0xFF);
}

void LoadDefaultRecord(Tablet& tablet) { LoadOwnRecord(tablet, kFactoryRecord); }

void LoadBlankRecord(Tablet& tablet) {
  Block blank;
  blank.fill(0xFF);
  LoadOwnRecord(tablet, blank);
}

bool LoadBadChecksum(Tablet& tablet, std::int32_t copy) {
  if (!IsCopyNumber(copy)) return false;
  Block bad = kFactoryRecord;
  // Inverting one checksum byte can never give the unprogrammed pair FF FF.
  bad[kChecksumLow] = static_cast<std::uint8_t>(~bad[kChecksumLow]);
  LoadWithOddCopy(tablet, copy, bad);
  return true;
}

bool LoadDisagreeing(Tablet& tablet, std::int32_t copy) {
  if (!IsCopyNumber(copy)) return false;
  Block other = kFactoryRecord;
  other[3] = static_cast<std::uint8_t>(other[3] + 1);
  StoreChecksum(other);
  LoadWithOddCopy(tablet, copy, other);
  return true;
}

void LoadOwnRecord(Tablet& tablet, const Block& record) {
  for (const std::int32_t number : kCopyNumbers) tablet.SetBlock(number, record);
}

std::optional<Block> RecordFromBytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kBlockSize) return std::nullopt;
  Block record;
  std::copy(bytes.begin(), bytes.end(), record.begin());
  return record;
}

}  // namespace simtablet
