#include "recording/SessionWriter.h"

#include <utility>

namespace recording {

void SessionWriter::Start(std::unique_ptr<Sink> sink, const Header& header) noexcept {
  sink_ = std::move(sink);
  if (!sink_) return;
  try {
    Append(HeaderLine(header));
  } catch (...) {
    Stop("out of memory", true);
  }
}

std::uint64_t SessionWriter::Begin(Call& call, std::uint64_t now_us) noexcept {
  call.since_us = Elapsed(last_end_us_, now_us);
  const std::uint64_t number = ++calls_;
  if (sink_) {
    try {
      Append(CallLine(number, call));
    } catch (...) {
      Stop("out of memory", true);
    }
  }
  return number;
}

void SessionWriter::End(std::uint64_t number, Call& call, std::uint64_t begun_us,
                        std::uint64_t now_us) noexcept {
  call.took_us = Elapsed(begun_us, now_us);
  last_end_us_ = now_us;
  if (!sink_) return;
  try {
    Append(AnswerLine(number, call));
  } catch (...) {
    Stop("out of memory", true);
  }
}

void SessionWriter::Close() noexcept {
  if (!sink_) return;
  try {
    Append(ClosedLine(calls_));
  } catch (...) {
    Stop("out of memory", true);
  }
  sink_.reset();
}

void SessionWriter::Append(const std::string& line) noexcept {
  std::string why;
  const std::size_t written = sink_->Write(line, why);
  if (written != line.size()) {
    Stop("a line could not be written: " + why, written == 0);
  } else if (!sink_->Flush(why)) {
    Stop("a line could not be put on the disk: " + why, true);
  }
}

// Says why where the recording still ends on a whole line; after a line cut short it
// writes nothing more, since a reader keeps every whole line before a cut only when the
// cut comes last.
void SessionWriter::Stop(const std::string& why, bool line_whole) noexcept {
  if (!sink_) return;
  std::unique_ptr<Sink> sink = std::move(sink_);
  try {
    stopped_ = why;
    if (line_whole) {
      const std::string line = StoppedLine(why);
      std::string ignored;
      if (sink->Write(line, ignored) == line.size()) sink->Flush(ignored);
    }
  } catch (...) {
    if (stopped_.empty()) stopped_ = "out of memory";
  }
}

}  // namespace recording
