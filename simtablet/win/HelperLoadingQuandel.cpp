// A Quandel.dll that, like some makers' libraries, is a thin front that loads its own
// core library by name, at its first call, from wherever the process's DLL search finds
// it. The core is the ordinary stand-in under another name. With this pair beside the
// tool, a full check shows that the tool's restricted DLL search still finds a maker's
// helper in the maker's own folder.

#include <windows.h>

#include <cstdint>

#include "winapi/ProcAddress.h"

namespace {

#if defined(__i386__)
#define QUANDEL_CALL __stdcall
#else
#define QUANDEL_CALL
#endif

using Detect = std::int32_t(QUANDEL_CALL*)(HWND);
using Read = std::uint32_t(QUANDEL_CALL*)(std::int32_t, std::uint8_t*, std::int32_t, std::int32_t);
using Write = std::uint32_t(QUANDEL_CALL*)(std::int32_t, const std::uint8_t*, std::int32_t, std::int32_t);
using Erase = std::uint32_t(QUANDEL_CALL*)(std::int32_t, std::int32_t);

template <typename Function>
Function Core(const char* name) {
  // By name only, on purpose: the search decides where the core comes from.
  static const HMODULE core = LoadLibraryW(L"QuandelSimCore.dll");
  if (core == nullptr) return nullptr;
  return winapi::ProcAs<Function>(core, name);
}

}  // namespace

// Without its core the front has no tablet to offer: no device, and every call fails.
extern "C" {

__declspec(dllexport) std::int32_t QUANDEL_CALL DetectDevice(HWND window) {
  const Detect call = Core<Detect>("DetectDevice");
  return call ? call(window) : 0;
}

__declspec(dllexport) std::uint32_t QUANDEL_CALL ReadBuffer(std::int32_t block, std::uint8_t* buffer,
                                                            std::int32_t count, std::int32_t reserved) {
  const Read call = Core<Read>("ReadBuffer");
  return call ? call(block, buffer, count, reserved) : 0;
}

__declspec(dllexport) std::uint32_t QUANDEL_CALL WriteBuffer(std::int32_t block, const std::uint8_t* buffer,
                                                             std::int32_t count, std::int32_t reserved) {
  const Write call = Core<Write>("WriteBuffer");
  return call ? call(block, buffer, count, reserved) : 0;
}

__declspec(dllexport) std::uint32_t QUANDEL_CALL EraseBlock(std::int32_t first, std::int32_t last) {
  const Erase call = Core<Erase>("EraseBlock");
  return call ? call(first, last) : 0;
}

}  // extern "C"
