// One line of a recording, as the flat JSON reader takes it: a refusal exactly when it
// says why, and an object it accepts, written out again, reads back the same.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "recording/FlatJson.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using recording::json::Object;

std::string Written(const Object& object) {
  std::string text = "{";
  for (const auto& [key, value] : object) {
    if (text.size() > 1) text += ',';
    recording::json::AppendString(text, key);
    text += ':';
    if (const auto* string = std::get_if<std::string>(&value)) {
      recording::json::AppendString(text, *string);
    } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
      text += std::to_string(*number);
    } else {
      text += "null";
    }
  }
  return text + "}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  Object object;
  const std::string error = recording::json::ParseObject(line, object);
  if (!error.empty()) return 0;
  Object again;
  const std::string text = Written(object);
  const std::string second = recording::json::ParseObject(text, again);
  FUZZ_CHECK_SAYING(second.empty(), text + ": " + second);
  FUZZ_CHECK(again == object);
  return 0;
}
