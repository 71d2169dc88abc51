// The stand-in Quandel.dll: the simulated tablet behind the maker's four calls. Each
// call works on the state folder, so the control program and every process that loads
// the library see one tablet.

#include <windows.h>

#include <cstdint>
#include <cstring>

#include "simtablet/Tablet.h"
#include "simtablet/win/StateStore.h"

namespace {

using simtablet::Tablet;

// No exception may reach the caller, and a state that cannot be read or saved is a
// tablet that did not answer.
template <typename Result, typename Call>
Result OnTablet(Result failed, const Call& call) noexcept {
  try {
    Result answer = failed;
    if (!simtablet::win::UseState([&](Tablet& tablet) { answer = call(tablet); }).ok) return failed;
    return answer;
  } catch (...) {
    return failed;
  }
}

}  // namespace

// The maker's library is built stdcall; the cdecl build lets a test check that the tool
// also survives a library that leaves the arguments on the stack for the caller. On x64
// there is one convention, and both builds are the same.
#ifdef QUANDEL_SIM_CDECL
#define QUANDEL_SIM_CALL __cdecl
#else
#define QUANDEL_SIM_CALL __stdcall
#endif

// The Booleans go back as the whole result register, so that a high-byte-only answer
// reaches the caller as it would from the maker's library.
extern "C" {

// The handle is only kept, so a test can see which window the tool passed.
__declspec(dllexport) std::int32_t QUANDEL_SIM_CALL DetectDevice(HWND window) {
  return OnTablet<std::int32_t>(0, [&](Tablet& tablet) {
    tablet.RecordWindow(reinterpret_cast<std::uintptr_t>(window));
    return tablet.DetectDevice();
  });
}

__declspec(dllexport) std::uint32_t QUANDEL_SIM_CALL ReadBuffer(std::int32_t block, std::uint8_t* buffer,
                                                                std::int32_t count, std::int32_t reserved) {
  // The caller's buffer is filled only once the whole call has succeeded, state saved too.
  simtablet::Block copy{};
  const std::uint32_t answer = OnTablet(simtablet::kFalse, [&](Tablet& tablet) {
    return tablet.ReadBuffer(block, buffer ? copy.data() : nullptr, count, reserved);
  });
  if ((answer & 0xFF) != 0) std::memcpy(buffer, copy.data(), copy.size());
  return answer;
}

__declspec(dllexport) std::uint32_t QUANDEL_SIM_CALL WriteBuffer(std::int32_t block, const std::uint8_t* buffer,
                                                                 std::int32_t count, std::int32_t reserved) {
  return OnTablet(simtablet::kFalse,
                  [&](Tablet& tablet) { return tablet.WriteBuffer(block, buffer, count, reserved); });
}

__declspec(dllexport) std::uint32_t QUANDEL_SIM_CALL EraseBlock(std::int32_t first, std::int32_t last) {
  return OnTablet(simtablet::kFalse, [&](Tablet& tablet) { return tablet.EraseBlock(first, last); });
}

}  // extern "C"
