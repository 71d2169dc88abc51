// InspectImage reads whatever file sits as Quandel.dll beside a tool that runs elevated.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "device/LibraryImage.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using device::ImageKind;

bool IsKind(ImageKind kind) {
  switch (kind) {
    case ImageKind::kLibrary32:
    case ImageKind::kLibrary64:
    case ImageKind::kOtherMachine:
    case ImageKind::kProgram:
    case ImageKind::kNotAnImage:
      return true;
  }
  return false;
}

std::uint32_t Read32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// Where e_lfanew points, within `size`, sit "PE\0\0" and the file header and magic after it.
bool HasPeHeadersWithin(const std::uint8_t* data, std::size_t size) {
  if (size < 0x40 || data[0] != 'M' || data[1] != 'Z') return false;
  const std::uint64_t pe = Read32(data + 0x3C);
  return pe + 4 + 20 + 2 <= size && data[pe] == 'P' && data[pe + 1] == 'E' && data[pe + 2] == 0 &&
         data[pe + 3] == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ImageKind kind = device::InspectImage(data, size);
  FUZZ_CHECK(IsKind(kind));
  FUZZ_CHECK(device::InspectImage(nullptr, size) == ImageKind::kNotAnImage);
  if (kind != ImageKind::kNotAnImage) FUZZ_CHECK(HasPeHeadersWithin(data, size));

  // The tool passes only the file's first 4 KiB: once the bytes given cover the headers,
  // more of the file never changes the answer.
  std::size_t covering = size + 1;
  for (std::size_t n = 0; n <= size; ++n) {
    const ImageKind of_prefix = device::InspectImage(data, n);
    if (of_prefix == ImageKind::kNotAnImage) {
      FUZZ_CHECK(covering > size);
      continue;
    }
    FUZZ_CHECK(of_prefix == kind);
    covering = std::min(covering, n);
  }
  // The shortest prefix with an answer, alone in a buffer of its size: AddressSanitizer
  // sees a read past the headers that the whole input would have hidden.
  if (covering <= size) {
    const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[covering]);
    std::copy(data, data + covering, exact.get());
    FUZZ_CHECK(device::InspectImage(exact.get(), covering) == kind);
  }
  return 0;
}
