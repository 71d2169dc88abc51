#pragma once

// What every fuzz target shares: the check of a property that must hold for every input,
// and a reader that hands out the input's bytes as a target's fakes ask for them.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

// Aborts, as a sanitizer does on a fault, so that libFuzzer keeps the input and the
// replay in make test fails on it. Not assert(): the fuzz tree is built without it.
#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::fuzzing::Fail(#condition, __FILE__, __LINE__, {}))
// The same, with what was got against what was expected.
#define FUZZ_CHECK_SAYING(condition, detail) \
  ((condition) ? static_cast<void>(0) : ::fuzzing::Fail(#condition, __FILE__, __LINE__, (detail)))

namespace fuzzing {

[[noreturn]] inline void Fail(const char* what, const char* file, int line, const std::string& detail) {
  std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, what);
  if (!detail.empty()) std::fprintf(stderr, "  %s\n", detail.c_str());
  std::abort();
}

// The input, consumed from the front. Past its end every byte reads as zero, so that a
// short input still plays to the end rather than being thrown away.
class InputBytes {
 public:
  explicit InputBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool empty() const { return bytes_.empty(); }

  std::uint8_t Byte() {
    if (bytes_.empty()) return 0;
    const std::uint8_t byte = bytes_.front();
    bytes_ = bytes_.subspan(1);
    return byte;
  }

  void Fill(std::span<std::uint8_t> out) {
    for (std::uint8_t& byte : out) byte = Byte();
  }

  // A length byte, then that many bytes.
  std::string Text() {
    std::string text(Byte(), '\0');
    for (char& c : text) c = static_cast<char>(Byte());
    return text;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace fuzzing
