// The line rules' masks at both widths against a byte-by-byte model of the same rules, over random
// blocks at every alignment that mix every class of byte (the line stops, tabs, other control
// bytes, the edges of printable ASCII, high bytes); then the CR LF rule across blocks, the tab
// stops and the byte order mark.
#include "platform/os/linerules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using platform::BlockBytes;
using platform::NarrowStep;
using platform::WideStep;

// Two byte values of the caller's own, as a search would give them.
constexpr uint8_t FirstGiven = 'e', SecondGiven = 0xC3;

// Every mask of a block, the step masks put together over the block's steps.
struct Found {
  platform::BlockMasks Block;
  uint64_t Given = 0;  // EqualBits of FirstGiven and SecondGiven
  uint64_t Stops = 0;
  uint64_t TabOrHigh = 0;
  uint64_t High = 0;
  uint64_t Special = 0;
  uint64_t PrintableSteps = 0;  // bit I: step I is printable
  bool Printable = false;       // the whole block is
};

template <unsigned Width>
[[gnu::always_inline]] inline Found Classify(const uint8_t* At) {
  Found F;
  F.Block = platform::MasksOfBlock<Width>(At);
  for (unsigned I = 0; I < BlockBytes; I += Width) {
    F.Given |= uint64_t{platform::EqualBits<Width>(At + I, FirstGiven, SecondGiven)} << I;
    F.Stops |= uint64_t{platform::LineStopBits<Width>(At + I)} << I;
    F.TabOrHigh |= uint64_t{platform::TabOrHighBits<Width>(At + I)} << I;
    F.High |= uint64_t{platform::HighBits<Width>(At + I)} << I;
    F.Special |= uint64_t{platform::SpecialBits<Width>(At + I)} << I;
    F.PrintableSteps |= uint64_t{platform::IsPrintable<Width, Width>(At + I)} << (I / Width);
  }
  F.Printable = platform::IsPrintable<Width, BlockBytes>(At);
  return F;
}

Found ClassifyNarrow(const uint8_t* At) { return Classify<NarrowStep>(At); }

#if defined(QUILBY_WIDE_STEPS)
[[gnu::target("avx2"), gnu::flatten]] Found ClassifyWide(const uint8_t* At) { return Classify<WideStep>(At); }
#endif

// The same, one byte at a time, from the rules' definitions.
Found Model(const uint8_t* At, unsigned Width) {
  Found F;
  for (unsigned I = 0; I < BlockBytes; ++I) {
    const uint8_t C = At[I];
    const uint64_t Bit = uint64_t{1} << I;
    const bool High = C >= 0x80, Special = C < 0x20 || High;
    if (C == 0x0D) F.Block.Cr |= Bit;
    if (C == 0x0A) F.Block.Lf |= Bit;
    if (C == 0x1A) F.Block.Mark |= Bit;
    if (C == 0x09) F.Block.Tab |= Bit;
    if (High) F.Block.High |= Bit;
    if (C == FirstGiven || C == SecondGiven) F.Given |= Bit;
    if (C == 0x0D || C == 0x0A || C == 0x1A) F.Stops |= Bit;
    if (C == 0x09 || High) F.TabOrHigh |= Bit;
    if (High) F.High |= Bit;
    if (Special) F.Special |= Bit;
  }
  for (unsigned Step = 0; Step < BlockBytes / Width; ++Step) {
    const uint64_t StepBits = ((uint64_t{1} << Width) - 1) << (Step * Width);
    if ((F.Special & StepBits) == 0) F.PrintableSteps |= uint64_t{1} << Step;
  }
  F.Printable = F.Special == 0;
  return F;
}

void ExpectSame(const Found& Got, const Found& Want, const std::string& Where) {
  EXPECT_EQ(Got.Block.Cr, Want.Block.Cr) << Where;
  EXPECT_EQ(Got.Block.Lf, Want.Block.Lf) << Where;
  EXPECT_EQ(Got.Block.Mark, Want.Block.Mark) << Where;
  EXPECT_EQ(Got.Block.Tab, Want.Block.Tab) << Where;
  EXPECT_EQ(Got.Block.High, Want.Block.High) << Where;
  EXPECT_EQ(Got.Given, Want.Given) << Where;
  EXPECT_EQ(Got.Stops, Want.Stops) << Where;
  EXPECT_EQ(Got.TabOrHigh, Want.TabOrHigh) << Where;
  EXPECT_EQ(Got.High, Want.High) << Where;
  EXPECT_EQ(Got.Special, Want.Special) << Where;
  EXPECT_EQ(Got.PrintableSteps, Want.PrintableSteps) << Where;
  EXPECT_EQ(Got.Printable, Want.Printable) << Where;
}

// Random bytes from every class the masks tell apart, with the edges of each range; a block is
// printable ASCII alone now and then, and otherwise holds a few special bytes or many.
std::vector<uint8_t> RandomBytes(std::mt19937& Random, size_t Count) {
  static const uint8_t Classes[] = {0x00, 0x01, 0x09, 0x0A, 0x0D, 0x1A, 0x1B, 0x1F,       0x20,       'e',
                                    0x7E, 0x7F, 0x80, 0x81, 0xC3, 0xFE, 0xFF, FirstGiven, SecondGiven};
  std::vector<uint8_t> Bytes(Count);
  size_t I = 0;
  while (I < Count) {
    const unsigned Density = Random() % 4;  // none, 1 in 32, 1 in 4, every byte
    const size_t Run = 1 + Random() % 96;
    for (size_t K = 0; K < Run && I < Count; ++K, ++I) {
      const bool Odd =
          Density == 3 || (Density == 2 && Random() % 4 == 0) || (Density == 1 && Random() % 32 == 0);
      if (!Odd) {
        Bytes[I] = static_cast<uint8_t>(0x20 + Random() % 0x60);  // printable, 7Fh with it
      } else if (Random() % 2 == 0) {
        Bytes[I] = Classes[Random() % sizeof Classes];
      } else {
        Bytes[I] = static_cast<uint8_t>(Random());
      }
    }
  }
  return Bytes;
}

TEST(LineRulesTest, MasksAtBothWidthsMatchTheByteModel) {
  std::mt19937 Random(20270102);
  const std::vector<uint8_t> Bytes = RandomBytes(Random, 1 << 16);
  size_t Wide = 0;
  for (size_t At = 0; At + BlockBytes <= Bytes.size(); At += 1 + Random() % 40) {
    const uint8_t* const Block = Bytes.data() + At;
    const std::string Where = "at " + std::to_string(At);
    ExpectSame(ClassifyNarrow(Block), Model(Block, NarrowStep), Where + " narrow");
#if defined(QUILBY_WIDE_STEPS)
    if (platform::HasWideSteps()) {
      ExpectSame(ClassifyWide(Block), Model(Block, WideStep), Where + " wide");
      ++Wide;
    }
#endif
    if (HasFailure()) return;
  }
  if (Wide == 0) std::printf("this machine has no wide steps: only the narrow ones were tested\n");
}

// Line ends from the masks, block after block with the carry, against the rule byte by byte: every
// CR, and every LF whose byte before it is not a CR (the one before the first block counts too).
TEST(LineRulesTest, LineEndsCarryACrFromOneBlockToTheNext) {
  std::mt19937 Random(7);
  for (int Round = 0; Round < 200; ++Round) {
    std::vector<uint8_t> Bytes = RandomBytes(Random, 4 * BlockBytes);
    // Pairs split at the block edges, and runs of CRs, more often than chance gives them.
    for (size_t Edge = BlockBytes; Edge < Bytes.size(); Edge += BlockBytes) {
      if (Random() % 2 == 0) Bytes[Edge - 1] = 0x0D;
      if (Random() % 2 == 0) Bytes[Edge] = 0x0A;
    }
    const bool CrBefore = Round % 2 != 0;
    uint64_t Carry = CrBefore ? 1 : 0;
    for (size_t At = 0; At < Bytes.size(); At += BlockBytes) {
      const platform::BlockMasks M = platform::MasksOfBlock<NarrowStep>(Bytes.data() + At);
      const uint64_t Ends = platform::LineEndBits(M.Cr, M.Lf, Carry);
      uint64_t Want = 0;
      for (unsigned I = 0; I < BlockBytes; ++I) {
        const size_t P = At + I;
        const bool AfterCr = P == 0 ? CrBefore : Bytes[P - 1] == 0x0D;
        if (Bytes[P] == 0x0D || (Bytes[P] == 0x0A && !AfterCr)) Want |= uint64_t{1} << I;
      }
      ASSERT_EQ(Ends, Want) << "round " << Round << " block " << At / BlockBytes;
      EXPECT_EQ(Carry, uint64_t{Bytes[At + BlockBytes - 1] == 0x0D});
    }
  }
}

TEST(LineRulesTest, TabStopsAndTheByteOrderMark) {
  const struct {
    size_t Column, Stop, Next;
  } Tabs[] = {{0, 8, 8}, {1, 8, 8}, {7, 8, 8}, {8, 8, 16}, {127, 8, 128}, {0, 1, 1}, {5, 1, 6}, {3, 4, 4}};
  for (const auto& Tab : Tabs) {
    EXPECT_EQ(platform::NextTabStop(Tab.Column, Tab.Stop), Tab.Next) << Tab.Column << " by " << Tab.Stop;
  }
  EXPECT_EQ(platform::NextTabStop(9), 16u);  // stops every TabStopColumns by default

  const struct {
    std::string Text;
    bool Marked;
  } Marks[] = {{"\xEF\xBB\xBF", true},  {"\xEF\xBB\xBFx", true},  {"\xEF\xBB", false},
               {"\xEF\xBB\xBE", false}, {"x\xEF\xBB\xBF", false}, {"", false}};
  for (const auto& Mark : Marks) {
    EXPECT_EQ(platform::StartsWithByteOrderMark(reinterpret_cast<const uint8_t*>(Mark.Text.data()),
                                                Mark.Text.size()),
              Mark.Marked)
        << testing::PrintToString(Mark.Text);
  }
}

}  // namespace
