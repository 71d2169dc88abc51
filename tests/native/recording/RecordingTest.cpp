#include "recording/Recording.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// A whole session as the recorder writes it: each call, then its answer, then the last line.
std::string Text(const Header& header, const std::vector<Call>& calls) {
  std::string text = HeaderLine(header);
  for (std::size_t i = 0; i < calls.size(); ++i)
    text += CallLine(i + 1, calls[i]) + AnswerLine(i + 1, calls[i]);
  return text + ClosedLine(calls.size());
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
  std::string ffs;
  for (int i = 0; i < 62; ++i) ffs += " FF";
  const Call write = Transfer(Function::WriteBuffer, 8190, true, 2, 1);
  const struct {
    const char* name;
    std::string got, expected;
  } cases[] = {
      {"a read, before", CallLine(2, read),
       "{\"n\":2,\"call\":\"ReadBuffer\",\"block\":8191,\"buffer\":\"a buffer\",\"count\":64,\"reserved\":0,"
       "\"since_us\":4,\"thread\":4294967295}\r\n"},
      {"a read, after", AnswerLine(2, read),
       "{\"n\":2,\"result\":\"0x00000100\",\"bytes\":\"06" + ffs + " F8\",\"took_us\":0}\r\n"},
      {"a write gives its bytes before", CallLine(3, write),
       "{\"n\":3,\"call\":\"WriteBuffer\",\"block\":8190,\"buffer\":\"a buffer\",\"count\":2,\"reserved\":-3,"
       "\"bytes\":\"01 08\",\"since_us\":4,\"thread\":4294967295}\r\n"},
      {"and answers without them", AnswerLine(3, write),
       "{\"n\":3,\"result\":\"0x00000001\",\"took_us\":0}\r\n"},
      {"a detect", CallLine(1, Detect(false, 0xFFFFFFFF)) + AnswerLine(1, Detect(false, 0xFFFFFFFF)),
       "{\"n\":1,\"call\":\"DetectDevice\",\"window\":\"null\",\"since_us\":1000123,\"thread\":36}\r\n"
       "{\"n\":1,\"result\":\"0xFFFFFFFF\",\"took_us\":85}\r\n"},
      {"an erase", CallLine(7, Erase(0, 31, 1)) + AnswerLine(7, Erase(0, 31, 1)),
       "{\"n\":7,\"call\":\"EraseBlock\",\"first\":0,\"last\":31,\"since_us\":0,\"thread\":0}\r\n"
       "{\"n\":7,\"result\":\"0x00000001\",\"took_us\":3000000000}\r\n"},
      {"the header", HeaderLine(Header{}),
       "{\"format\":\"QuandelSession\",\"version\":2,\"recorder\":null,\"bitness\":64,\"windows\":null,"
       "\"tool_file\":null,\"tool_version\":null,\"library_file\":null,\"library_version\":null,"
       "\"library_error\":null}\r\n"},
      {"closed", ClosedLine(12), "{\"closed\":\"the tool unloaded the library\",\"calls\":12}\r\n"},
      {"stopped", StoppedLine("the disk is full"), "{\"stopped\":\"the disk is full\"}\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.expected);
  }
}

TEST(RecordingTest, VersionOneIsStillRead) {
  const std::string text =
      "{\"format\":\"QuandelSession\",\"version\":1,\"recorder\":\"1.0.1.507\",\"bitness\":64,\"windows\":null,"
      "\"tool_file\":\"Orvane.exe\",\"tool_version\":null,\"library_file\":null,\"library_version\":null,"
      "\"library_error\":null}\n"
      "{\"n\":1,\"call\":\"DetectDevice\",\"window\":\"a window\",\"result\":\"0x00000001\","
      "\"since_us\":1003411,\"took_us\":85,\"thread\":36}\n"
      "{\"n\":2,\"call\":\"ReadBuffer\",\"block\":8191,\"buffer\":\"a buffer\",\"count\":2,\"reserved\":0,"
      "\"result\":\"0x00000001\",\"bytes\":\"06 0E\",\"since_us\":5,\"took_us\":6,\"thread\":36}\n";
  const ParsedRecording parsed = ParseRecording(text);
  ASSERT_TRUE(parsed.recording) << parsed.error;
  EXPECT_EQ(parsed.recording->header.version, 1);
  EXPECT_EQ(parsed.recording->cut, "") << "version 1 had no last line";
  ASSERT_EQ(parsed.recording->calls.size(), 2u);
  EXPECT_EQ(parsed.recording->calls[0].result, 1u);
  EXPECT_EQ(parsed.recording->calls[1].bytes, (std::vector<std::uint8_t>{0x06, 0x0E}));
  EXPECT_EQ(parsed.recording->calls[1].took_us, 6u);
  EXPECT_TRUE(parsed.recording->calls[1].returned);
  const ParsedRecording cut = ParseRecording(text.substr(0, text.size() - 10));
  ASSERT_TRUE(cut.recording) << cut.error;
  EXPECT_EQ(cut.recording->calls.size(), 1u);
  EXPECT_EQ(cut.recording->cut, "line 3 is cut off: the recording ends in the middle of a line, after 1 call");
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
  EXPECT_EQ(header.version, 2);
  EXPECT_EQ(parsed.recording->cut, "");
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

TEST(RecordingTest, TimesAreNeverNegativeAndEveryTimeWrittenReadsBack) {
  EXPECT_EQ(Elapsed(10, 25), 15u);
  EXPECT_EQ(Elapsed(25, 10), 0u) << "a clock that stepped back";
  EXPECT_EQ(Elapsed(0, UINT64_MAX), kMaxMicroseconds);
  for (const std::uint64_t us : {std::uint64_t{0}, kMaxMicroseconds, kMaxMicroseconds + 1, UINT64_MAX}) {
    SCOPED_TRACE(us);
    Call call = Detect(true, 1);
    call.since_us = us;
    call.took_us = us;
    const ParsedRecording parsed = ParseRecording(Text(SomeHeader(), {call}));
    ASSERT_TRUE(parsed.recording) << parsed.error;
    EXPECT_EQ(parsed.recording->calls[0].since_us, std::min(us, kMaxMicroseconds));
    EXPECT_EQ(parsed.recording->calls[0].took_us, std::min(us, kMaxMicroseconds));
  }
}

TEST(RecordingTest, ReadsLfCrLfAndAByteOrderMark) {
  const std::string crlf = Text(SomeHeader(), {Detect(true, 1), Erase(0, 31, 1)});
  std::string lf;
  for (const char c : crlf)
    if (c != '\r') lf += c;
  const std::string spaced =
      "{ \"format\" : \"QuandelSession\", \"version\":2,\"recorder\":null,\"bitness\":64,\"windows\":null,"
      "\"tool_file\":null,\"tool_version\":null,\"library_file\":null,\"library_version\":null,"
      "\"library_error\":\"caf\\u00e9 \\ud83d\\ude00 \\\"q\\\" \\\\\"}\n"
      "{\"n\":1, \"call\":\"EraseBlock\",\"first\":0,\"last\":31,\"since_us\":0,\"thread\":2}\n"
      "{\"n\":1,\"result\":\"0x00000001\",\"took_us\":1 }\n"
      "{\"closed\":\"the tool unloaded the library\",\"calls\":1}\n";
  const struct {
    const char* name;
    std::string text;
    std::size_t calls;
  } cases[] = {
      {"CR LF, as written", crlf, 2},
      {"LF", lf, 2},
      {"a byte-order mark, as Notepad saves it", "\xEF\xBB\xBF" + crlf, 2},
      {"spaces and escapes", spaced, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedRecording parsed = ParseRecording(c.text);
    ASSERT_TRUE(parsed.recording) << parsed.error;
    EXPECT_EQ(parsed.recording->calls.size(), c.calls);
    EXPECT_EQ(parsed.recording->cut, "");
  }
  EXPECT_EQ(ParseRecording(spaced).recording->header.library_error, "caf\xC3\xA9 \xF0\x9F\x98\x80 \"q\" \\");
}

TEST(RecordingTest, ACallbackFromTheLibraryNestsItsCall) {
  Call outer = Transfer(Function::ReadBuffer, 8191, true, 2, 1);
  const Call inner = Detect(true, 1);
  const std::string text = HeaderLine(SomeHeader()) + CallLine(1, outer) + CallLine(2, inner) +
                           AnswerLine(2, inner) + AnswerLine(1, outer) + ClosedLine(2);
  const ParsedRecording parsed = ParseRecording(text);
  ASSERT_TRUE(parsed.recording) << parsed.error;
  ASSERT_EQ(parsed.recording->calls.size(), 2u);
  EXPECT_EQ(parsed.recording->calls[0].bytes, outer.bytes);
  EXPECT_TRUE(parsed.recording->calls[0].returned);
  EXPECT_EQ(parsed.recording->cut, "");
}

// What each way of ending short keeps, and how it is named.
TEST(RecordingTest, ARecordingCutShortKeepsItsWholeCallsAndNamesTheCut) {
  const Call detect = Detect(true, 1);
  const Call read = Transfer(Function::ReadBuffer, 8190, true, 64, 1);
  const std::string start = HeaderLine(SomeHeader()) + CallLine(1, detect) + AnswerLine(1, detect);
  const std::string asked = start + CallLine(2, read);
  const std::string answered = asked + AnswerLine(2, read);
  const struct {
    const char* name;
    std::string text;
    std::size_t calls, returned;
    const char* cut;
  } cases[] = {
      {"a crash or a hang inside a call", asked, 2, 1,
       "call 2, ReadBuffer(8190, a buffer, 64, 0), never returned"},
      {"its answer cut off", asked + AnswerLine(2, read).substr(0, 20), 2, 1,
       "line 5 is cut off: the recording ends in the middle of a line, after 2 calls; call 2, "
       "ReadBuffer(8190, a buffer, 64, 0), has no answer"},
      {"a call line cut off", start + CallLine(2, read).substr(0, 30), 1, 1,
       "line 4 is cut off: the recording ends in the middle of a line, after 1 call"},
      {"cut just before the line end", answered.substr(0, answered.size() - 1), 2, 1,
       "line 5 is cut off: the recording ends in the middle of a line, after 2 calls; call 2, "
       "ReadBuffer(8190, a buffer, 64, 0), has no answer"},
      {"no last line", answered, 2, 2,
       "the recording ends after 2 calls with no last line: the tool was ended from outside, or the disk took "
       "no "
       "more"},
      {"the recorder stopped", answered + StoppedLine("the disk is full"), 2, 2,
       "the recorder stopped after 2 calls: the disk is full"},
      {"stopped before an answer", asked + StoppedLine("the disk is full"), 2, 1,
       "the recorder stopped after 2 calls: the disk is full; call 2, ReadBuffer(8190, a buffer, 64, 0), has "
       "no "
       "answer"},
      {"closed inside a call", asked + ClosedLine(2), 2, 1,
       "call 2, ReadBuffer(8190, a buffer, 64, 0), never returned"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedRecording parsed = ParseRecording(c.text);
    ASSERT_TRUE(parsed.recording) << parsed.error;
    const std::vector<Call>& calls = parsed.recording->calls;
    EXPECT_EQ(calls.size(), c.calls);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const Call& call) { return call.returned; }),
              static_cast<std::ptrdiff_t>(c.returned));
    EXPECT_EQ(parsed.recording->cut, c.cut);
    // Written again, it reads back the same calls.
    const ParsedRecording again = ParseRecording(RecordingText(*parsed.recording));
    ASSERT_TRUE(again.recording) << again.error;
    EXPECT_EQ(again.recording->calls.size(), c.calls);
  }
  EXPECT_EQ(ParseRecording(HeaderLine(SomeHeader()).substr(0, 40)).error,
            "line 1 is cut off: the recording ends in the middle of its header");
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
      {"later version", Replaced(good, "\"version\":2", "\"version\":3"),
       "line 1: it was written in format version 3, and this build reads version 2 at most"},
      {"later version with fields unknown here",
       Replaced(Replaced(good, "\"version\":2", "\"version\":7"), "\"bitness\"", "\"bits\""),
       "format version 7"},
      {"not ours", "{\"hello\":1}\n", "line 1: it is not a Quandel session recording"},
      {"not JSON", "QuandelSession 1\n", "line 1 is not a JSON object of ours: does not start with {"},
      {"a blank line", Replaced(good, "}\r\n{\"n\":1", "}\r\n\r\n{\"n\":1"), "line 2 is empty"},
      {"a call skipped", Replaced(good, "\"n\":2", "\"n\":3"), "line 4: it is call 3 where call 2 comes next"},
      {"an answer to another call", Replaced(good, "{\"n\":1,\"result\"", "{\"n\":2,\"result\""),
       "line 3: it answers call 2 where call 1 is the one waiting for its answer"},
      {"an answer to no call",
       Replaced(good, "{\"n\":2,\"call\"",
                "{\"n\":2,\"result\":\"0x00000001\",\"took_us\":1}\r\n{\"n\":2,\"call\""),
       "line 4: it is an answer, and no call is waiting for one"},
      {"a line after the last", good + StoppedLine("late"), "line 7 follows the recording's last line"},
      {"closed with another count", Replaced(good, "\"calls\":2", "\"calls\":3"),
       "line 6: it closes the recording after 3 calls, and it holds 2 calls"},
      {"a line cut off before others", Replaced(good, "\"took_us\":85}\r\n", "\"took_us\":8\r\n"),
       "line 3 is not a JSON object of ours"},
      {"neither call nor answer", Replaced(good, "\"closed\"", "\"opened\""),
       "line 6: it is neither a call, an answer nor a last line"},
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
      {"a string cut open", Replaced(good, "\"EraseBlock\"", "\"EraseBlock"), "line 4 is not a JSON object"},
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
