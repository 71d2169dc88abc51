#pragma once

// Drives the simulated tablet from inside the test program, under the same lock the
// stand-in library takes, instead of starting quandelsim.exe for every command. A test
// that is about the tool and not about quandelsim then depends on no other process.

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "simtablet/Control.h"
#include "simtablet/win/StateStore.h"
#include "winapi/Utf8.h"

namespace testing_support {

// Applies one of quandelsim's commands, written as on its command line. Empty when it
// worked; otherwise why not.
inline std::string ApplyTabletCommand(const std::wstring& arguments) {
  std::vector<std::wstring> args;
  for (std::size_t start = 0; start < arguments.size();) {
    const std::size_t end = std::min(arguments.find(L' ', start), arguments.size());
    if (end > start) args.push_back(arguments.substr(start, end - start));
    start = end + 1;
  }
  const simtablet::ParsedCommand parsed = simtablet::ParseCommand(args);
  if (!parsed.command) return winapi::ToUtf8(parsed.error);
  const simtablet::Command& command = *parsed.command;
  // quandelsim reads the file's bytes into the command; nothing here does, and loading
  // the 64 zero bytes left in their place would pass for a tablet's record.
  if (command.verb == simtablet::Verb::Load && command.record == simtablet::RecordKind::OwnFile) {
    return "load FILE is not supported in the test's own process: run quandelsim.exe for it";
  }
  if (command.verb == simtablet::Verb::Replay || command.verb == simtablet::Verb::ReplayOff ||
      command.verb == simtablet::Verb::ReplayCheck) {
    return "the replay commands are quandelsim's own: run quandelsim.exe for them";
  }
  const simtablet::win::StoreResult result = command.verb == simtablet::Verb::ResetState
                                                 ? simtablet::win::ReplaceState(simtablet::Tablet())
                                                 : simtablet::win::UseState([&](simtablet::Tablet& tablet) {
                                                     simtablet::ApplyCommand(tablet, command);
                                                   });
  return result.ok ? std::string() : winapi::ToUtf8(result.error);
}

}  // namespace testing_support
