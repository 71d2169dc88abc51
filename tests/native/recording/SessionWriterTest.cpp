#include "recording/SessionWriter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace recording {
namespace {

// Keeps what reached the disk apart from what was only written: a line counts once it
// was flushed. Write `fail_write` (1 for the first) can take `take` bytes of the line and
// fail; flush `fail_flush` fails.
struct Disk {
  std::string flushed;
  std::string pending;
  std::vector<std::string> events;
  int writes = 0, flushes = 0;
  int fail_write = 0;
  std::size_t take = 0;
  int fail_flush = 0;
};

class FakeSink : public Sink {
 public:
  explicit FakeSink(Disk& disk) : disk_(disk) {}
  std::size_t Write(std::string_view bytes, std::string& why) override {
    if (++disk_.writes == disk_.fail_write) {
      disk_.pending += bytes.substr(0, disk_.take);
      disk_.events.push_back("write failed");
      why = "There is not enough space on the disk.";
      return std::min(disk_.take, bytes.size());
    }
    disk_.pending += bytes;
    disk_.events.push_back("write");
    return bytes.size();
  }
  bool Flush(std::string& why) override {
    if (++disk_.flushes == disk_.fail_flush) {
      disk_.events.push_back("flush failed");
      why = "The device is not ready.";
      return false;
    }
    disk_.flushed += disk_.pending;
    disk_.pending.clear();
    disk_.events.push_back("flush");
    return true;
  }

 private:
  Disk& disk_;
};

Call Read() {
  return TransferCall(Function::ReadBuffer, 8190, reinterpret_cast<const std::uint8_t*>("xy"), 2, 0, true);
}

// A session of two reads, the disk looked at while the library is inside the second.
struct Session {
  explicit Session(Disk& disk) : writer(100) { writer.Start(std::make_unique<FakeSink>(disk), Header{}); }
  SessionWriter writer;
};

TEST(SessionWriterTest, EachCallIsOnTheDiskBeforeTheLibraryIsCalled) {
  Disk disk;
  Session session(disk);
  Call first = Read();
  const std::uint64_t one = session.writer.Begin(first, 150);
  EXPECT_EQ(disk.flushed, HeaderLine(Header{}) + CallLine(1, first)) << "before the library is called";
  EXPECT_EQ(first.since_us, 50u);
  first.result = 1;
  first.bytes = {0x06, 0x0E};
  session.writer.End(one, first, 150, 180);
  EXPECT_EQ(first.took_us, 30u);
  Call second = Read();
  session.writer.Begin(second, 170);  // the counter stepped back
  EXPECT_EQ(second.since_us, 0u);
  // The library never returns: the tool is ended from outside.
  const ParsedRecording parsed = ParseRecording(disk.flushed);
  ASSERT_TRUE(parsed.recording) << parsed.error;
  ASSERT_EQ(parsed.recording->calls.size(), 2u);
  EXPECT_EQ(parsed.recording->calls[0].bytes, first.bytes);
  EXPECT_EQ(parsed.recording->cut, "call 2, ReadBuffer(8190, a buffer, 2, 0), never returned");
  EXPECT_EQ(disk.events,
            (std::vector<std::string>{"write", "flush", "write", "flush", "write", "flush", "write", "flush"}));
}

TEST(SessionWriterTest, AClosedSessionReadsWhole) {
  Disk disk;
  {
    Session session(disk);
    Call call = Read();
    const std::uint64_t n = session.writer.Begin(call, 100);
    call.bytes = {1, 2};
    session.writer.End(n, call, 100, 100);
    session.writer.Close();
    EXPECT_FALSE(session.writer.writing());
    EXPECT_EQ(session.writer.stopped(), "");
  }
  const ParsedRecording parsed = ParseRecording(disk.flushed);
  ASSERT_TRUE(parsed.recording) << parsed.error;
  EXPECT_EQ(parsed.recording->calls.size(), 1u);
  EXPECT_EQ(parsed.recording->cut, "");
}

// A full disk, a pulled stick: what the recording keeps, and what the tool notices (the
// calls are still numbered and timed, so nothing but the recording changes).
TEST(SessionWriterTest, AFailingDiskKeepsEveryWholeLineAndSaysWhyWhereItStillCan) {
  const struct {
    const char* name;
    int fail_write;
    std::size_t take;
    int fail_flush;
    std::size_t calls;
    const char* cut;
    const char* stopped;
  } cases[] = {
      {"full at the second call's line", 4, 0, 0, 2,
       "the recorder stopped after 1 call: a line could not be written: There is not enough space on the disk.",
       "a line could not be written: There is not enough space on the disk."},
      {"a line cut short", 4, 10, 0, 2,
       "line 4 is cut off: the recording ends in the middle of a line, after 1 call",
       "a line could not be written: There is not enough space on the disk."},
      {"an answer that cannot be flushed", 0, 0, 3, 1,
       "the recorder stopped after 1 call: a line could not be put on the disk: The device is not ready.",
       "a line could not be put on the disk: The device is not ready."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Disk disk;
    disk.fail_write = c.fail_write;
    disk.take = c.take;
    disk.fail_flush = c.fail_flush;
    Session session(disk);
    for (int i = 0; i < 2; ++i) {
      Call call = Read();
      const std::uint64_t n = session.writer.Begin(call, 200);
      EXPECT_EQ(n, static_cast<std::uint64_t>(i + 1));
      call.bytes = {1, 2};
      session.writer.End(n, call, 200, 300);
      EXPECT_EQ(call.took_us, 100u) << "timed as before";
    }
    session.writer.Close();
    EXPECT_EQ(session.writer.stopped(), c.stopped);
    const ParsedRecording parsed = ParseRecording(disk.flushed + disk.pending);
    ASSERT_TRUE(parsed.recording) << parsed.error;
    EXPECT_EQ(parsed.recording->cut.substr(0, std::string(c.cut).size()), c.cut);
    EXPECT_GE(parsed.recording->calls.size(), 1u);
  }
}

}  // namespace
}  // namespace recording
