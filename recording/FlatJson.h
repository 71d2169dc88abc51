#pragma once

// The JSON a recording is made of: one flat object per line, whose values are strings,
// whole numbers and nulls, and nothing else. Kept apart from what the lines mean, so that
// the reader can be fuzzed on its own.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace recording::json {

struct Null {
  bool operator==(const Null&) const = default;
};
using Value = std::variant<Null, std::string, std::int64_t>;
using Object = std::map<std::string, Value, std::less<>>;

// Empty when `line` is one such object, put into `object`; otherwise what is wrong and at
// which column. Numbers have at most 18 digits, so every one fits.
std::string ParseObject(std::string_view line, Object& object);

// `digits` upper-case hex digits of `value`, most significant first.
void AppendHex(std::string& out, std::uint32_t value, int digits);
// `text` (UTF-8) as a JSON string, with its quotes.
void AppendString(std::string& out, std::string_view text);

// One object, its fields in the order they are given; Finish ends it with CR LF, so that
// every Notepad shows one line per line.
class Line {
 public:
  Line& String(std::string_view key, std::string_view value);
  // An empty text is written as null: the value is not known.
  Line& StringOrNull(std::string_view key, std::string_view value);
  Line& Number(std::string_view key, std::int64_t value);
  std::string Finish() { return text_ + "}\r\n"; }

 private:
  void Key(std::string_view key);
  std::string text_;
};

}  // namespace recording::json
