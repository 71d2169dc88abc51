#pragma once

#include <windows.h>

#include <memory>

namespace winapi {

struct HandleCloser {
  void operator()(HANDLE handle) const noexcept { CloseHandle(handle); }
};

// Owns a kernel handle and closes it once.
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

struct LocalFreer {
  void operator()(void* memory) const noexcept { LocalFree(memory); }
};

// Owns memory the system allocated for the caller with LocalAlloc (FormatMessage,
// ConvertStringSecurityDescriptorToSecurityDescriptor, ...).
template <typename T>
using LocalMemory = std::unique_ptr<T, LocalFreer>;

// CreateFile fails with INVALID_HANDLE_VALUE, most other calls with null; both are
// held as empty.
inline UniqueHandle Own(HANDLE handle) {
  return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

}  // namespace winapi
