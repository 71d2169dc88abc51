#include "simtablet/Tablet.h"

#include <gtest/gtest.h>

#include <climits>

namespace simtablet {
namespace {

Block Filled(std::uint8_t value) {
  Block block;
  block.fill(value);
  return block;
}

Block Erased() { return Filled(0xFF); }

// Distinct bytes, so that a shifted or partial copy shows.
Block Pattern(std::uint8_t seed) {
  Block block;
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(seed + 3 * i);
  return block;
}

// One call of the given kind on one block that succeeds unless a fault stops it; an
// erase covers just that block, a write stores what is already there.
std::uint32_t Touch(Tablet& tablet, Call call, std::int32_t block) {
  Block buffer = tablet.block(block);
  switch (call) {
    case Call::Read:
      return tablet.ReadBuffer(block, buffer.data(), 64, 0);
    case Call::Write:
      return tablet.WriteBuffer(block, buffer.data(), 64, 0);
    case Call::Erase:
      return tablet.EraseBlock(block - kCalibrationAreaFirst, block - kCalibrationAreaFirst);
  }
  return 0xDEAD;
}

class TabletTest : public ::testing::Test {
 protected:
  Tablet tablet;
};

TEST_F(TabletTest, EraseClearsExactlyTheRangeWithinTheCalibrationArea) {
  const struct {
    std::int32_t first, last;
    bool ok;
  } cases[] = {
      {0, 31, true},  {0, 0, true},  {31, 31, true},  {5, 9, true},    {-1, 31, false},
      {0, 32, false}, {9, 5, false}, {32, 32, false}, {-5, -1, false}, {INT_MIN, INT_MAX, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "EraseBlock(" << c.first << ", " << c.last << ")");
    Tablet tablet;
    // The block just below the area too: an erase must never reach it.
    for (std::int32_t b = kCalibrationAreaFirst - 1; b < kBlockCount; ++b) {
      tablet.SetBlock(b, Pattern(static_cast<std::uint8_t>(b)));
    }
    const Tablet before = tablet;

    const std::uint32_t answer = tablet.EraseBlock(c.first, c.last);

    EXPECT_EQ(answer, c.ok ? kTrue : kFalse);
    if (!c.ok) {
      EXPECT_TRUE(tablet == before) << "a refused erase changed the flash";
      continue;
    }
    for (std::int32_t b = kCalibrationAreaFirst - 1; b < kBlockCount; ++b) {
      const std::int32_t index = b - kCalibrationAreaFirst;
      const bool inside = index >= c.first && index <= c.last;
      EXPECT_EQ(tablet.block(b), inside ? Erased() : Pattern(static_cast<std::uint8_t>(b)))
          << "block " << b << (inside ? " should be erased" : " should be untouched");
    }
  }
}

TEST_F(TabletTest, WriteOnlyClearsBitsAndFailsWhenTheResultDiffers) {
  Block last_byte_differs = Filled(0x0F);
  last_byte_differs[63] = 0xF0;
  const struct {
    const char* name;
    Block stored, given;
    std::uint32_t answer;
    Block after;
  } cases[] = {
      {"onto erased", Erased(), Pattern(1), kTrue, Pattern(1)},
      {"same bytes again", Pattern(1), Pattern(1), kTrue, Pattern(1)},
      {"clearing bits only", Filled(0x3C), Filled(0x0C), kTrue, Filled(0x0C)},
      {"needs bits set", Filled(0xF0), Filled(0x0F), kFalse, Filled(0x00)},
      {"last byte needs bits set", Filled(0x0F), last_byte_differs, kFalse,
       [] {
         Block b = Filled(0x0F);
         b[63] = 0x00;
         return b;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tablet tablet;
    tablet.SetBlock(100, c.stored);
    EXPECT_EQ(tablet.WriteBuffer(100, c.given.data(), 64, 0), c.answer);
    EXPECT_EQ(tablet.block(100), c.after);
    EXPECT_EQ(tablet.block(99), Erased()) << "a neighbour was written";
    EXPECT_EQ(tablet.block(101), Erased()) << "a neighbour was written";
  }
}

TEST_F(TabletTest, ReadGivesTheStoredBlockAndAnswersOne) {
  tablet.SetBlock(0, Pattern(7));
  tablet.SetBlock(8191, Pattern(9));
  for (const std::int32_t b : {0, 8191}) {
    Block buffer = Filled(0x55);
    EXPECT_EQ(tablet.ReadBuffer(b, buffer.data(), 64, 0), kTrue);
    EXPECT_EQ(buffer, tablet.block(b)) << "block " << b;
  }
}

TEST_F(TabletTest, RefusedTransfersTouchNeitherFlashNorBuffer) {
  const struct {
    std::int32_t block;
    bool null_buffer;
    std::int32_t count;
  } cases[] = {
      {-1, false, 64},  {8192, false, 64}, {INT_MIN, false, 64}, {INT_MAX, false, 64}, {8191, true, 64},
      {8191, false, 0}, {8191, false, 63}, {8191, false, 65},    {8191, false, -64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "block " << c.block << (c.null_buffer ? ", null buffer" : "")
                                      << ", count " << c.count);
    const Tablet before = tablet;
    Block buffer = Filled(0x00);
    std::uint8_t* data = c.null_buffer ? nullptr : buffer.data();

    EXPECT_EQ(tablet.ReadBuffer(c.block, data, c.count, 0), kFalse);
    EXPECT_EQ(buffer, Filled(0x00)) << "a refused read wrote the buffer";
    EXPECT_EQ(tablet.WriteBuffer(c.block, data, c.count, 0), kFalse);
    EXPECT_TRUE(tablet == before) << "a refused write changed the tablet";
  }
}

TEST_F(TabletTest, UnpluggedAnswersNothingAndChangesNothing) {
  tablet.SetPlugged(false);
  tablet.SetDetectAnswer(2);
  const Tablet before = tablet;
  Block buffer = Filled(0x00);

  EXPECT_EQ(tablet.DetectDevice(), 0);
  EXPECT_EQ(tablet.ReadBuffer(8191, buffer.data(), 64, 0), kFalse);
  EXPECT_EQ(buffer, Filled(0x00));
  EXPECT_EQ(tablet.WriteBuffer(8191, buffer.data(), 64, 0), kFalse);
  EXPECT_EQ(tablet.EraseBlock(0, 31), kFalse);
  EXPECT_TRUE(tablet == before);

  tablet.SetPlugged(true);
  EXPECT_EQ(tablet.DetectDevice(), 2);
}

TEST_F(TabletTest, DetectAnswersOneUnlessToldOtherwise) {
  const std::optional<std::int32_t> answers[] = {std::nullopt, 0, -1, 2, INT_MIN};
  for (const auto& answer : answers) {
    SCOPED_TRACE(::testing::Message() << "detect " << (answer ? std::to_string(*answer) : "normal"));
    tablet.SetDetectAnswer(answer);
    EXPECT_EQ(tablet.DetectDevice(), answer.value_or(1));
  }
}

TEST(FaultTest, EachEffectAnswersAsToldAndChangesNothing) {
  const struct {
    Call call;
    Effect effect;
    std::uint32_t answer;
  } cases[] = {
      {Call::Read, Effect::Fail, kFalse},
      {Call::Read, Effect::HighByte, kHighByteOnly},
      {Call::Write, Effect::Fail, kFalse},
      {Call::Write, Effect::HighByte, kHighByteOnly},
      {Call::Write, Effect::LoseWrite, kTrue},
      {Call::Erase, Effect::Fail, kFalse},
      {Call::Erase, Effect::HighByte, kHighByteOnly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "call " << int(c.call) << ", effect " << int(c.effect));
    Tablet tablet;
    ASSERT_TRUE(tablet.AddFault({c.call, c.effect, Scope::Always, 0}));
    Block buffer = Filled(0x00);
    std::uint32_t answer = 0xDEAD;
    switch (c.call) {
      case Call::Read:
        answer = tablet.ReadBuffer(8191, buffer.data(), 64, 0);
        break;
      case Call::Write:
        answer = tablet.WriteBuffer(8191, buffer.data(), 64, 0);
        break;
      case Call::Erase:
        answer = tablet.EraseBlock(0, 31);
        break;
    }
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(buffer, Filled(0x00)) << "the caller's buffer was touched";
    EXPECT_TRUE(tablet == [&] {
      Tablet expected;
      expected.AddFault({c.call, c.effect, Scope::Always, 0});
      return expected;
    }()) << "the faulty call changed the flash";
  }
}

TEST(FaultTest, BlockFaultHitsOnlyCallsReachingThatBlockUntilCleared) {
  for (const Call call : {Call::Read, Call::Write, Call::Erase}) {
    SCOPED_TRACE(::testing::Message() << "call " << int(call));
    Tablet tablet;
    ASSERT_TRUE(tablet.AddFault({call, Effect::Fail, Scope::Block, 8190}));
    for (int round = 0; round < 3; ++round) {
      EXPECT_EQ(Touch(tablet, call, 8190), kFalse) << "round " << round;
    }
    EXPECT_EQ(Touch(tablet, call, 8191), kTrue);
    EXPECT_EQ(Touch(tablet, call, 8189), kTrue);
    EXPECT_EQ(tablet.faults().size(), 1u);
    tablet.ClearFaults();
    EXPECT_EQ(Touch(tablet, call, 8190), kTrue);
  }
}

TEST(FaultTest, EraseBlockFaultHitsAnyRangeCoveringIt) {
  Tablet tablet;
  ASSERT_TRUE(tablet.AddFault({Call::Erase, Effect::Fail, Scope::Block, 8190}));
  EXPECT_EQ(tablet.EraseBlock(0, 31), kFalse);
  EXPECT_EQ(tablet.EraseBlock(30, 30), kFalse);
  EXPECT_EQ(tablet.EraseBlock(0, 29), kTrue);
  EXPECT_EQ(tablet.EraseBlock(31, 31), kTrue);
}

TEST(FaultTest, NextFaultCountsOnlyValidCallsOfItsKindThenExpires) {
  Tablet tablet;
  ASSERT_TRUE(tablet.AddFault({Call::Read, Effect::Fail, Scope::Next, 2}));
  Block buffer{};
  EXPECT_EQ(tablet.WriteBuffer(8191, tablet.block(8191).data(), 64, 0), kTrue);
  EXPECT_EQ(tablet.EraseBlock(0, 31), kTrue);
  EXPECT_EQ(tablet.ReadBuffer(-1, buffer.data(), 64, 0), kFalse);
  EXPECT_EQ(tablet.ReadBuffer(8191, buffer.data(), 63, 0), kFalse);
  ASSERT_EQ(tablet.faults().size(), 1u);
  EXPECT_EQ(tablet.faults()[0].value, 2u) << "other calls consumed the count";

  EXPECT_EQ(tablet.ReadBuffer(8191, buffer.data(), 64, 0), kFalse);
  EXPECT_EQ(tablet.ReadBuffer(8000, buffer.data(), 64, 0), kFalse);
  EXPECT_EQ(tablet.ReadBuffer(8191, buffer.data(), 64, 0), kTrue);
  EXPECT_TRUE(tablet.faults().empty());
}

TEST(FaultTest, FirstMatchingRuleDecidesAndOnlyItIsConsumed) {
  Tablet tablet;
  ASSERT_TRUE(tablet.AddFault({Call::Write, Effect::LoseWrite, Scope::Next, 1}));
  ASSERT_TRUE(tablet.AddFault({Call::Write, Effect::HighByte, Scope::Block, 8191}));
  const Block record = tablet.block(8191);

  EXPECT_EQ(tablet.WriteBuffer(8191, record.data(), 64, 0), kTrue);
  EXPECT_EQ(tablet.WriteBuffer(8191, record.data(), 64, 0), kHighByteOnly);
  EXPECT_EQ(tablet.WriteBuffer(8191, record.data(), 64, 0), kHighByteOnly);
  ASSERT_EQ(tablet.faults().size(), 1u);
  EXPECT_EQ(tablet.faults()[0].scope, Scope::Block);
}

TEST(FaultTest, ImpossibleRulesAreRefused) {
  const Fault cases[] = {
      {Call::Read, Effect::LoseWrite, Scope::Always, 0}, {Call::Erase, Effect::LoseWrite, Scope::Next, 1},
      {Call::Read, Effect::Fail, Scope::Block, 8192},    {Call::Erase, Effect::Fail, Scope::Block, 8159},
      {Call::Write, Effect::Fail, Scope::Next, 0},       {Call::Write, Effect::Fail, Scope::Always, 5},
  };
  for (const Fault& fault : cases) {
    SCOPED_TRACE(::testing::Message() << "call " << int(fault.call) << ", effect " << int(fault.effect)
                                      << ", scope " << int(fault.scope) << ", value " << fault.value);
    Tablet tablet;
    EXPECT_FALSE(tablet.AddFault(fault));
    EXPECT_TRUE(tablet.faults().empty());
  }
}

TEST(FaultTest, ClearDropsFaultsAndDetectAnswerButKeepsFlashAndPlug) {
  Tablet tablet;
  tablet.SetBlock(8191, Pattern(3));
  tablet.SetPlugged(false);
  tablet.SetDetectAnswer(-1);
  tablet.AddFault({Call::Read, Effect::Fail, Scope::Always, 0});

  tablet.ClearFaults();

  EXPECT_TRUE(tablet.faults().empty());
  EXPECT_FALSE(tablet.detect_answer().has_value());
  EXPECT_FALSE(tablet.plugged());
  EXPECT_EQ(tablet.block(8191), Pattern(3));
}

}  // namespace
}  // namespace simtablet
