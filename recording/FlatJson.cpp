#include "recording/FlatJson.h"

namespace recording::json {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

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

namespace {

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

}  // namespace

std::string ParseObject(std::string_view line, Object& object) { return ObjectParser(line).Parse(object); }

Line& Line::String(std::string_view key, std::string_view value) {
  Key(key);
  AppendString(text_, value);
  return *this;
}

Line& Line::StringOrNull(std::string_view key, std::string_view value) {
  if (!value.empty()) return String(key, value);
  Key(key);
  text_ += "null";
  return *this;
}

Line& Line::Number(std::string_view key, std::int64_t value) {
  Key(key);
  text_ += std::to_string(value);
  return *this;
}

void Line::Key(std::string_view key) {
  text_ += text_.empty() ? "{" : ",";
  AppendString(text_, key);
  text_ += ':';
}

}  // namespace recording::json
