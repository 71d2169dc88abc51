// The bench's stand-in Quandel.dll: a tablet held in this process's memory, so that
// the bench can measure the tool apart from the library it calls. The simulated
// tablet's library locks and reads a state file on every call, and imports SHELL32 and
// ole32, which under Wine bring about ten more DLLs into every start; this one answers
// from memory and imports KERNEL32 alone (no C runtime: it is linked -nostdlib).
//
// ORVANE_BENCH_TABLET, read once when the library loads, says which tablet it is:
//   none      no tablet plugged in: DetectDevice answers 0 and every other call fails;
//   anything else, or unset: plugged in, the factory record in its three copies.
// Each process that loads the library has a tablet of its own; nothing is shared.

#include <windows.h>

#include <cstdint>

namespace {

constexpr std::int32_t kBlockSize = 64;
// EraseBlock's arguments index this area of 32 blocks, 8160..8191, where the three
// copies sit (8189, 8190, 8191); it is all this tablet holds.
constexpr std::int32_t kAreaBlocks = 32;
constexpr std::int32_t kAreaFirst = 8192 - kAreaBlocks;
constexpr std::int32_t kCopies[] = {8191, 8190, 8189};

// The factory record, written out here rather than taken from the tool's calibration
// code: the bench must not measure the tool against itself.
constexpr std::uint8_t kFactoryRecord[kBlockSize] = {
    0x06, 0x0E, 0x1D, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x39, 0xF8};

bool plugged = false;
std::uint8_t area[kAreaBlocks][kBlockSize];

bool IsTransfer(std::int32_t block, const void* buffer, std::int32_t count) {
  return plugged && block >= kAreaFirst && block < kAreaFirst + kAreaBlocks && buffer != nullptr &&
         count == kBlockSize;
}

bool NamesNoTablet(const wchar_t* value) {
  const wchar_t none[] = L"none";
  for (int i = 0; i < 5; ++i) {
    if (value[i] != none[i]) return false;
  }
  return true;
}

void Load() {
  wchar_t value[8] = {};
  const DWORD length = GetEnvironmentVariableW(L"ORVANE_BENCH_TABLET", value, 8);
  plugged = !(length > 0 && length < 8 && NamesNoTablet(value));
  for (auto& block : area) {
    for (std::uint8_t& byte : block) byte = 0xFF;
  }
  for (std::int32_t block : kCopies) {
    for (int i = 0; i < kBlockSize; ++i) area[block - kAreaFirst][i] = kFactoryRecord[i];
  }
}

}  // namespace

// The entry point of a library linked without the C runtime.
extern "C" BOOL WINAPI BenchQuandelEntry(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) Load();
  return TRUE;
}

// The same calls as the simulated tablet's library, answering with full result
// registers (1 true, 0 false).
extern "C" {

__declspec(dllexport) std::int32_t __stdcall DetectDevice(HWND) { return plugged ? 1 : 0; }

__declspec(dllexport) std::uint32_t
    __stdcall ReadBuffer(std::int32_t block, std::uint8_t* buffer, std::int32_t count, std::int32_t) {
  if (!IsTransfer(block, buffer, count)) return 0;
  for (int i = 0; i < kBlockSize; ++i) buffer[i] = area[block - kAreaFirst][i];
  return 1;
}

__declspec(dllexport) std::uint32_t
    __stdcall WriteBuffer(std::int32_t block, const std::uint8_t* buffer, std::int32_t count, std::int32_t) {
  if (!IsTransfer(block, buffer, count)) return 0;
  // Flash: programming only clears bits, so only an erased block takes any pattern.
  bool matches = true;
  for (int i = 0; i < kBlockSize; ++i) {
    std::uint8_t& stored = area[block - kAreaFirst][i];
    stored &= buffer[i];
    matches = matches && stored == buffer[i];
  }
  return matches ? 1 : 0;
}

__declspec(dllexport) std::uint32_t __stdcall EraseBlock(std::int32_t first, std::int32_t last) {
  if (!plugged || first < 0 || last >= kAreaBlocks || first > last) return 0;
  for (std::int32_t block = first; block <= last; ++block) {
    for (std::uint8_t& byte : area[block]) byte = 0xFF;
  }
  return 1;
}

}  // extern "C"
