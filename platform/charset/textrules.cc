#include "platform/charset/textrules.h"

#include <array>
#include <cstring>

namespace platform {
namespace {

// The table behind UpCase: a..z and the small letters of the PC character set. Letters with a
// capital of their own in the set get it; the others lose their accent.
constexpr std::array<uint8_t, 256> MakeUpCaseTable() {
  std::array<uint8_t, 256> Table{};
  for (int C = 0; C < 256; ++C) Table[C] = static_cast<uint8_t>(C);
  for (int C = 'a'; C <= 'z'; ++C) Table[C] = static_cast<uint8_t>(C - 'a' + 'A');
  constexpr struct {
    uint8_t Small;
    uint8_t Capital;
  } Pairs[] = {
      {0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E}, {0x86, 0x8F}, {0x87, 0x80}, {0x91, 0x92}, {0x94, 0x99},
      {0xA4, 0xA5}, {0x83, 'A'},  {0x85, 'A'},  {0xA0, 'A'},  {0xA6, 'A'},  {0x88, 'E'},  {0x89, 'E'},
      {0x8A, 'E'},  {0x8B, 'I'},  {0x8C, 'I'},  {0x8D, 'I'},  {0xA1, 'I'},  {0x93, 'O'},  {0x95, 'O'},
      {0xA2, 'O'},  {0xA7, 'O'},  {0x96, 'U'},  {0x97, 'U'},  {0xA3, 'U'},  {0x98, 'Y'},
  };
  for (const auto& Pair : Pairs) Table[Pair.Small] = Pair.Capital;
  return Table;
}

constexpr std::array<uint8_t, 256> UpCaseTable = MakeUpCaseTable();

// Copies From[0, Count) to To up to the first tab; returns the bytes copied (Count when there is no
// tab). A step of bytes goes at a time while no tab is among them, so a line costs one pass, and a
// short one no calls.
size_t CopyUpToTab(const uint8_t* From, size_t Count, uint8_t* To) {
  size_t Done = 0;
  while (Count - Done >= NarrowStep) {
    const uint32_t Tabs = EqualBits<NarrowStep>(From + Done, HorizontalTab);
    if (Tabs != 0) break;
    std::memcpy(To + Done, From + Done, NarrowStep);
    Done += NarrowStep;
  }
  while (Done < Count && From[Done] != HorizontalTab) {
    To[Done] = From[Done];
    ++Done;
  }
  return Done;
}

}  // namespace

size_t ExpandTabs(const uint8_t* Text, size_t Length, uint8_t* Out, size_t Limit, int TabSize) {
  const size_t Stop = TabSize < 1 ? 1 : static_cast<size_t>(TabSize);
  // A tab from this output length on would reach beyond the last column a line can have.
  const size_t LastTabLength = Stop <= MaxExpandedLine ? MaxExpandedLine + 1 - Stop : 0;
  // Expansion only ever appends to Out, and which rule applies next depends on the output length
  // so far, never on what comes after it; a run that ends earlier at Limit has therefore written
  // exactly the first Limit characters of the full expansion.
  const size_t Last = Limit < MaxExpandedLine ? Limit : MaxExpandedLine;
  const uint8_t* P = Text;
  const uint8_t* const End = Text + Length;
  size_t OutLength = 0;
  // Text runs between tabs go across whole; only as much of the input is looked at as could still
  // fit.
  while (P < End && OutLength < Last) {
    const size_t Room = Last - OutLength;
    const size_t Scan = static_cast<size_t>(End - P) < Room ? static_cast<size_t>(End - P) : Room;
    const size_t Run = CopyUpToTab(P, Scan, Out + OutLength);
    OutLength += Run;
    if (Run == Scan || OutLength >= LastTabLength) break;  // no tab within reach, or no room for one
    const uint8_t* const Tab = P + Run;
    const size_t Next = NextTabStop(OutLength, Stop);
    const size_t NewLength = Next < Last ? Next : Last;
    std::memset(Out + OutLength, ' ', NewLength - OutLength);
    OutLength = NewLength;
    P = Tab + 1;
  }
  return OutLength;
}

uint8_t UpCase(uint8_t C) { return UpCaseTable[C]; }

const uint8_t* UpCaseBytes() { return UpCaseTable.data(); }

}  // namespace platform
