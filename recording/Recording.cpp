#include "recording/Recording.h"

#include <algorithm>
#include <map>
#include <set>
#include <variant>

namespace recording {

namespace {

constexpr const char* kNames[] = {"DetectDevice", "ReadBuffer", "WriteBuffer", "EraseBlock"};
constexpr std::string_view kWindow = "a window";
constexpr std::string_view kBuffer = "a buffer";
constexpr std::string_view kNull = "null";

// ---- writing ----

constexpr char kHexDigits[] = "0123456789ABCDEF";

// `digits` upper-case hex digits of `value`, most significant first.
void AppendHex(std::string& out, std::uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHexDigits[(value >> shift) & 0xF];
}

void AppendString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u";
      AppendHex(out, byte, 4);
    } else {
      out += c;  // UTF-8 passes as it is
    }
  }
  out += '"';
}

class Line {
 public:
  Line& String(std::string_view key, std::string_view value) {
    Key(key);
    AppendString(text_, value);
    return *this;
  }
  // An empty text is written as null: the value is not known.
  Line& StringOrNull(std::string_view key, std::string_view value) {
    if (!value.empty()) return String(key, value);
    Key(key);
    text_ += "null";
    return *this;
  }
  Line& Number(std::string_view key, std::int64_t value) {
    Key(key);
    text_ += std::to_string(value);
    return *this;
  }
  std::string Finish() { return text_ + "}\n"; }

 private:
  void Key(std::string_view key) {
    text_ += text_.empty() ? "{" : ",";
    AppendString(text_, key);
    text_ += ':';
  }
  std::string text_;
};

std::string Hex32(std::uint32_t value) {
  std::string text = "0x";
  AppendHex(text, value, 8);
  return text;
}

std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += ' ';
    AppendHex(text, bytes[i], 2);
  }
  return text;
}

// ---- reading: one flat JSON object of strings, integers and nulls ----

struct Null {};
using Value = std::variant<Null, std::string, std::int64_t>;
using Object = std::map<std::string, Value, std::less<>>;

class ObjectParser {
 public:
  explicit ObjectParser(std::string_view text) : text_(text) {}

  // Empty on success; otherwise what is wrong and where.
  std::string Parse(Object& object) {
    Space();
    if (!Take('{')) return Error("does not start with {");
    Space();
    if (!Take('}')) {
      for (;;) {
        std::string key;
        if (!String(key)) return Error("expected a quoted name");
        Space();
        if (!Take(':')) return Error("expected : after \"" + key + "\"");
        Space();
        Value value;
        if (std::string problem = ParseValue(value); !problem.empty()) return problem;
        if (!object.emplace(key, std::move(value)).second) return "\"" + key + "\" is given twice";
        Space();
        if (Take('}')) break;
        if (!Take(',')) return Error("expected , or }");
        Space();
      }
    }
    Space();
    if (pos_ != text_.size()) return Error("text after the closing }");
    return {};
  }

 private:
  std::string Error(const std::string& what) const { return what + " at column " + std::to_string(pos_ + 1); }
  bool Take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  void Space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }

  std::string ParseValue(Value& value) {
    if (pos_ < text_.size() && text_[pos_] == '"') {
      std::string text;
      if (!String(text)) return Error("a broken string");
      value = std::move(text);
      return {};
    }
    if (text_.substr(pos_, 4) == "null") {
      pos_ += 4;
      value = Null{};
      return {};
    }
    const std::size_t start = pos_;
    const bool negative = Take('-');
    std::uint64_t magnitude = 0;
    std::size_t digits = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(text_[pos_] - '0');
      if (++digits > 18) return Error("a number too large");
      ++pos_;
    }
    if (digits == 0) {
      pos_ = start;
      return Error("expected a string, a whole number or null");
    }
    if (digits > 1 && text_[start + (negative ? 1 : 0)] == '0') return Error("a number with a leading zero");
    if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E')) {
      return Error("a number that is not whole");
    }
    const auto number = static_cast<std::int64_t>(magnitude);
    value = negative ? -number : number;
    return {};
  }

  static void AppendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  bool Hex4(std::uint32_t& code) {
    if (text_.size() - pos_ < 4) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      code <<= 4;
      if (c >= '0' && c <= '9') {
        code |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        code |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        code |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  bool String(std::string& out) {
    if (!Take('"')) return false;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) return false;
      const char escape = text_[pos_++];
      switch (escape) {
        case '"':
        case '\\':
        case '/':
          out += escape;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::uint32_t code = 0;
          if (!Hex4(code)) return false;
          if (code >= 0xD800 && code < 0xDC00) {
            std::uint32_t low = 0;
            if (!Take('\\') || !Take('u') || !Hex4(low) || low < 0xDC00 || low >= 0xE000) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code < 0xE000) {
            return false;
          }
          AppendUtf8(out, code);
          break;
        }
        default:
          return false;
      }
    }
    return false;  // no closing quote
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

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

std::string ReadCall(Object object, std::uint64_t number, Call& call) {
  Fields fields(std::move(object));
  const std::int64_t n = fields.Number("n", 1, INT64_MAX);
  if (fields.error().empty() && static_cast<std::uint64_t>(n) != number) {
    return "it is call " + std::to_string(n) + " where call " + std::to_string(number) + " comes next";
  }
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
  call.result = fields.Result("result");
  if (call.function == Function::ReadBuffer || call.function == Function::WriteBuffer) {
    call.bytes = fields.Bytes("bytes", RecordedByteCount(call.buffer, call.count));
  }
  call.since_us = static_cast<std::uint64_t>(fields.Number("since_us", 0, INT64_MAX));
  call.took_us = static_cast<std::uint64_t>(fields.Number("took_us", 0, INT64_MAX));
  call.thread = static_cast<std::uint32_t>(fields.Number("thread", 0, UINT32_MAX));
  fields.NoOthers();
  return fields.error();
}

}  // namespace

const char* NameOf(Function function) { return kNames[static_cast<int>(function)]; }

std::size_t RecordedByteCount(bool buffer, std::int32_t count) {
  if (!buffer || count <= 0) return 0;
  return static_cast<std::size_t>(std::min(count, kRecordedBytes));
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
  return Line()
      .String("format", kFormatName)
      .Number("version", header.version)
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
  Line line;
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
  line.String("result", Hex32(call.result));
  if (call.function == Function::ReadBuffer || call.function == Function::WriteBuffer) {
    line.String("bytes", HexBytes(call.bytes));
  }
  return line.Number("since_us", static_cast<std::int64_t>(call.since_us))
      .Number("took_us", static_cast<std::int64_t>(call.took_us))
      .Number("thread", call.thread)
      .Finish();
}

ParsedRecording ParseRecording(std::string_view text) {
  ParsedRecording parsed;
  if (text.empty()) {
    parsed.error = "the recording is empty: it has no header line";
    return parsed;
  }
  Recording recording;
  std::size_t start = 0;
  std::uint64_t line_number = 0;
  while (start < text.size()) {
    ++line_number;
    const std::size_t end = text.find('\n', start);
    const std::string where = "line " + std::to_string(line_number);
    if (end == std::string_view::npos) {
      // Every line is written whole with its newline; one without was cut off.
      parsed.error = where + " is cut off: the recording ends in the middle of a line";
      return parsed;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;
    if (line.empty()) {
      parsed.error = where + " is empty";
      return parsed;
    }
    Object object;
    if (std::string problem = ObjectParser(line).Parse(object); !problem.empty()) {
      parsed.error = where;
      parsed.error += " is not a JSON object of ours: ";
      parsed.error += problem;
      return parsed;
    }
    std::string problem;
    if (line_number == 1) {
      problem = ReadHeader(std::move(object), recording.header);
    } else {
      Call call;
      problem = ReadCall(std::move(object), line_number - 1, call);
      recording.calls.push_back(std::move(call));
    }
    if (!problem.empty()) {
      parsed.error = where;
      parsed.error += ": ";
      parsed.error += problem;
      return parsed;
    }
  }
  parsed.recording = std::move(recording);
  return parsed;
}
}  // namespace recording
