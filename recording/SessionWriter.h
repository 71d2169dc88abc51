#pragma once

// The recorder's side of a recording: each call written down before the library is
// called, and its answer once it returns, each line on the disk before the recorder goes
// on, so that a crash, a hang or a power cut leaves every call made until then. Plain
// C++ behind a sink, so that what is written when, and what a failing disk leaves, are
// tested on the build machine.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "recording/Recording.h"

namespace recording {

// Where the lines go: a file on Windows, memory in a test.
class Sink {
 public:
  virtual ~Sink() = default;
  // Writes `bytes`; answers how many were written, and sets `why` when not all were.
  virtual std::size_t Write(std::string_view bytes, std::string& why) = 0;
  // Puts what was written on the disk; false, with `why`, when it could not.
  virtual bool Flush(std::string& why) = 0;
};

class SessionWriter {
 public:
  // Times count from here until the first call.
  explicit SessionWriter(std::uint64_t loaded_us) : last_end_us_(loaded_us) {}

  // The recording begins with `header`; without a sink there is none, and the calls are
  // only timed.
  void Start(std::unique_ptr<Sink> sink, const Header& header) noexcept;
  // The same, for a file whose header is already on the disk.
  void Continue(std::unique_ptr<Sink> sink) noexcept { sink_ = std::move(sink); }
  // Before the library is called: sets the call's since_us and writes it down. Answers
  // its number, for End.
  std::uint64_t Begin(Call& call, std::uint64_t now_us) noexcept;
  // Once it returned, with the result and a read's bytes in `call`: sets took_us from
  // `begun_us`, and writes the answer down.
  void End(std::uint64_t number, Call& call, std::uint64_t begun_us, std::uint64_t now_us) noexcept;
  // The tool let the library go: the last line.
  void Close() noexcept;

  bool writing() const { return sink_ != nullptr; }
  // Why the recording stopped before the session ended; empty while it goes on.
  const std::string& stopped() const { return stopped_; }

 private:
  void Append(const std::string& line) noexcept;
  void Stop(const std::string& why, bool line_whole) noexcept;

  std::unique_ptr<Sink> sink_;
  std::uint64_t calls_ = 0;
  std::uint64_t last_end_us_;
  std::string stopped_;
};

}  // namespace recording
