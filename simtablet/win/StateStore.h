#pragma once

#include <functional>
#include <optional>
#include <string>

#include "simtablet/Replay.h"
#include "simtablet/Tablet.h"

namespace simtablet::win {

// QUANDEL_SIM_DIR when set and not empty, else %LOCALAPPDATA%\QuandelSim. Read on every
// call, so a test can move it after the library is loaded. Empty when neither exists.
std::wstring StateFolder();

// The state file inside a folder.
std::wstring StatePath(const std::wstring& folder);

struct StoreResult {
  bool ok = false;
  std::wstring error;  // for the operator: what failed, with the path and the system's reason
};

// The name of the lock every process takes on `folder`, which must exist: the same for
// every spelling of the folder's path.
StoreResult LockName(const std::wstring& folder, std::wstring& name);

// Under the lock shared by every process: loads the tablet (a fresh one when no state
// exists yet), hands it to `use`, and saves it if `use` changed it. A damaged state file
// is an error, never replaced silently.
StoreResult UseState(const std::function<void(Tablet&)>& use);

// Under the same lock, replaces whatever the state file holds, damaged or not, and
// ends a replay.
StoreResult ReplaceState(const Tablet& tablet);

// A strict replay is kept in the state folder: its script, made once when it is set, as
// replay-script.bin, and its progress as replay.bin; while they are there they answer
// every call in the tablet's place.

// Under the lock: the replay, when one is set, goes to `replay` with its script, and its
// progress is saved if changed; otherwise the tablet goes to `use`, as with UseState.
StoreResult UseReplayOrState(const std::function<void(Replay&, ScriptSource&)>& replay,
                             const std::function<void(Tablet&)>& use);

// Sets a strict replay of `script` from its start.
StoreResult SetReplay(bool timed, const ReplayScript& script);

// Ends the replay, if one is set.
StoreResult EndReplay();

// The replay set and its script, given to `read`, or `set` false when there is none.
StoreResult ReadReplay(const std::function<void(const Replay&, ScriptSource&)>& read, bool& set);

}  // namespace simtablet::win
