#include "simtablet/Control.h"

#include <cstdint>
#include <limits>
#include <string_view>

#include "simtablet/Records.h"

namespace simtablet {

namespace {

constexpr std::int32_t kDefaultBadCopy = 8191;
constexpr std::int32_t kDefaultDisagreeingCopy = 8190;

std::optional<std::int64_t> ParseInteger(std::wstring_view text, std::int64_t min, std::int64_t max) {
  bool negative = false;
  if (!text.empty() && (text.front() == L'-' || text.front() == L'+')) {
    negative = text.front() == L'-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > 12) return std::nullopt;
  std::int64_t value = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    value = value * 10 + (c - L'0');
  }
  if (negative) value = -value;
  if (value < min || value > max) return std::nullopt;
  return value;
}

std::optional<Call> ParseCall(std::wstring_view word) {
  if (word == L"read") return Call::Read;
  if (word == L"write") return Call::Write;
  if (word == L"erase") return Call::Erase;
  return std::nullopt;
}

std::string_view CallName(Call call) {
  switch (call) {
    case Call::Read:
      return "read";
    case Call::Write:
      return "write";
    case Call::Erase:
      return "erase";
  }
  return "?";
}

ParsedCommand Refuse(std::wstring why) { return ParsedCommand{std::nullopt, std::move(why)}; }

ParsedCommand Accept(Command command) { return ParsedCommand{std::move(command), {}}; }

// `rest` is what follows the call kind: nothing, --block B or --next N.
ParsedCommand ParseFault(Call call, Effect effect, std::span<const std::wstring> rest) {
  Fault fault{call, effect, Scope::Always, 0};
  if (rest.size() == 2 && (rest[0] == L"--block" || rest[0] == L"--next")) {
    const bool block = rest[0] == L"--block";
    const auto value = ParseInteger(rest[1], block ? 0 : 1, std::numeric_limits<std::uint32_t>::max());
    if (!value) return Refuse(L"not a " + std::wstring(block ? L"block number" : L"count") + L": " + rest[1]);
    fault.scope = block ? Scope::Block : Scope::Next;
    fault.value = static_cast<std::uint32_t>(*value);
  } else if (!rest.empty()) {
    return Refuse(L"expected --block B or --next N, got: " + rest[0]);
  }
  if (!IsValidFault(fault)) {
    return Refuse(call == Call::Erase ? L"an erase reaches only blocks 8160..8191"
                                      : L"block numbers run from 0 to 8191");
  }
  Command command;
  command.verb = Verb::AddFault;
  command.fault = fault;
  return Accept(command);
}

// replay off | replay FILE [--as-tablet | --timed]
ParsedCommand ParseReplayCommand(std::span<const std::wstring> rest) {
  if (rest.empty()) return Refuse(L"replay needs a recording file, or off");
  Command command;
  if (rest[0] == L"off") {
    if (rest.size() > 1) return Refuse(L"replay off takes nothing more, got: " + rest[1]);
    command.verb = Verb::ReplayOff;
    return Accept(command);
  }
  if (rest[0].rfind(L"--", 0) == 0) return Refuse(L"replay needs the recording file first, got: " + rest[0]);
  command.verb = Verb::Replay;
  command.file = rest[0];
  for (const std::wstring& option : rest.subspan(1)) {
    if (option == L"--as-tablet" && !command.as_tablet) {
      command.as_tablet = true;
    } else if (option == L"--timed" && !command.timed) {
      command.timed = true;
    } else {
      return Refuse(L"replay takes --as-tablet or --timed, once each, got: " + option);
    }
  }
  if (command.as_tablet && command.timed) return Refuse(L"--timed is for a strict replay, not --as-tablet");
  return Accept(command);
}

ParsedCommand ParseLoad(std::span<const std::wstring> rest) {
  if (rest.empty()) return Refuse(L"load needs a record: default, blank, bad-checksum, disagree or a file");
  Command command;
  command.verb = Verb::Load;
  const std::wstring& what = rest[0];
  if (what == L"default" || what == L"blank") {
    if (rest.size() != 1) return Refuse(L"load " + what + L" takes nothing more");
    command.record = what == L"default" ? RecordKind::Default : RecordKind::Blank;
    return Accept(command);
  }
  if (what == L"bad-checksum" || what == L"disagree") {
    const bool bad = what == L"bad-checksum";
    command.record = bad ? RecordKind::BadChecksum : RecordKind::Disagree;
    command.copy = bad ? kDefaultBadCopy : kDefaultDisagreeingCopy;
    if (rest.size() > 2) return Refuse(L"load " + what + L" takes one block number at most");
    if (rest.size() == 2) {
      const auto copy = ParseInteger(rest[1], 0, kBlockCount - 1);
      if (!copy || !IsCopyNumber(static_cast<std::int32_t>(*copy))) {
        return Refuse(L"not one of the copies 8191, 8190, 8189: " + rest[1]);
      }
      command.copy = static_cast<std::int32_t>(*copy);
    }
    return Accept(command);
  }
  if (rest.size() != 1 || what.empty()) return Refuse(L"load takes one file");
  command.record = RecordKind::OwnFile;
  command.file = what;
  return Accept(command);
}

ParsedCommand ParseDetect(std::span<const std::wstring> rest) {
  if (rest.size() != 1) return Refuse(L"detect needs one answer: a number or normal");
  Command command;
  command.verb = Verb::Detect;
  if (rest[0] == L"normal") return Accept(command);
  const auto answer =
      ParseInteger(rest[0], std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
  if (!answer) return Refuse(L"not a 32-bit answer: " + rest[0]);
  command.detect = static_cast<std::int32_t>(*answer);
  return Accept(command);
}

std::string CopyState(const Block& copy) {
  if (IsUnprogrammed(copy)) return "unprogrammed";
  return ChecksumHolds(copy) ? "checksum ok" : "checksum bad";
}

// As the tool logs a copy: 16 bytes a line, each as two upper-case hex digits and a
// space.
std::string HexLines(const Block& copy) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < copy.size(); ++i) {
    text += kDigits[copy[i] >> 4];
    text += kDigits[copy[i] & 0xF];
    text += ' ';
    if (i % 16 == 15) text += '\n';
  }
  return text;
}

// Lower-case hex without leading zeros, the way a debugger shows a handle.
std::string WindowText(std::optional<std::uint64_t> window) {
  if (!window) return "none";
  constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  std::uint64_t rest = *window;
  do {
    hex.insert(hex.begin(), kDigits[rest & 0xF]);
    rest >>= 4;
  } while (rest != 0);
  return "0x" + hex;
}

}  // namespace

ParsedCommand ParseCommand(std::span<const std::wstring> args) {
  if (args.empty()) return Refuse(L"no command given");
  const std::wstring& verb = args[0];
  const auto rest = args.subspan(1);

  const struct {
    std::wstring_view name;
    Verb verb;
  } bare[] = {
      {L"plug", Verb::Plug},   {L"unplug", Verb::Unplug},          {L"show", Verb::Show},
      {L"clear", Verb::Clear}, {L"reset-state", Verb::ResetState}, {L"replay-check", Verb::ReplayCheck}};
  for (const auto& entry : bare) {
    if (verb != entry.name) continue;
    if (!rest.empty()) return Refuse(verb + L" takes nothing more, got: " + rest[0]);
    Command command;
    command.verb = entry.verb;
    return Accept(command);
  }

  if (verb == L"load") return ParseLoad(rest);
  if (verb == L"replay") return ParseReplayCommand(rest);
  if (verb == L"detect") return ParseDetect(rest);
  if (verb == L"lose-write") return ParseFault(Call::Write, Effect::LoseWrite, rest);
  if (verb == L"fail" || verb == L"hibyte") {
    const auto call = rest.empty() ? std::nullopt : ParseCall(rest[0]);
    if (!call) return Refuse(verb + L" needs read, write or erase");
    return ParseFault(*call, verb == L"fail" ? Effect::Fail : Effect::HighByte, rest.subspan(1));
  }
  return Refuse(L"unknown command: " + verb);
}

void ApplyCommand(Tablet& tablet, const Command& command) {
  switch (command.verb) {
    case Verb::Plug:
      tablet.SetPlugged(true);
      break;
    case Verb::Unplug:
      tablet.SetPlugged(false);
      break;
    case Verb::Load:
      switch (command.record) {
        case RecordKind::Default:
          LoadDefaultRecord(tablet);
          break;
        case RecordKind::Blank:
          LoadBlankRecord(tablet);
          break;
        case RecordKind::BadChecksum:
          LoadBadChecksum(tablet, command.copy);
          break;
        case RecordKind::Disagree:
          LoadDisagreeing(tablet, command.copy);
          break;
        case RecordKind::OwnFile:
          LoadOwnRecord(tablet, command.own_record);
          break;
      }
      break;
    case Verb::Show:
      break;
    case Verb::Detect:
      tablet.SetDetectAnswer(command.detect);
      break;
    case Verb::AddFault:
      tablet.AddFault(command.fault);
      break;
    case Verb::Clear:
      tablet.ClearFaults();
      break;
    case Verb::ResetState:
      tablet = Tablet();
      break;
    case Verb::Replay:
    case Verb::ReplayOff:
    case Verb::ReplayCheck:
      break;
  }
}

std::wstring Usage() {
  return L"usage: quandelsim COMMAND\n"
         L"  plug | unplug\n"
         L"  load default | blank | bad-checksum [BLOCK] | disagree [BLOCK] | FILE\n"
         L"  show\n"
         L"  detect N | normal\n"
         L"  fail read|write|erase [--block B | --next N]\n"
         L"  lose-write [--block B | --next N]\n"
         L"  hibyte read|write|erase [--block B | --next N]\n"
         L"  clear\n"
         L"  reset-state\n"
         L"  replay FILE [--timed] | replay FILE --as-tablet | replay off\n"
         L"  replay-check\n"
         L"BLOCK is 8191, 8190 or 8189. A fault without --block or --next hits every call\n"
         L"of its kind until clear. The state folder is %LOCALAPPDATA%\\QuandelSim, or\n"
         L"QUANDEL_SIM_DIR when set. A strict replay answers every call from the recording\n"
         L"FILE until replay off or reset-state; replay-check says whether the tool made\n"
         L"the recorded calls, and exits 1 when it did not.\n";
}

std::string DescribeFault(const Fault& fault) {
  std::string text;
  switch (fault.effect) {
    case Effect::Fail:
      text = "fail " + std::string(CallName(fault.call));
      break;
    case Effect::LoseWrite:
      text = "lose-write";
      break;
    case Effect::HighByte:
      text = "hibyte " + std::string(CallName(fault.call));
      break;
  }
  switch (fault.scope) {
    case Scope::Always:
      break;
    case Scope::Block:
      text += " --block " + std::to_string(fault.value);
      break;
    case Scope::Next:
      text += " --next " + std::to_string(fault.value);
      break;
  }
  return text;
}

std::string DescribeState(const Tablet& tablet) {
  std::string text;
  text += tablet.plugged() ? "Tablet: plugged in\n" : "Tablet: unplugged\n";
  text += "DetectDevice answers: " + std::to_string(tablet.DetectDevice());
  if (const auto answer = tablet.detect_answer()) {
    text += tablet.plugged() ? " (detect fault)" : " (" + std::to_string(*answer) + " once plugged in)";
  }
  text += "\n";
  text += "window: " + WindowText(tablet.last_window()) + "\n";
  if (tablet.faults().empty()) {
    text += "Faults: none\n";
  } else {
    text += "Faults, first match decides:\n";
    for (const Fault& fault : tablet.faults()) text += "  " + DescribeFault(fault) + "\n";
  }
  for (const std::int32_t number : kCopyNumbers) {
    const Block copy = tablet.block(number);
    text += std::to_string(number) + " (" + CopyState(copy) + "):\n" + HexLines(copy);
  }
  const Block first = tablet.block(kCopyNumbers[0]);
  const bool agree = first == tablet.block(kCopyNumbers[1]) && first == tablet.block(kCopyNumbers[2]);
  text += agree ? "Copies: identical\n" : "Copies: differ\n";
  return text;
}

}  // namespace simtablet
