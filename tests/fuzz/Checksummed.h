#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "simtablet/ByteCoding.h"

namespace fuzzing {

// The simulated tablet's files end in a CRC-32 of all before it, which mutated bytes
// almost never match: the input with the right one written over its last four bytes
// gets past it to the checks behind.
inline std::vector<std::uint8_t> WithChecksumFixed(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  if (bytes.size() < 4) return bytes;
  const std::size_t body = bytes.size() - 4;
  const std::uint32_t crc = simtablet::coding::Crc32(std::span(bytes).first(body));
  for (std::size_t i = 0; i < 4; ++i) bytes[body + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  return bytes;
}

}  // namespace fuzzing
