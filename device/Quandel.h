#pragma once

// The tablet maker's library, Quandel.dll, bound by name when the program loads.

#include <windows.h>

#include <cstdint>

extern "C" {

// The library's Booleans are judged by the low byte of the result register alone:
// a result such as 0x00000100 is false. BOOL or a full int would read it as true.
typedef std::uint8_t QuandelBool;

__declspec(dllimport) std::int32_t __stdcall DetectDevice(HWND window);
__declspec(dllimport) QuandelBool __stdcall ReadBuffer(std::int32_t block, std::uint8_t* buffer,
                                                       std::int32_t count, std::int32_t reserved);
__declspec(dllimport) QuandelBool __stdcall WriteBuffer(std::int32_t block,
                                                        const std::uint8_t* buffer,
                                                        std::int32_t count, std::int32_t reserved);
__declspec(dllimport) QuandelBool __stdcall EraseBlock(std::int32_t first, std::int32_t last);

}  // extern "C"
