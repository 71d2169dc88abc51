#include "device/QuandelDevice.h"

#include <cstdint>
#include <initializer_list>

#include "winapi/ProcAddress.h"

namespace device {
namespace {

// The library's Booleans are judged by the low byte of the result register alone: a
// result such as 0x00000100 is false. A full int would read it as true.
bool LowByte(std::uint32_t result) { return (result & 0xFF) != 0; }

#if defined(__i386__)

// Nobody knows whether the maker's 32-bit library cleans its arguments off the stack
// itself (stdcall) or leaves that to the caller (cdecl); guessing wrong would leave the
// stack pointer off by the arguments' size after every call. The stack pointer is kept
// in ebp, which both conventions preserve, and put back after the call, so either works.
// The ABI needs only 4-byte alignment, but a GCC-built library that keeps SSE locals on
// its stack may count on 16 at the call, as GCC's own code does; that costs nothing here.
extern "C" std::uint32_t orvane_call_any_convention(FARPROC function, const std::uint32_t* arguments,
                                                    std::uint32_t count);
asm(R"(
    .text
    .globl _orvane_call_any_convention
    .def _orvane_call_any_convention; .scl 2; .type 32; .endef
_orvane_call_any_convention:
    pushl %ebp
    movl %esp, %ebp
    movl 16(%ebp), %ecx
    movl 12(%ebp), %edx
    andl $-16, %esp
    leal (,%ecx,4), %eax
    negl %eax
    andl $15, %eax
    subl %eax, %esp
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%edx,%ecx,4)
    jmp 1b
2:  call *8(%ebp)
    movl %ebp, %esp
    popl %ebp
    ret
)");

std::uint32_t Call(FARPROC function, std::initializer_list<std::uint32_t> arguments) {
  return orvane_call_any_convention(function, arguments.begin(), static_cast<std::uint32_t>(arguments.size()));
}

std::uint32_t Word(std::int32_t value) { return static_cast<std::uint32_t>(value); }
std::uint32_t Word(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

}  // namespace

std::int32_t CallDetectDevice(const QuandelEntryPoints& entries, HWND window) {
  return static_cast<std::int32_t>(Call(entries.DetectDevice, {Word(window)}));
}

std::uint32_t CallReadBuffer(const QuandelEntryPoints& entries, std::int32_t block, std::uint8_t* buffer,
                             std::int32_t count, std::int32_t reserved) {
  return Call(entries.ReadBuffer, {Word(block), Word(buffer), Word(count), Word(reserved)});
}

std::uint32_t CallWriteBuffer(const QuandelEntryPoints& entries, std::int32_t block, const std::uint8_t* buffer,
                              std::int32_t count, std::int32_t reserved) {
  return Call(entries.WriteBuffer, {Word(block), Word(buffer), Word(count), Word(reserved)});
}

std::uint32_t CallEraseBlock(const QuandelEntryPoints& entries, std::int32_t first, std::int32_t last) {
  return Call(entries.EraseBlock, {Word(first), Word(last)});
}

#else  // x64 has one calling convention.

using Detect = std::int32_t (*)(HWND);
using Read = std::uint32_t (*)(std::int32_t, std::uint8_t*, std::int32_t, std::int32_t);
using Write = std::uint32_t (*)(std::int32_t, const std::uint8_t*, std::int32_t, std::int32_t);
using Erase = std::uint32_t (*)(std::int32_t, std::int32_t);

}  // namespace

std::int32_t CallDetectDevice(const QuandelEntryPoints& entries, HWND window) {
  return winapi::ProcAs<Detect>(entries.DetectDevice)(window);
}

std::uint32_t CallReadBuffer(const QuandelEntryPoints& entries, std::int32_t block, std::uint8_t* buffer,
                             std::int32_t count, std::int32_t reserved) {
  return winapi::ProcAs<Read>(entries.ReadBuffer)(block, buffer, count, reserved);
}

std::uint32_t CallWriteBuffer(const QuandelEntryPoints& entries, std::int32_t block, const std::uint8_t* buffer,
                              std::int32_t count, std::int32_t reserved) {
  return winapi::ProcAs<Write>(entries.WriteBuffer)(block, buffer, count, reserved);
}

std::uint32_t CallEraseBlock(const QuandelEntryPoints& entries, std::int32_t first, std::int32_t last) {
  return winapi::ProcAs<Erase>(entries.EraseBlock)(first, last);
}

#endif

std::int32_t QuandelDevice::DetectDevice() { return CallDetectDevice(entries_, window_); }

bool QuandelDevice::ReadBuffer(std::int32_t block, std::uint8_t* buffer, std::int32_t count,
                               std::int32_t reserved) {
  return LowByte(CallReadBuffer(entries_, block, buffer, count, reserved));
}

bool QuandelDevice::WriteBuffer(std::int32_t block, const std::uint8_t* buffer, std::int32_t count,
                                std::int32_t reserved) {
  return LowByte(CallWriteBuffer(entries_, block, buffer, count, reserved));
}

bool QuandelDevice::EraseBlock(std::int32_t first, std::int32_t last) {
  return LowByte(CallEraseBlock(entries_, first, last));
}

}  // namespace device
