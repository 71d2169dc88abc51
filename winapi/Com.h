#pragma once

#include <unknwn.h>

#include <memory>

namespace winapi {

struct ComReleaser {
  void operator()(IUnknown* object) const noexcept { object->Release(); }
};

// Holds one reference to a COM object and releases it once.
template <typename Interface>
using ComPtr = std::unique_ptr<Interface, ComReleaser>;

}  // namespace winapi
