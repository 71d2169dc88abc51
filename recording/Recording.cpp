#include "recording/Recording.h"

#include <algorithm>
#include <utility>

#include "recording/FlatJson.h"

namespace recording {

namespace {

using json::Null;
using json::Object;
using json::Value;

constexpr const char* kNames[] = {"DetectDevice", "ReadBuffer", "WriteBuffer", "EraseBlock"};
constexpr std::string_view kWindow = "a window";
constexpr std::string_view kBuffer = "a buffer";
constexpr std::string_view kNull = "null";
constexpr std::string_view kClosed = "the tool unloaded the library";

// ---- writing ----

std::string Hex32(std::uint32_t value) {
  std::string text = "0x";
  json::AppendHex(text, value, 8);
  return text;
}

std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += ' ';
    json::AppendHex(text, bytes[i], 2);
  }
  return text;
}

std::int64_t Microseconds(std::uint64_t us) {
  return static_cast<std::int64_t>(std::min(us, kMaxMicroseconds));
}

bool IsTransfer(Function function) {
  return function == Function::ReadBuffer || function == Function::WriteBuffer;
}

// ---- reading ----

std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  quoted += text;
  quoted += '"';
  return quoted;
}

// Reads the fields of one line, each once; a field of the wrong kind, a missing one or
// one left over is an error.
class Fields {
 public:
  explicit Fields(Object object) : object_(std::move(object)) {}
  const std::string& error() const { return error_; }

  std::string Text(std::string_view key) {
    const Value* value = Find(key);
    if (value == nullptr) return {};
    if (const auto* text = std::get_if<std::string>(value)) return *text;
    Fail(Quoted(key) + " is not a string");
    return {};
  }
  // A string, or null for none; an empty string is not allowed.
  std::string TextOrNull(std::string_view key) {
    const Value* value = Find(key);
    if (value == nullptr || std::holds_alternative<Null>(*value)) return {};
    if (const auto* text = std::get_if<std::string>(value); text != nullptr && !text->empty()) return *text;
    Fail(Quoted(key) + " is neither a text nor null");
    return {};
  }
  std::int64_t Number(std::string_view key, std::int64_t low, std::int64_t high) {
    const Value* value = Find(key);
    if (value == nullptr) return 0;
    const auto* number = std::get_if<std::int64_t>(value);
    if (number == nullptr) {
      Fail(Quoted(key) + " is not a whole number");
      return 0;
    }
    if (*number < low || *number > high) {
      Fail(Quoted(key) + " is out of range: " + std::to_string(*number));
      return 0;
    }
    return *number;
  }
  std::int32_t Int32(std::string_view key) {
    return static_cast<std::int32_t>(Number(key, INT32_MIN, INT32_MAX));
  }
  // "a window"/"a buffer" or "null".
  bool Present(std::string_view key, std::string_view present) {
    const std::string text = Text(key);
    if (text == present) return true;
    if (text != kNull && error_.empty())
      Fail(Quoted(key) + " is neither \"" + std::string(present) + "\" nor \"null\"");
    return false;
  }
  std::uint32_t Result(std::string_view key) {
    const std::string text = Text(key);
    if (!error_.empty()) return 0;
    std::uint32_t value = 0;
    bool ok = text.size() == 10 && text[0] == '0' && text[1] == 'x';
    for (std::size_t i = 2; ok && i < text.size(); ++i) {
      const char c = text[i];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        ok = false;
      }
    }
    if (!ok) Fail(Quoted(key) + " is not 0x and eight upper-case hex digits: \"" + text + "\"");
    return value;
  }
  std::vector<std::uint8_t> Bytes(std::string_view key, std::size_t expected) {
    const std::string text = Text(key);
    std::vector<std::uint8_t> bytes;
    if (!error_.empty()) return bytes;
    const auto digit = [](char c) {
      return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    bool ok = text.empty() || text.size() % 3 == 2;
    for (std::size_t i = 0; ok && i < text.size(); i += 3) {
      const int high = digit(text[i]);
      const int low = digit(text[i + 1]);
      ok = high >= 0 && low >= 0 && (i + 2 == text.size() || text[i + 2] == ' ');
      if (ok) bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    if (!ok) {
      Fail(Quoted(key) + " is not bytes as upper-case hex pairs separated by spaces");
    } else if (bytes.size() != expected) {
      Fail(Quoted(key) + " holds " + std::to_string(bytes.size()) + " bytes where the call gives " +
           std::to_string(expected));
    }
    return bytes;
  }
  bool Has(std::string_view key) const { return object_.find(key) != object_.end(); }
  // After every field was read: none may be left over.
  void NoOthers() {
    if (!error_.empty() || object_.empty()) return;
    Fail("\"" + object_.begin()->first + "\" is not a field of this line");
  }

 private:
  const Value* Find(std::string_view key) {
    if (!error_.empty()) return nullptr;
    const auto it = object_.find(key);
    if (it == object_.end()) {
      Fail(Quoted(key) + " is missing");
      return nullptr;
    }
    taken_ = it->second;
    object_.erase(it);
    return &taken_;
  }
  void Fail(const std::string& why) {
    if (error_.empty()) error_ = why;
  }

  Object object_;
  Value taken_;
  std::string error_;
};

std::string ReadHeader(Object object, Header& header) {
  Fields fields(std::move(object));
  // The format and version first, so that a later version is named as such rather
  // than by a field this build does not know.
  if (fields.Text("format") != kFormatName) {
    return "it is not a Quandel session recording (no \"format\":\"QuandelSession\" header)";
  }
  const std::int64_t version = fields.Number("version", 1, INT32_MAX);
  if (fields.error().empty() && version > kFormatVersion) {
    return "it was written in format version " + std::to_string(version) + ", and this build reads version " +
           std::to_string(kFormatVersion) + " at most";
  }
  header.version = static_cast<int>(version);
  header.recorder = fields.TextOrNull("recorder");
  header.bitness = static_cast<int>(fields.Number("bitness", 32, 64));
  if (fields.error().empty() && header.bitness != 32 && header.bitness != 64)
    return "\"bitness\" is neither 32 nor 64";
  header.windows = fields.TextOrNull("windows");
  header.tool_file = fields.TextOrNull("tool_file");
  header.tool_version = fields.TextOrNull("tool_version");
  header.library_file = fields.TextOrNull("library_file");
  header.library_version = fields.TextOrNull("library_version");
  header.library_error = fields.TextOrNull("library_error");
  fields.NoOthers();
  return fields.error();
}

// The call's name and arguments, and a write's bytes.
std::string ReadArguments(Fields& fields, Call& call) {
  const std::string name = fields.Text("call");
  const auto* known = std::find(std::begin(kNames), std::end(kNames), name);
  if (fields.error().empty() && known == std::end(kNames))
    return "\"" + name + "\" is not one of the library's calls";
  call.function = static_cast<Function>(known - std::begin(kNames));
  switch (call.function) {
    case Function::DetectDevice:
      call.window = fields.Present("window", kWindow);
      break;
    case Function::ReadBuffer:
    case Function::WriteBuffer:
      call.block = fields.Int32("block");
      call.buffer = fields.Present("buffer", kBuffer);
      call.count = fields.Int32("count");
      call.reserved = fields.Int32("reserved");
      break;
    case Function::EraseBlock:
      call.first = fields.Int32("first");
      call.last = fields.Int32("last");
      break;
  }
  return fields.error();
}

std::uint64_t ReadMicroseconds(Fields& fields, std::string_view key) {
  return static_cast<std::uint64_t>(fields.Number(key, 0, static_cast<std::int64_t>(kMaxMicroseconds)));
}

std::string CheckNumber(Fields& fields, std::uint64_t number) {
  const std::int64_t n = fields.Number("n", 1, INT64_MAX);
  if (fields.error().empty() && static_cast<std::uint64_t>(n) != number) {
    return "it is call " + std::to_string(n) + " where call " + std::to_string(number) + " comes next";
  }
  return fields.error();
}

// Version 1: the whole call in one line, written once it had returned.
std::string ReadWholeCall(Object object, std::uint64_t number, Call& call) {
  Fields fields(std::move(object));
  if (std::string problem = CheckNumber(fields, number); !problem.empty()) return problem;
  if (std::string problem = ReadArguments(fields, call); !problem.empty()) return problem;
  call.result = fields.Result("result");
  if (IsTransfer(call.function)) call.bytes = fields.Bytes("bytes", RecordedByteCount(call.buffer, call.count));
  call.since_us = ReadMicroseconds(fields, "since_us");
  call.took_us = ReadMicroseconds(fields, "took_us");
  call.thread = static_cast<std::uint32_t>(fields.Number("thread", 0, UINT32_MAX));
  fields.NoOthers();
  return fields.error();
}

std::string ReadCall(Fields& fields, std::uint64_t number, Call& call) {
  if (std::string problem = CheckNumber(fields, number); !problem.empty()) return problem;
  if (std::string problem = ReadArguments(fields, call); !problem.empty()) return problem;
  if (call.function == Function::WriteBuffer)
    call.bytes = fields.Bytes("bytes", RecordedByteCount(call.buffer, call.count));
  call.since_us = ReadMicroseconds(fields, "since_us");
  call.thread = static_cast<std::uint32_t>(fields.Number("thread", 0, UINT32_MAX));
  call.returned = false;
  fields.NoOthers();
  return fields.error();
}

std::string ReadAnswer(Fields& fields, std::uint64_t number, Call& call) {
  const std::int64_t n = fields.Number("n", 1, INT64_MAX);
  if (fields.error().empty() && static_cast<std::uint64_t>(n) != number) {
    return "it answers call " + std::to_string(n) + " where call " + std::to_string(number) +
           " is the one waiting for its answer";
  }
  call.result = fields.Result("result");
  if (call.function == Function::ReadBuffer)
    call.bytes = fields.Bytes("bytes", RecordedByteCount(call.buffer, call.count));
  call.took_us = ReadMicroseconds(fields, "took_us");
  call.returned = fields.error().empty();
  fields.NoOthers();
  return fields.error();
}

// Reads one line after the header into `recording`; `waiting` holds the numbers of the
// calls made and not yet answered, innermost last (a library may call back in).
// Sets `last` once a line that ends the recording is read.
std::string ReadLine(Object object, int version, Recording& recording, std::vector<std::uint64_t>& waiting,
                     bool& last) {
  const std::uint64_t next = recording.calls.size() + 1;
  if (version == 1) {
    Call call;
    std::string problem = ReadWholeCall(std::move(object), next, call);
    recording.calls.push_back(std::move(call));
    return problem;
  }
  Fields fields(std::move(object));
  if (fields.Has("call")) {
    Call call;
    std::string problem = ReadCall(fields, next, call);
    recording.calls.push_back(std::move(call));
    waiting.push_back(next);
    return problem;
  }
  if (fields.Has("result")) {
    if (waiting.empty()) return "it is an answer, and no call is waiting for one";
    std::string problem = ReadAnswer(fields, waiting.back(), recording.calls[waiting.back() - 1]);
    waiting.pop_back();
    return problem;
  }
  if (fields.Has("closed")) {
    last = true;
    if (fields.Text("closed") != kClosed && fields.error().empty())
      return "\"closed\" is not \"" + std::string(kClosed) + "\"";
    const std::int64_t calls = fields.Number("calls", 0, INT64_MAX);
    fields.NoOthers();
    if (fields.error().empty() && static_cast<std::uint64_t>(calls) != recording.calls.size()) {
      return "it closes the recording after " + CallCount(static_cast<std::uint64_t>(calls)) +
             ", and it holds " + CallCount(recording.calls.size());
    }
    return fields.error();
  }
  if (fields.Has("stopped")) {
    last = true;
    const std::string why = fields.TextOrNull("stopped");
    fields.NoOthers();
    if (fields.error().empty())
      recording.cut = "the recorder stopped after " + CallCount(recording.calls.size()) + ": " + why;
    return fields.error();
  }
  return "it is neither a call, an answer nor a last line";
}

}  // namespace

const char* NameOf(Function function) { return kNames[static_cast<int>(function)]; }

std::string CallCount(std::uint64_t count) { return std::to_string(count) + (count == 1 ? " call" : " calls"); }

std::size_t RecordedByteCount(bool buffer, std::int32_t count) {
  if (!buffer || count <= 0) return 0;
  return static_cast<std::size_t>(std::min(count, kRecordedBytes));
}

Call TransferCall(Function function, std::int32_t block, const std::uint8_t* buffer, std::int32_t count,
                  std::int32_t reserved, bool arguments_only) noexcept {
  Call call;
  call.function = function;
  call.block = block;
  call.buffer = buffer != nullptr;
  call.count = count;
  call.reserved = reserved;
  if (arguments_only) return call;
  try {
    call.bytes.assign(buffer, buffer + RecordedByteCount(buffer != nullptr, count));
  } catch (...) {
    call.bytes.clear();
  }
  return call;
}

std::uint64_t Elapsed(std::uint64_t from_us, std::uint64_t to_us) {
  return to_us > from_us ? std::min(to_us - from_us, kMaxMicroseconds) : 0;
}

bool SameCall(const Call& a, const Call& b) {
  if (a.function != b.function) return false;
  switch (a.function) {
    case Function::DetectDevice:
      return a.window == b.window;
    case Function::ReadBuffer:
      return a.block == b.block && a.buffer == b.buffer && a.count == b.count && a.reserved == b.reserved;
    case Function::WriteBuffer:
      return a.block == b.block && a.buffer == b.buffer && a.count == b.count && a.reserved == b.reserved &&
             a.bytes == b.bytes;
    case Function::EraseBlock:
      return a.first == b.first && a.last == b.last;
  }
  return false;
}

std::string Describe(const Call& call, bool with_bytes) {
  std::string text = NameOf(call.function);
  switch (call.function) {
    case Function::DetectDevice:
      return text + "(" + std::string(call.window ? kWindow : kNull) + ")";
    case Function::ReadBuffer:
    case Function::WriteBuffer:
      text += "(" + std::to_string(call.block) + ", " + std::string(call.buffer ? kBuffer : kNull) + ", " +
              std::to_string(call.count) + ", " + std::to_string(call.reserved) + ")";
      if (with_bytes && call.function == Function::WriteBuffer) text += " giving " + HexBytes(call.bytes);
      return text;
    case Function::EraseBlock:
      return text + "(" + std::to_string(call.first) + ", " + std::to_string(call.last) + ")";
  }
  return text;
}

std::string HeaderLine(const Header& header) {
  return json::Line()
      .String("format", kFormatName)
      .Number("version", kFormatVersion)
      .StringOrNull("recorder", header.recorder)
      .Number("bitness", header.bitness)
      .StringOrNull("windows", header.windows)
      .StringOrNull("tool_file", header.tool_file)
      .StringOrNull("tool_version", header.tool_version)
      .StringOrNull("library_file", header.library_file)
      .StringOrNull("library_version", header.library_version)
      .StringOrNull("library_error", header.library_error)
      .Finish();
}

std::string CallLine(std::uint64_t number, const Call& call) {
  json::Line line;
  line.Number("n", static_cast<std::int64_t>(number)).String("call", NameOf(call.function));
  switch (call.function) {
    case Function::DetectDevice:
      line.String("window", call.window ? kWindow : kNull);
      break;
    case Function::ReadBuffer:
    case Function::WriteBuffer:
      line.Number("block", call.block)
          .String("buffer", call.buffer ? kBuffer : kNull)
          .Number("count", call.count)
          .Number("reserved", call.reserved);
      break;
    case Function::EraseBlock:
      line.Number("first", call.first).Number("last", call.last);
      break;
  }
  if (call.function == Function::WriteBuffer) line.String("bytes", HexBytes(call.bytes));
  return line.Number("since_us", Microseconds(call.since_us)).Number("thread", call.thread).Finish();
}

std::string AnswerLine(std::uint64_t number, const Call& call) {
  json::Line line;
  line.Number("n", static_cast<std::int64_t>(number)).String("result", Hex32(call.result));
  if (call.function == Function::ReadBuffer) line.String("bytes", HexBytes(call.bytes));
  return line.Number("took_us", Microseconds(call.took_us)).Finish();
}

std::string ClosedLine(std::uint64_t calls) {
  return json::Line().String("closed", kClosed).Number("calls", static_cast<std::int64_t>(calls)).Finish();
}

std::string StoppedLine(std::string_view why) { return json::Line().StringOrNull("stopped", why).Finish(); }

std::string RecordingText(const Recording& recording) {
  std::string text = HeaderLine(recording.header);
  // Each answer right after its call: the calls a call made inside another (a library
  // that called back in) come out after it rather than within it, the same calls all the
  // same. One that never returned stays unanswered, and so do those around it.
  for (std::size_t i = 0; i < recording.calls.size(); ++i) {
    const Call& call = recording.calls[i];
    text += CallLine(i + 1, call);
    if (call.returned) text += AnswerLine(i + 1, call);
  }
  if (recording.cut.empty()) text += ClosedLine(recording.calls.size());
  return text;
}

ParsedRecording ParseRecording(std::string_view text) {
  ParsedRecording parsed;
  // Notepad puts a byte-order mark before a file it saves as UTF-8.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (text.empty()) {
    parsed.error = "the recording is empty: it has no header line";
    return parsed;
  }
  Recording recording;
  std::vector<std::uint64_t> waiting;
  bool ended = false;
  std::size_t start = 0;
  std::uint64_t line_number = 0;
  while (start < text.size()) {
    ++line_number;
    const std::string where = "line " + std::to_string(line_number);
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      // Every line is written whole with its line end; one without was being written when
      // the tool or the disk stopped.
      if (line_number == 1) {
        parsed.error = "line 1 is cut off: the recording ends in the middle of its header";
        return parsed;
      }
      recording.cut = where + " is cut off: the recording ends in the middle of a line, after " +
                      CallCount(recording.calls.size());
      if (!waiting.empty()) {
        const std::uint64_t n = waiting.back();
        recording.cut +=
            "; call " + std::to_string(n) + ", " + Describe(recording.calls[n - 1]) + ", has no answer";
      }
      parsed.recording = std::move(recording);
      return parsed;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;
    if (ended) {
      parsed.error = where + " follows the recording's last line";
      return parsed;
    }
    if (line.empty()) {
      parsed.error = where + " is empty";
      return parsed;
    }
    Object object;
    if (std::string problem = json::ParseObject(line, object); !problem.empty()) {
      parsed.error = where + " is not a JSON object of ours: " + problem;
      return parsed;
    }
    const std::string problem =
        line_number == 1 ? ReadHeader(std::move(object), recording.header)
                         : ReadLine(std::move(object), recording.header.version, recording, waiting, ended);
    if (!problem.empty()) {
      parsed.error = where + ": " + problem;
      return parsed;
    }
  }
  if (!waiting.empty()) {
    const std::uint64_t n = waiting.back();
    const std::string call = "call " + std::to_string(n) + ", " + Describe(recording.calls[n - 1]);
    recording.cut =
        recording.cut.empty() ? call + ", never returned" : recording.cut + "; " + call + ", has no answer";
  } else if (recording.header.version >= 2 && !ended) {
    recording.cut = "the recording ends after " + CallCount(recording.calls.size()) +
                    " with no last line: the tool was ended from outside, or the disk took no more";
  }
  parsed.recording = std::move(recording);
  return parsed;
}

}  // namespace recording
