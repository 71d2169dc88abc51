#include "recording/Recording.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace recording {
namespace {

std::vector<std::uint8_t> Ramp(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return bytes;
}

Call Detect(bool window, std::uint32_t result) {
  Call call;
  call.window = window;
  call.result = result;
  call.since_us = 1000123;
  call.took_us = 85;
  call.thread = 36;
  return call;
}

Call Transfer(Function function, std::int32_t block, bool buffer, std::int32_t count, std::uint32_t result) {
  Call call;
  call.function = function;
  call.block = block;
  call.buffer = buffer;
  call.count = count;
  call.reserved = function == Function::ReadBuffer ? 0 : -3;
  call.bytes = Ramp(RecordedByteCount(buffer, count));
  call.result = result;
  call.since_us = 4;
  call.took_us = 0;
  call.thread = 0xFFFFFFFFu;
  return call;
}

Call Erase(std::int32_t first, std::int32_t last, std::uint32_t result) {
  Call call;
  call.function = Function::EraseBlock;
  call.first = first;
  call.last = last;
  call.result = result;
  call.took_us = 3000000000ull;
  return call;
}

Header SomeHeader() {
  Header header;
  header.recorder = "1.0.1.507";
  header.bitness = 32;
  header.windows = "10.0.19045";
  header.tool_file = "Orvane.exe";
  header.tool_version = "1.0.1.507";
  header.library_file = "Quandel.maker.dll";
  header.library_error = "Quandel.maker.dll is for \"x64\"\tnot x86: r\xC3\xA9glage";
  return header;
}

std::string Text(const Header& header, const std::vector<Call>& calls) {
  std::string text = HeaderLine(header);
  for (std::size_t i = 0; i < calls.size(); ++i) text += CallLine(i + 1, calls[i]);
  return text;
}

// Field by field, so that a mismatch names the field.
void ExpectSameRecord(const Call& got, const Call& expected) {
  EXPECT_EQ(got.function, expected.function);
  EXPECT_EQ(got.window, expected.window);
  EXPECT_EQ(got.block, expected.block);
  EXPECT_EQ(got.buffer, expected.buffer);
  EXPECT_EQ(got.count, expected.count);
  EXPECT_EQ(got.reserved, expected.reserved);
  EXPECT_EQ(got.first, expected.first);
  EXPECT_EQ(got.last, expected.last);
  EXPECT_EQ(got.result, expected.result);
  EXPECT_EQ(got.bytes, expected.bytes);
  EXPECT_EQ(got.since_us, expected.since_us);
  EXPECT_EQ(got.took_us, expected.took_us);
  EXPECT_EQ(got.thread, expected.thread);
}

TEST(RecordingTest, LinesReadAsAPersonWouldWriteThem) {
  Call read = Transfer(Function::ReadBuffer, 8191, true, 64, 0x00000100);
  read.bytes.assign(64, 0xFF);
  read.bytes[0] = 0x06;
  read.bytes[63] = 0xF8;
  const std::string expected_read =
      "{\"n\":2,\"call\":\"ReadBuffer\",\"block\":8191,\"buffer\":\"a buffer\",\"count\":64,\"reserved\":0,"
      "\"result\":\"0x00000100\",\"bytes\":\"06" +
      [] {
        std::string ffs;
        for (int i = 0; i < 62; ++i) ffs += " FF";
        return ffs;
      }() +
      " F8\",\"since_us\":4,\"took_us\":0,\"thread\":4294967295}\n";
  EXPECT_EQ(CallLine(2, read), expected_read);
  EXPECT_EQ(CallLine(1, Detect(false, 0xFFFFFFFF)),
            "{\"n\":1,\"call\":\"DetectDevice\",\"window\":\"null\",\"result\":\"0xFFFFFFFF\","
            "\"since_us\":1000123,\"took_us\":85,\"thread\":36}\n");
  EXPECT_EQ(CallLine(7, Erase(0, 31, 1)),
            "{\"n\":7,\"call\":\"EraseBlock\",\"first\":0,\"last\":31,\"result\":\"0x00000001\","
            "\"since_us\":0,\"took_us\":3000000000,\"thread\":0}\n");
  Header plain;
  plain.bitness = 64;
  EXPECT_EQ(HeaderLine(plain),
            "{\"format\":\"QuandelSession\",\"version\":1,\"recorder\":null,\"bitness\":64,\"windows\":null,"
            "\"tool_file\":null,\"tool_version\":null,\"library_file\":null,\"library_version\":null,"
            "\"library_error\":null}\n");
}

TEST(RecordingTest, EveryKindOfCallReadsBackAsWritten) {
  const std::vector<Call> calls = {
      Detect(true, 1),
      Detect(false, 0x80000000),
      Transfer(Function::ReadBuffer, 8191, true, 64, 1),
      Transfer(Function::ReadBuffer, -1, false, 64, 0),        // a null buffer: no bytes
      Transfer(Function::ReadBuffer, 8190, true, 100, 0),      // 64 bytes at most
      Transfer(Function::ReadBuffer, 8189, true, 0, 0),        // nothing to record
      Transfer(Function::WriteBuffer, 8189, true, 16, 0x100),  // fewer than 64
      Transfer(Function::WriteBuffer, INT32_MIN, true, INT32_MAX, 0xDEADBEEF),
      Erase(0, 31, 1),
      Erase(INT32_MIN, INT32_MAX, 0x00000100),
  };
  const ParsedRecording parsed = ParseRecording(Text(SomeHeader(), calls));
  ASSERT_TRUE(parsed.recording) << parsed.error;
  const Header& header = parsed.recording->header;
  EXPECT_EQ(header.version, 1);
  EXPECT_EQ(header.recorder, "1.0.1.507");
  EXPECT_EQ(header.bitness, 32);
  EXPECT_EQ(header.windows, "10.0.19045");
  EXPECT_EQ(header.tool_file, "Orvane.exe");
  EXPECT_EQ(header.tool_version, "1.0.1.507");
  EXPECT_EQ(header.library_file, "Quandel.maker.dll");
  EXPECT_EQ(header.library_version, "");
  EXPECT_EQ(header.library_error, SomeHeader().library_error);
  ASSERT_EQ(parsed.recording->calls.size(), calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i + 1) + ": " + Describe(calls[i]));
    ExpectSameRecord(parsed.recording->calls[i], calls[i]);
  }
  EXPECT_EQ(parsed.recording->calls[4].bytes.size(), 64u);
  EXPECT_TRUE(parsed.recording->calls[3].bytes.empty());
}

TEST(RecordingTest, LinesEndedByCrLfOrWithSpacesStillRead) {
  const std::string text =
      "{ \"format\" : \"QuandelSession\", \"version\":1,\"recorder\":null,\"bitness\":64,\"windows\":null,"
      "\"tool_file\":null,\"tool_version\":null,\"library_file\":null,\"library_version\":null,"
      "\"library_error\":\"caf\\u00e9 \\ud83d\\ude00 \\\"q\\\" \\\\\"}\r\n"
      "{\"n\":1,\"call\":\"EraseBlock\",\"first\":0,\"last\":31,\"result\":\"0x00000001\","
      "\"since_us\":0,\"took_us\":1,\"thread\":2}\r\n";
  const ParsedRecording parsed = ParseRecording(text);
  ASSERT_TRUE(parsed.recording) << parsed.error;
  EXPECT_EQ(parsed.recording->header.library_error, "caf\xC3\xA9 \xF0\x9F\x98\x80 \"q\" \\");
  ASSERT_EQ(parsed.recording->calls.size(), 1u);
  EXPECT_EQ(parsed.recording->calls[0].last, 31);
}

struct RefusedCase {
  const char* name;
  std::string text;
  const char* error;  // a part of the message
};

std::string Good() { return Text(SomeHeader(), {Detect(true, 1), Erase(0, 31, 1)}); }

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) return "<" + from + " not in the text>";
  return text.replace(at, from.size(), to);
}

TEST(RecordingTest, RefusesWhatIsNotAWholeRecordingOfAVersionItReads) {
  const std::string good = Good();
  const RefusedCase cases[] = {
      {"empty", "", "the recording is empty"},
      {"cut off mid-line", good.substr(0, good.size() - 20), "line 3 is cut off"},
      {"cut off before its newline", good.substr(0, good.size() - 1), "line 3 is cut off"},
      {"later version", Replaced(good, "\"version\":1", "\"version\":2"),
       "line 1: it was written in format version 2, and this build reads version 1 at most"},
      {"later version with fields unknown here",
       Replaced(Replaced(good, "\"version\":1", "\"version\":7"), "\"bitness\"", "\"bits\""),
       "format version 7"},
      {"not ours", "{\"hello\":1}\n", "line 1: it is not a Quandel session recording"},
      {"not JSON", "QuandelSession 1\n", "line 1 is not a JSON object of ours: does not start with {"},
      {"a blank line", Replaced(good, "}\n{\"n\":1", "}\n\n{\"n\":1"), "line 2 is empty"},
      {"a call skipped", Replaced(good, "\"n\":2", "\"n\":3"), "line 3: it is call 3 where call 2 comes next"},
      {"an unknown call", Replaced(good, "EraseBlock", "FormatDisk"), "\"FormatDisk\" is not one of"},
      {"a field missing", Replaced(good, ",\"thread\":36", ""), "line 2: \"thread\" is missing"},
      {"a field too many", Replaced(good, "\"first\":0,", "\"first\":0,\"second\":1,"),
       "\"second\" is not a field"},
      {"a field twice", Replaced(good, "\"first\":0,", "\"first\":0,\"first\":0,"), "\"first\" is given twice"},
      {"a result in lower case", Replaced(good, "0x00000001", "0x0000000a"), "\"result\" is not 0x and eight"},
      {"a short result", Replaced(good, "0x00000001", "0x1"), "\"result\" is not 0x and eight"},
      {"a result as a number", Replaced(good, "\"0x00000001\"", "1"), "\"result\" is not a string"},
      {"a window as a handle", Replaced(good, "a window", "0x1234"), "neither \"a window\" nor \"null\""},
      {"an argument out of range", Replaced(good, "\"last\":31", "\"last\":4294967296"),
       "\"last\" is out of range"},
      {"a fraction", Replaced(good, "\"last\":31", "\"last\":31.5"), "not whole"},
      {"a string cut open", Replaced(good, "\"EraseBlock\"", "\"EraseBlock"), "line 3 is not a JSON object"},
      {"text after the object", Replaced(good, "\"thread\":0}", "\"thread\":0} x"), "text after the closing }"},
      {"a bad escape", Replaced(good, "Orvane.exe", "Orvane\\q.exe"), "a broken string"},
      {"a lone surrogate", Replaced(good, "Orvane.exe", "\\udc00"), "a broken string"},
      {"bitness 16", Replaced(good, "\"bitness\":32", "\"bitness\":16"), "\"bitness\" is out of range"},
      {"bitness 48", Replaced(good, "\"bitness\":32", "\"bitness\":48"), "neither 32 nor 64"},
      {"an empty text for none", Replaced(good, "\"Orvane.exe\"", "\"\""), "neither a text nor null"},
      {"bytes short of the count",
       Replaced(Text(SomeHeader(), {Transfer(Function::ReadBuffer, 8191, true, 64, 1)}), "\"bytes\":\"01 ",
                "\"bytes\":\""),
       "holds 63 bytes where the call gives 64"},
      {"bytes in lower case",
       Replaced(Text(SomeHeader(), {Transfer(Function::WriteBuffer, 8191, true, 2, 1)}), "\"bytes\":\"01 08\"",
                "\"bytes\":\"01 0a\""),
       "\"bytes\" is not bytes as upper-case hex pairs"},
      {"bytes run together",
       Replaced(Text(SomeHeader(), {Transfer(Function::WriteBuffer, 8191, true, 2, 1)}), "\"bytes\":\"01 08\"",
                "\"bytes\":\"0108\""),
       "\"bytes\" is not bytes as upper-case hex pairs"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedRecording parsed = ParseRecording(c.text);
    EXPECT_FALSE(parsed.recording);
    EXPECT_NE(parsed.error.find(c.error), std::string::npos)
        << "got: " << parsed.error << "\nexpected a part: " << c.error;
  }
}

TEST(RecordingTest, StrictReplayComparesFunctionArgumentsAndTheBytesWritten) {
  const Call write = Transfer(Function::WriteBuffer, 8191, true, 64, 1);
  Call other_bytes = write;
  other_bytes.bytes[5] ^= 1;
  Call other_result = write;
  other_result.result = 0;
  other_result.since_us = 99;
  other_result.took_us = 99;
  other_result.thread = 7;
  Call read = Transfer(Function::ReadBuffer, 8191, true, 64, 1);
  Call read_other_bytes = read;
  read_other_bytes.bytes[0] ^= 1;
  Call read_other_block = read;
  read_other_block.block = 8190;
  const struct {
    const char* name;
    Call a, b;
    bool same;
  } cases[] = {
      {"result, times and thread are not arguments", write, other_result, true},
      {"the bytes a write gives are", write, other_bytes, false},
      {"the bytes a read answers are not", read, read_other_bytes, true},
      {"the block", read, read_other_block, false},
      {"the function", read, write, false},
      {"the window", Detect(true, 1), Detect(false, 1), false},
      {"the erase's arguments", Erase(0, 31, 1), Erase(0, 30, 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SameCall(c.a, c.b), c.same);
  }
  EXPECT_EQ(Describe(read), "ReadBuffer(8191, a buffer, 64, 0)");
  EXPECT_EQ(Describe(Transfer(Function::WriteBuffer, 8190, false, 64, 1)), "WriteBuffer(8190, null, 64, -3)");
  EXPECT_EQ(Describe(Transfer(Function::WriteBuffer, 8190, true, 2, 1), true),
            "WriteBuffer(8190, a buffer, 2, -3) giving 01 08");
  EXPECT_EQ(Describe(Erase(0, 31, 1)), "EraseBlock(0, 31)");
  EXPECT_EQ(Describe(Detect(false, 1)), "DetectDevice(null)");
}


}  // namespace
}  // namespace recording
