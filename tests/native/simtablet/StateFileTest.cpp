#include "simtablet/StateFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>

namespace simtablet {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Standard CRC-32, so a case can alter a field yet keep the file's checksum right and
// reach the check behind it.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

void PutU32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void FixCrc(Bytes& bytes) { PutU32(bytes, bytes.size() - 4, Crc32(bytes.data(), bytes.size() - 4)); }

TEST(StateFileTest, RoundTripKeepsEverything) {
  Tablet busy;
  busy.SetPlugged(false);
  busy.SetDetectAnswer(INT_MIN);
  busy.RecordWindow(0xFEDCBA9876543210ull);
  ASSERT_TRUE(busy.AddFault({Call::Read, Effect::HighByte, Scope::Block, 8190}));
  ASSERT_TRUE(busy.AddFault({Call::Write, Effect::LoseWrite, Scope::Next, 70000}));
  ASSERT_TRUE(busy.AddFault({Call::Erase, Effect::Fail, Scope::Always, 0}));
  Block zeros{};
  Block ramp{};
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint8_t>(i);
  busy.SetBlock(0, ramp);
  busy.SetBlock(4000, zeros);
  Block erased;
  erased.fill(0xFF);
  busy.SetBlock(8190, erased);

  Tablet null_window;
  null_window.RecordWindow(0);

  const struct {
    const char* name;
    Tablet tablet;
  } cases[] = {{"fresh tablet", Tablet()}, {"busy tablet", busy}, {"null window given", null_window}};
  for (const auto& [name, tablet] : cases) {
    SCOPED_TRACE(name);
    const ParsedState parsed = ParseState(SerializeState(tablet));
    ASSERT_TRUE(parsed.tablet.has_value()) << parsed.error;
    EXPECT_TRUE(*parsed.tablet == tablet);
    EXPECT_EQ(parsed.tablet->faults(), tablet.faults());
    EXPECT_EQ(parsed.tablet->last_window(), tablet.last_window());
  }
}

// A state file written before the last window was kept: version 1 had no window field.
// Such a file must load as a tablet whose DetectDevice was never called, all else kept.
TEST(StateFileTest, AVersionOneFileLoadsWithNoWindow) {
  Tablet tablet;
  tablet.SetPlugged(false);
  tablet.SetDetectAnswer(-1);
  ASSERT_TRUE(tablet.AddFault({Call::Read, Effect::Fail, Scope::Next, 2}));
  tablet.RecordWindow(0x1234);
  Bytes bytes = SerializeState(tablet);
  // Version 2 put 9 bytes (flag and u64) after the detect answer, at offset 18.
  bytes[8] = 1;
  bytes.erase(bytes.begin() + 18, bytes.begin() + 27);
  FixCrc(bytes);

  const ParsedState parsed = ParseState(bytes);
  ASSERT_TRUE(parsed.tablet.has_value()) << parsed.error;
  EXPECT_EQ(parsed.tablet->last_window(), std::nullopt);
  Tablet without_window;
  without_window.SetPlugged(false);
  without_window.SetDetectAnswer(-1);
  ASSERT_TRUE(without_window.AddFault({Call::Read, Effect::Fail, Scope::Next, 2}));
  EXPECT_TRUE(*parsed.tablet == without_window) << "a version 1 file lost or changed something";
}

TEST(StateFileTest, DamagedFilesAreRefusedWithTheirReason) {
  // One fault {write, fail, next 2}, and the three copies as the only programmed
  // blocks: window flag at 18, faults from byte 31, block count at 38, entries of 68
  // bytes from 42.
  Tablet tablet;
  ASSERT_TRUE(tablet.AddFault({Call::Write, Effect::Fail, Scope::Next, 2}));
  const Bytes good = SerializeState(tablet);
  ASSERT_EQ(good.size(), 42u + 3 * 68 + 4);

  const struct {
    const char* name;
    std::function<void(Bytes&)> damage;
    const char* reason;
  } cases[] = {
      {"empty", [](Bytes& b) { b.clear(); }, "not a simulated"},
      {"magic only", [](Bytes& b) { b.resize(8); }, "not a simulated"},
      {"other magic", [](Bytes& b) { b[0] = 'X'; }, "not a simulated"},
      {"newer version",
       [](Bytes& b) {
         b[8] = 3;
         FixCrc(b);
       },
       "version 3"},
      {"version zero",
       [](Bytes& b) {
         b[8] = 0;
         FixCrc(b);
       },
       "version 0"},
      {"flipped bit in a block", [](Bytes& b) { b[40] ^= 0x01; }, "damaged"},
      {"flipped bit in the checksum", [](Bytes& b) { b.back() ^= 0x80; }, "damaged"},
      {"cut short by one byte", [](Bytes& b) { b.pop_back(); }, "damaged"},
      {"last block missing",
       [](Bytes& b) {
         b.erase(b.end() - 4 - 68, b.end() - 4);
         FixCrc(b);
       },
       "truncated"},
      {"fault count too large",
       [](Bytes& b) {
         PutU32(b, 27, 0xFFFFFFFF);
         FixCrc(b);
       },
       "truncated"},
      {"byte after the blocks",
       [](Bytes& b) {
         b.insert(b.end() - 4, 0x00);
         FixCrc(b);
       },
       "trailing"},
      {"plugged flag 2",
       [](Bytes& b) {
         b[12] = 2;
         FixCrc(b);
       },
       "bad flag"},
      {"window flag 2",
       [](Bytes& b) {
         b[18] = 2;
         FixCrc(b);
       },
       "bad flag"},
      {"window without its flag",
       [](Bytes& b) {
         b[19] = 1;
         FixCrc(b);
       },
       "bad flag"},
      {"detect answer without its flag",
       [](Bytes& b) {
         b[14] = 1;
         FixCrc(b);
       },
       "bad flag"},
      {"unknown call",
       [](Bytes& b) {
         b[31] = 3;
         FixCrc(b);
       },
       "bad fault"},
      {"lose-write on reads",
       [](Bytes& b) {
         b[31] = 0;
         b[32] = 1;
         FixCrc(b);
       },
       "bad fault"},
      {"next count zero",
       [](Bytes& b) {
         PutU32(b, 34, 0);
         FixCrc(b);
       },
       "bad fault"},
      {"blocks out of order",
       [](Bytes& b) {
         PutU32(b, 42, 8191);
         FixCrc(b);
       },
       "bad block number"},
      {"block beyond the flash",
       [](Bytes& b) {
         PutU32(b, 42 + 2 * 68, 8192);
         FixCrc(b);
       },
       "bad block number"},
      // Erased blocks are left out, so a file that lists one was not written by the stand-in.
      {"an erased block listed",
       [](Bytes& b) {
         std::fill(b.begin() + 46, b.begin() + 46 + 64, 0xFF);
         FixCrc(b);
       },
       "erased block"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = good;
    c.damage(bytes);
    const ParsedState parsed = ParseState(bytes);
    EXPECT_FALSE(parsed.tablet.has_value());
    EXPECT_NE(parsed.error.find(c.reason), std::string::npos)
        << "got \"" << parsed.error << "\", expected it to mention \"" << c.reason << "\"";
  }
}

}  // namespace
}  // namespace simtablet
