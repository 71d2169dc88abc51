#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "simtablet/Tablet.h"

namespace simtablet {

// The control program's commands, apart from the files they read and write.

enum class Verb {
  Plug,
  Unplug,
  Load,
  Show,
  Detect,
  AddFault,
  Clear,
  ResetState,
  Replay,
  ReplayOff,
  ReplayCheck
};
enum class RecordKind { Default, Blank, BadChecksum, Disagree, OwnFile };

struct Command {
  Verb verb = Verb::Show;
  RecordKind record = RecordKind::Default;
  std::int32_t copy = 0;               // BadChecksum, Disagree
  std::wstring file;                   // OwnFile and Replay, as given
  bool as_tablet = false;              // Replay: seed a tablet rather than replay strictly
  bool timed = false;                  // Replay: wait as long as each recorded call took
  Block own_record{};                  // OwnFile: the file's bytes, once the caller has read them
  std::optional<std::int32_t> detect;  // Detect; nullopt restores the normal answer
  Fault fault;                         // AddFault

  bool operator==(const Command&) const = default;
};

struct ParsedCommand {
  std::optional<Command> command;
  std::wstring error;  // for the operator, when command is empty
};

// `args` excludes the program's own name.
ParsedCommand ParseCommand(std::span<const std::wstring> args);

// Show changes nothing; ResetState starts over with a fresh tablet. The replay verbs
// work on the state folder and leave the tablet to the caller.
void ApplyCommand(Tablet& tablet, const Command& command);

std::wstring Usage();

// The fault as the command that would give it, with what is left of a --next count.
std::string DescribeFault(const Fault& fault);

// Plug, detect answer, the window the last DetectDevice was given, faults, then each copy's state and hex dump
// as the tool logs it.
std::string DescribeState(const Tablet& tablet);

}  // namespace simtablet
