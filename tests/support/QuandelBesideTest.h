#pragma once

// The functions of the Quandel.dll built beside the test program, loaded the way the
// tool loads it. A library that cannot be loaded stops the whole test program with its
// reason: every test in it needs the library.

#include <cstdio>
#include <cstdlib>

#include "device/QuandelLibrary.h"

namespace testing_support {

inline device::QuandelEntryPoints QuandelBesideTest() {
  const device::QuandelLibrary library = device::LoadQuandelBesideProgram();
  if (!library.ok()) {
    std::fprintf(stderr, "Quandel.dll beside the test cannot be used: %s\n", library.error.c_str());
    std::exit(1);
  }
  return library.entries;
}

}  // namespace testing_support
