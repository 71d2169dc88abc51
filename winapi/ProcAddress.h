#pragma once

#include <windows.h>

namespace winapi {

// GetProcAddress answers every export as one generic type. The function's real type is
// reached through a plain function pointer, the cast GCC accepts without a warning for
// an incompatible function type. Null stays null.
template <typename Function>
Function ProcAs(FARPROC entry) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(entry));
}

template <typename Function>
Function ProcAs(HMODULE module, const char* name) {
  return ProcAs<Function>(GetProcAddress(module, name));
}

}  // namespace winapi
