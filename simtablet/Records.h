#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "simtablet/Tablet.h"

namespace simtablet {

// Records the control program loads into the three copies (8191, 8190, 8189). Each
// replaces all three copies and leaves the rest of the flash alone.

bool IsCopyNumber(std::int32_t number);

// The record's checksum as the tablet keeps it: the sum of bytes 0 to 61, each taken
// unsigned, stored high byte first in bytes 62 and 63. A record whose bytes 62 and 63
// are both 0xFF was never programmed and has no checksum to hold.
bool IsUnprogrammed(const Block& record);
bool ChecksumHolds(const Block& record);
void StoreChecksum(Block& record);

void LoadDefaultRecord(Tablet& tablet);
// All 0xFF: a tablet whose record was never programmed.
void LoadBlankRecord(Tablet& tablet);
// The factory record, with `copy`'s stored checksum wrong. False for a non-copy.
bool LoadBadChecksum(Tablet& tablet, std::int32_t copy);
// The factory record, except `copy`, which holds another record with a valid checksum
// of its own. False for a non-copy.
bool LoadDisagreeing(Tablet& tablet, std::int32_t copy);
void LoadOwnRecord(Tablet& tablet, const Block& record);

// A record from a file's bytes; nullopt unless there are exactly 64.
std::optional<Block> RecordFromBytes(std::span<const std::uint8_t> bytes);

}  // namespace simtablet
