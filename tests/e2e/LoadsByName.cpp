// Loads the DLL named on its command line by its name alone, as a program's own import
// or a system DLL's would be: the control for the planted-DLL tests, showing that this
// Wine takes a planted copy from a program's folder when nothing forbids it.
// Exit code 0 when the DLL loaded, 1 when it did not, 2 without a name.

#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  return LoadLibraryW(argv[1]) != nullptr ? 0 : 1;
}
