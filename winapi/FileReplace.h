#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include "winapi/Handle.h"

namespace winapi {

// Gives the n-th candidate for a temporary file's full path, n counting from 0.
using TemporaryNamer = std::function<std::wstring(int attempt)>;

// A temporary name beside `path`: its folder, `stem`, this process, the clock, a
// counter and the attempt, so that concurrent writers never pick the same one.
std::wstring TemporaryNameBeside(const std::wstring& path, const wchar_t* stem, int attempt);

// Gives the n-th name to try for a new file's full path, n counting from 1.
using FinalNamer = std::function<std::wstring(int number)>;

// Writes `bytes` to a fresh temporary file, flushes it, and renames that still-open
// file to the first of name(1), name(2), ... that nothing holds. It never replaces or
// opens what is there, a link included: that stays as it was. On success `path` is
// the name taken; on failure `reason` gives the system's words and no temporary file
// is left.
bool WriteNewFile(const FinalNamer& name, std::string_view bytes, const TemporaryNamer& temporary_name,
                  std::wstring& path, std::wstring& reason);

// The same, keeping the file open for writing more to its end: null on failure.
UniqueHandle CreateNewFile(const FinalNamer& name, std::string_view bytes, const TemporaryNamer& temporary_name,
                           std::wstring& path, std::wstring& reason);

// Writes `bytes` to a fresh temporary file beside `path`, flushes it, and renames
// that still-open file over `path`. The temporary file is made with CREATE_NEW and
// never through a link, so nothing planted under its name is written through; the
// rename replaces a file or link at `path` rather than opening it; and nobody can
// swap the temporary entry before the rename. A target that a reader holds open is
// first moved aside, and goes once that reader closes it. On failure `reason` gives
// the system's words, `path` is as it was (or, if it could not be put back, `reason`
// says where it is) and no temporary file is left.
bool WriteFileReplacing(const std::wstring& path, std::string_view bytes, const TemporaryNamer& temporary_name,
                        std::wstring& reason);

}  // namespace winapi
