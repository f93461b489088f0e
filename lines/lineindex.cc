#include "lines/lineindex.h"

#include <bit>
#include <cstring>
#include <new>

#include "lines/linetext.h"
#include "platform/os/linerules.h"
#include "platform/os/memory.h"
#include "platform/os/readat.h"
#include "platform/os/thread.h"

// A line end is found by the byte it starts with: every CR, and every LF that does not follow a
// CR. So a 64-byte block's line ends come from its CR and LF masks and one bit carried from the
// block before (its last byte was a CR), and a line end's place never depends on what comes after
// it; only where the next line starts does (one byte on, or two after a CR LF).
//
// The build splits the range of the file still to index into chunks and hands them out in order.
// A thread counts a chunk's line ends into its slot of a ring, with running totals at every
// PieceBytes. Whichever thread finishes a chunk also merges
// the finished chunks that come next in file order (one merger at a time): it adds their counts
// and finds the kept starts that fall in them, each by scanning one piece again from the file
// (what the totals point at), then publishes the new end of the index under the lock. The kept
// starts beyond the published end are written only by the merger, so a query reads everything up
// to the published end without further locking.
//
// A build's first chunks are small and double up to the full size, and a start counts the first
// one on its caller's thread: the file's first lines never wait for a thread.

namespace lines {
namespace {

using platform::BlockBytes;
using platform::CarriageReturn;
using platform::LineFeed;

constexpr size_t PieceBytes = 4096;  // a multiple of BlockBytes
// Room around a buffer's data: the byte before it, the byte after it, and the rest of the last block.
constexpr size_t Slack = 2 * BlockBytes + 2;
constexpr size_t QueryBytes = 65536;
// The window of the file the queries read last: the rows of a screen lie side by side in the file,
// and each would otherwise read the bytes up to its line's end and then its text, twice a row.
constexpr size_t WindowBytes = 16384;
constexpr unsigned MostThreads = 8;
constexpr unsigned MostListeners = 4;
constexpr unsigned SlotsPerThread = 4;
constexpr uint32_t MostLongSpans = 65536;
constexpr uint64_t LeastSharedChunk = 65536;

#if defined(QUILBY_WIDE_STEPS)
// The wide functions count with popcnt, lzcnt and tzcnt too, which every machine with AVX2 has.
#define QUILBY_WIDE_TARGET gnu::target("avx2,popcnt,lzcnt,bmi")
#endif

// The line ends of the block at At, the width's steps at a time; Carry as LineEndBits has it.
template <bool Wide>
[[gnu::always_inline]] inline uint64_t BlockLineEnds(const uint8_t* At, uint64_t& Carry) {
#if defined(QUILBY_WIDE_STEPS)
  if constexpr (Wide) {
    const platform::BlockMasks M = platform::MasksOfBlock<platform::WideStep>(At);
    return platform::LineEndBits(M.Cr, M.Lf, Carry);
  }
#endif
  const platform::BlockMasks M = platform::MasksOfBlock<platform::NarrowStep>(At);
  return platform::LineEndBits(M.Cr, M.Lf, Carry);
}

// The bits of a block's first Count bytes (Count may be 64 or more).
inline uint64_t FirstBits(uint64_t Count) { return Count >= 64 ? ~uint64_t{0} : (uint64_t{1} << Count) - 1; }

// What a thread finds in one chunk.
struct ChunkTally {
  uint64_t Ends = 0;     // line ends
  size_t Length = 0;     // bytes counted
  int64_t LastEnd = -1;  // where the last line end lies in the chunk
};

// Counts the line ends in Data[0, Length), with running totals after every PieceBytes in Pieces.
// Data may be read up to the end of the block that holds Data[Length].
template <bool Wide>
[[gnu::always_inline]] inline ChunkTally CountChunk(const uint8_t* Data, size_t Length, bool CrBefore,
                                                    uint32_t* Pieces) {
  ChunkTally Found;
  uint64_t Carry = CrBefore ? 1 : 0;
  size_t Piece = 0;
  size_t At = 0;
  for (; At < Length; At += BlockBytes) {
    const uint64_t Ends = BlockLineEnds<Wide>(Data + At, Carry) & FirstBits(Length - At);
    if (Ends != 0) {
      Found.Ends += static_cast<uint64_t>(std::popcount(Ends));
      Found.LastEnd = static_cast<int64_t>(At + 63 - static_cast<size_t>(std::countl_zero(Ends)));
    }
    if ((At + BlockBytes) % PieceBytes == 0) Pieces[Piece++] = static_cast<uint32_t>(Found.Ends);
  }
  Found.Length = Length;
  const size_t PieceCount = (Length + PieceBytes - 1) / PieceBytes;
  while (Piece < PieceCount) Pieces[Piece++] = static_cast<uint32_t>(Found.Ends);
  return Found;
}

#if defined(QUILBY_WIDE_STEPS)
[[QUILBY_WIDE_TARGET, gnu::flatten]] ChunkTally CountChunkWide(const uint8_t* Data, size_t Length,
                                                               bool CrBefore, uint32_t* Pieces) {
  return CountChunk<true>(Data, Length, CrBefore, Pieces);
}
#endif

ChunkTally CountChunkNarrow(const uint8_t* Data, size_t Length, bool CrBefore, uint32_t* Pieces) {
  return CountChunk<false>(Data, Length, CrBefore, Pieces);
}

// One chunk of a build: handed to a thread, counted, then merged.
struct ChunkSlot {
  bool Finished = false;
  uint64_t Start = 0;
  uint64_t End = 0;
  uint64_t Ends = 0;
  uint64_t LastNext = 0;  // where the line after its last line end starts, when it has one
  bool Short = false;     // the file ended before the chunk did
  bool Failed = false;    // a read failed
  uint32_t* Pieces = nullptr;
};

// A start kept for a long span of bytes: line EndsBefore + 1 starts at Offset.
struct KeptStart {
  uint64_t EndsBefore = 0;
  uint64_t Offset = 0;
};

}  // namespace

struct IndexState {
  // Fixed at set-up.
  bool Ready = false;
  LineIndexSettings Settings;
  unsigned ThreadCount = 0;
  unsigned ThreadsStarted = 0;  // under StartGuard: the set-up's thread or the one that starts the rest
  unsigned SlotCount = 0;
  size_t PiecesPerChunk = 0;
  size_t BufferStride = 0;
  uint8_t* Buffers = nullptr;  // one per thread
  size_t BuffersBytes = 0;
  uint8_t* QueryBuffer = nullptr;
  uint32_t* PieceMemory = nullptr;
  size_t PieceMemoryBytes = 0;
  uint64_t* BlockStarts = nullptr;  // BlockStarts[k]: where the line after the (k * B)-th line end starts
  size_t BlockStartsBytes = 0;
  KeptStart* Spans = nullptr;
  ChunkTally (*Count)(const uint8_t*, size_t, bool, uint32_t*) = CountChunkNarrow;
  bool Wide = false;
  platform::Thread Threads[MostThreads];
  ChunkSlot Slots[MostThreads * SlotsPerThread];

  // The file; under Guard, changed only while no build runs.
  int Handle = -1;
  uint64_t ContentStart = 0;

  // The build; under Guard.
  bool Quit = false;
  bool Running = false;
  bool Stopping = false;
  bool Merging = false;
  unsigned Busy = 0;
  uint64_t RunBase = 0;
  uint64_t RunTarget = 0;
  uint64_t RunChunk = 1;  // at most Settings.ChunkBytes
  uint64_t RunFirst = 1;  // the first chunk; those after it double up to RunChunk
  uint64_t ChunkCount = 0;
  uint64_t NextChunk = 0;
  uint64_t Merged = 0;

  // The published index; under Guard, written by the merger.
  uint64_t Ends = 0;      // line ends indexed
  uint64_t LastNext = 0;  // where the line after the last line end starts (ContentStart when none)
  uint64_t IndexedEnd = 0;
  uint32_t SpanCount = 0;
  bool EndsShort = false;   // this run's input ends where a read comes short
  bool InputEnded = false;  // and it did
  IndexResult Result = IndexResult::NotSetUp;
  // Those told of every build's end and of its progress; fixed before the first start.
  IndexWake EndWakes[MostListeners];
  IndexWake ProgressWakes[MostListeners];
  unsigned Listeners = 0;
  uint32_t Generation = 0;  // counts the starts
  uint64_t WakeLines = 0;
  IndexWake Wake;  // called once the index holds WakeLines lines

  // The merger's own.
  uint64_t LastKept = 0;

  // The queries' own; under QueryGuard.
  uint64_t HintEnds = 0;  // line HintEnds + 1 starts at HintOffset
  uint64_t HintOffset = 0;
  // The extent of the last ended line asked for (0: none): a row reads its line more than once.
  uint64_t ExtentLine = 0;
  uint64_t ExtentStart = 0;
  uint64_t ExtentLength = 0;
  uint8_t* Window = nullptr;  // bytes [WindowAt, WindowAt + WindowHas) of the file
  uint64_t WindowAt = 0;
  size_t WindowHas = 0;

  // Guard keeps the build and the published index, QueryGuard a query's own fields; Changed is
  // signalled with every change under Guard.
  platform::Lock Guard;
  platform::Lock QueryGuard;
  platform::Condition Changed;
  platform::Lock StartGuard;  // the build threads' start

  // What each build thread is started with.
  struct BuildArgument {
    IndexState* Index = nullptr;
    uint8_t* Buffer = nullptr;
  };
  BuildArgument Arguments[MostThreads];
};

namespace {

uint64_t BlockLines(IndexState& I) { return uint64_t{1} << I.Settings.BlockShift; }

// Reads Count bytes at Offset, as many reads as it takes: the bytes read, fewer at the file's end,
// or -1 on failure.
int64_t ReadFully(IndexState& I, uint8_t* Data, size_t Count, uint64_t Offset) {
  size_t Got = 0;
  while (Got < Count) {
    const int64_t Now = platform::ReadAt(I.Handle, Data + Got, Count - Got, Offset + Got);
    if (Now < 0) return -1;
    if (Now == 0) break;
    Got += static_cast<size_t>(Now);
  }
  return static_cast<int64_t>(Got);
}

// Under QueryGuard: ReadFully for a query, from the window when it holds the bytes, else through a
// fresh window from Offset on (a read longer than the window goes straight to the file).
int64_t QueryRead(IndexState& I, uint8_t* Data, size_t Count, uint64_t Offset) {
  if (Offset >= I.WindowAt && Offset - I.WindowAt + Count <= I.WindowHas) {
    std::memcpy(Data, I.Window + (Offset - I.WindowAt), Count);
    return static_cast<int64_t>(Count);
  }
  if (Count > WindowBytes) return ReadFully(I, Data, Count, Offset);
  const int64_t Got = ReadFully(I, I.Window, WindowBytes, Offset);
  I.WindowAt = Offset;
  I.WindowHas = Got > 0 ? static_cast<size_t>(Got) : 0;
  if (Got < 0) return -1;
  const size_t Given = Count < I.WindowHas ? Count : I.WindowHas;
  std::memcpy(Data, I.Window, Given);
  return static_cast<int64_t>(Given);
}

// Under QueryGuard, whenever the file may have changed: the window is read again.
void ForgetWindow(IndexState& I) { I.WindowHas = 0; }

// A line end found in the file.
struct EndFound {
  uint64_t At = 0;     // its first byte
  uint64_t Next = 0;   // where the next line starts
  uint64_t Index = 0;  // line ends from the scan's start up to this one, this one included
};

// Scans the file from From up to Limit for line ends with Buffer (Bytes long, plus Slack), calling
// Visit(Position, Ends, Data, Available) for each block in order, where Ends are the block's line
// ends below Limit and Data[0, Available) the bytes read from Position on (the byte after Limit
// included where the file has it). Visit returns true to stop. Ok when it stopped, NoLine when
// Limit came first, ReadError on a failed read.
template <bool Wide, typename Visitor>
[[gnu::always_inline]] inline IndexResult WalkEnds(IndexState& I, uint8_t* Buffer, size_t Bytes,
                                                   uint64_t From, uint64_t Limit, Visitor Visit) {
  uint64_t Carry = 0;
  bool First = true;
  // Most scans end in their first few kilobytes: the reads start small and grow to the buffer.
  size_t Step = Bytes < 4096 ? Bytes : 4096;
  for (uint64_t Pos = From; Pos < Limit; Step = Step * 2 < Bytes ? Step * 2 : Bytes) {
    const size_t Want = static_cast<size_t>(Limit - Pos < Step ? Limit - Pos : Step);
    const size_t Before = First && Pos > 0 ? 1 : 0;
    // The queries' scans read through the window; the build's threads read their own buffers.
    const int64_t Got = Buffer == I.QueryBuffer ? QueryRead(I, Buffer, Before + Want + 1, Pos - Before)
                                                : ReadFully(I, Buffer, Before + Want + 1, Pos - Before);
    if (Got < 0) return IndexResult::ReadError;
    if (static_cast<size_t>(Got) < Before + Want) return IndexResult::Truncated;
    if (Before == 1) Carry = Buffer[0] == CarriageReturn ? 1 : 0;
    First = false;
    const uint8_t* Data = Buffer + Before;
    const size_t Available = static_cast<size_t>(Got) - Before;
    for (size_t At = 0; At < Want; At += BlockBytes) {
      const uint64_t Ends = BlockLineEnds<Wide>(Data + At, Carry) & FirstBits(Want - At);
      if (Visit(Pos + At, Ends, Data + At, Available - At)) return IndexResult::Ok;
    }
    // The carry into the next read is the last byte's, which the masks of the last block may
    // have taken from beyond Want.
    Carry = Data[Want - 1] == CarriageReturn ? 1 : 0;
    Pos += Want;
  }
  return IndexResult::NoLine;
}

// Where the line after the line end at Data[Bit] starts, Data holding Available bytes.
uint64_t NextStart(uint64_t Position, const uint8_t* Data, size_t Available, size_t Bit) {
  const bool Pair = Data[Bit] == CarriageReturn && Bit + 1 < Available && Data[Bit + 1] == LineFeed;
  return Position + Bit + (Pair ? 2 : 1);
}

template <bool Wide>
[[gnu::always_inline]] inline IndexResult FindEndIn(IndexState& I, uint8_t* Buffer, size_t Bytes,
                                                    uint64_t From, uint64_t Limit, uint64_t Skip,
                                                    uint64_t AtOrAfter, EndFound& Found) {
  uint64_t Index = 0;
  return WalkEnds<Wide>(I, Buffer, Bytes, From, Limit,
                        [&](uint64_t Position, uint64_t Ends, const uint8_t* Data, size_t Available) {
                          uint64_t Candidates = Ends;
                          if (AtOrAfter > Position) Candidates &= ~FirstBits(AtOrAfter - Position);
                          const uint64_t Count = static_cast<uint64_t>(std::popcount(Candidates));
                          if (Skip >= Count) {
                            Skip -= Count;
                            Index += static_cast<uint64_t>(std::popcount(Ends));
                            return false;
                          }
                          for (; Skip > 0; --Skip) Candidates &= Candidates - 1;
                          const unsigned Bit = static_cast<unsigned>(std::countr_zero(Candidates));
                          Index += static_cast<uint64_t>(std::popcount(Ends & ((uint64_t{2} << Bit) - 1)));
                          Found = {Position + Bit, NextStart(Position, Data, Available, Bit), Index};
                          return true;
                        });
}

template <bool Wide>
[[gnu::always_inline]] inline IndexResult CountEndsIn(IndexState& I, uint8_t* Buffer, size_t Bytes,
                                                      uint64_t From, uint64_t To, uint64_t& Count) {
  Count = 0;
  const IndexResult Walked =
      WalkEnds<Wide>(I, Buffer, Bytes, From, To, [&](uint64_t, uint64_t Ends, const uint8_t*, size_t) {
        Count += static_cast<uint64_t>(std::popcount(Ends));
        return false;
      });
  return Walked == IndexResult::NoLine ? IndexResult::Ok : Walked;
}

#if defined(QUILBY_WIDE_STEPS)
[[QUILBY_WIDE_TARGET, gnu::flatten]] IndexResult FindEndWide(IndexState& I, uint8_t* Buffer, size_t Bytes,
                                                             uint64_t From, uint64_t Limit, uint64_t Skip,
                                                             uint64_t AtOrAfter, EndFound& Found) {
  return FindEndIn<true>(I, Buffer, Bytes, From, Limit, Skip, AtOrAfter, Found);
}
[[QUILBY_WIDE_TARGET, gnu::flatten]] IndexResult CountEndsWide(IndexState& I, uint8_t* Buffer, size_t Bytes,
                                                               uint64_t From, uint64_t To, uint64_t& Count) {
  return CountEndsIn<true>(I, Buffer, Bytes, From, To, Count);
}
#endif

// The line end after Skip others that lies at or past AtOrAfter, in [From, Limit).
IndexResult FindEnd(IndexState& I, uint8_t* Buffer, size_t Bytes, uint64_t From, uint64_t Limit,
                    uint64_t Skip, uint64_t AtOrAfter, EndFound& Found) {
#if defined(QUILBY_WIDE_STEPS)
  if (I.Wide) return FindEndWide(I, Buffer, Bytes, From, Limit, Skip, AtOrAfter, Found);
#endif
  return FindEndIn<false>(I, Buffer, Bytes, From, Limit, Skip, AtOrAfter, Found);
}

// The line ends in [From, To).
IndexResult CountEnds(IndexState& I, uint8_t* Buffer, size_t Bytes, uint64_t From, uint64_t To,
                      uint64_t& Count) {
#if defined(QUILBY_WIDE_STEPS)
  if (I.Wide) return CountEndsWide(I, Buffer, Bytes, From, To, Count);
#endif
  return CountEndsIn<false>(I, Buffer, Bytes, From, To, Count);
}

// ---- The build.

// Where chunk C of the run starts (or, C the chunk count, where the run ends). The first chunks
// are small and grow: the file's first lines are counted and merged within microseconds, and
// the lines of a first screen do not wait for a whole chunk to be read and counted.
uint64_t ChunkStart(IndexState& I, uint64_t C) {
  uint64_t Start = I.RunBase;
  for (uint64_t Size = I.RunFirst; C > 0 && Size < I.RunChunk; --C, Size *= 2) Start += Size;
  Start += C * I.RunChunk;
  return Start < I.RunTarget ? Start : I.RunTarget;
}

// Counts chunk C of the run into its slot with the thread's Buffer.
void CountOneChunk(IndexState& I, uint64_t C, uint8_t* Buffer) {
  ChunkSlot& S = I.Slots[C % I.SlotCount];
  const uint64_t Start = ChunkStart(I, C);
  const uint64_t End = ChunkStart(I, C + 1);
  const size_t Length = static_cast<size_t>(End - Start);
  const size_t Before = Start > 0 ? 1 : 0;
  S.Start = Start;
  S.End = Start;
  S.Ends = 0;
  S.Short = S.Failed = false;
  const int64_t Got = ReadFully(I, Buffer, Before + Length + 1, Start - Before);
  if (Got < 0) {
    S.Failed = true;
    return;
  }
  const size_t Have = static_cast<size_t>(Got) > Before ? static_cast<size_t>(Got) - Before : 0;
  const size_t Counted = Have < Length ? Have : Length;
  const uint8_t* Data = Buffer + Before;
  const ChunkTally Found = I.Count(Data, Counted, Before == 1 && Buffer[0] == CarriageReturn, S.Pieces);
  S.Short = Counted < Length;
  S.Ends = Found.Ends;
  S.End = Start + Found.Length;
  if (Found.LastEnd >= 0) S.LastNext = NextStart(Start, Data, Have, static_cast<size_t>(Found.LastEnd));
}

// The J-th line end (from 1) of a counted chunk, found from its piece totals and one piece's scan.
IndexResult LocateEnd(IndexState& I, const ChunkSlot& S, uint64_t J, uint8_t* Buffer, EndFound& Found) {
  const size_t Pieces = static_cast<size_t>((S.End - S.Start + PieceBytes - 1) / PieceBytes);
  size_t Low = 0, High = Pieces - 1;  // the first piece whose total reaches J
  while (Low < High) {
    const size_t Mid = (Low + High) / 2;
    if (S.Pieces[Mid] >= J) {
      High = Mid;
    } else {
      Low = Mid + 1;
    }
  }
  const uint64_t Before = Low > 0 ? S.Pieces[Low - 1] : 0;
  const uint64_t From = S.Start + Low * PieceBytes;
  const uint64_t To = From + PieceBytes < S.End ? From + PieceBytes : S.End;
  return FindEnd(I, Buffer, PieceBytes, From, To, J - Before - 1, 0, Found);
}

// The first line end at or past AtOrAfter in a counted chunk, with its number in the chunk in
// Found.Index; NoLine when it has none there.
IndexResult LocateEndAfter(IndexState& I, const ChunkSlot& S, uint64_t AtOrAfter, uint8_t* Buffer,
                           EndFound& Found) {
  const size_t Pieces = static_cast<size_t>((S.End - S.Start + PieceBytes - 1) / PieceBytes);
  for (size_t P = static_cast<size_t>((AtOrAfter - S.Start) / PieceBytes); P < Pieces; ++P) {
    const uint64_t Before = P > 0 ? S.Pieces[P - 1] : 0;
    if (S.Pieces[P] == Before) continue;
    const uint64_t From = S.Start + P * PieceBytes;
    const uint64_t To = From + PieceBytes < S.End ? From + PieceBytes : S.End;
    const IndexResult Result = FindEnd(I, Buffer, PieceBytes, From, To, 0, AtOrAfter, Found);
    if (Result == IndexResult::NoLine) continue;
    Found.Index += Before;
    return Result;
  }
  return IndexResult::NoLine;
}

// The index as the merger changes it, published as a whole.
struct MergedPart {
  uint64_t Ends, LastNext, IndexedEnd;
  uint32_t SpanCount;
  bool Stop = false;
  bool InputEnded = false;
  IndexResult Result = IndexResult::Ok;
};

// Adds a counted chunk to the index: its line ends, the starts kept in it, and where it ends.
void MergeChunk(IndexState& I, const ChunkSlot& S, uint8_t* Buffer, MergedPart& Part) {
  if (S.Failed || (S.Short && !I.EndsShort)) {
    Part.Stop = true;
    Part.Result = S.Failed ? IndexResult::ReadError : IndexResult::Truncated;
    return;
  }
  const uint64_t Before = Part.Ends;
  uint64_t Ends = S.Ends, End = S.End, LastNext = S.LastNext;
  bool Cut = false;
  const uint64_t Limit = I.Settings.LineLimit;
  if (Before + Ends >= Limit) {
    const uint64_t J = Limit - Before;
    EndFound Found;
    Found.Next = Part.LastNext;
    if (J > 0 && LocateEnd(I, S, J, Buffer, Found) != IndexResult::Ok) {
      Part.Stop = true;
      Part.Result = IndexResult::ReadError;
      return;
    }
    if (Found.Next < End) {  // a line beyond the limit starts here
      Ends = J;
      End = Found.Next;
      if (J > 0) LastNext = Found.Next;
      Cut = true;
    }
  }
  const uint64_t Lines = BlockLines(I);
  uint64_t NextBlockEnd = ((Before >> I.Settings.BlockShift) + 1) << I.Settings.BlockShift;
  while (true) {
    // The next kept start of either kind, whichever comes first.
    EndFound Block, Span;
    bool HaveBlock = false, HaveSpan = false;
    IndexResult Failure = IndexResult::Ok;
    if (NextBlockEnd <= Before + Ends) {
      Failure = LocateEnd(I, S, NextBlockEnd - Before, Buffer, Block);
      HaveBlock = Failure == IndexResult::Ok;
    }
    const uint64_t SpanFrom = I.LastKept + I.Settings.LongSpanBytes;
    if (Failure == IndexResult::Ok && SpanFrom < End && (!HaveBlock || SpanFrom < Block.At)) {
      Failure = LocateEndAfter(I, S, SpanFrom > S.Start ? SpanFrom : S.Start, Buffer, Span);
      HaveSpan = Failure == IndexResult::Ok && Span.Index <= Ends;
      if (Failure == IndexResult::NoLine) Failure = IndexResult::Ok;
    }
    if (Failure != IndexResult::Ok) {
      Part.Stop = true;
      Part.Result = Failure == IndexResult::Truncated ? Failure : IndexResult::ReadError;
      return;
    }
    if (HaveSpan && (!HaveBlock || Span.At < Block.At)) {
      if (Part.SpanCount < MostLongSpans) I.Spans[Part.SpanCount++] = {Before + Span.Index, Span.Next};
      I.LastKept = Span.Next;
    } else if (HaveBlock) {
      I.BlockStarts[NextBlockEnd >> I.Settings.BlockShift] = Block.Next;
      I.LastKept = Block.Next;
      NextBlockEnd += Lines;
    } else {
      break;
    }
  }
  Part.Ends = Before + Ends;
  if (Ends > 0) Part.LastNext = LastNext;
  Part.IndexedEnd = End;
  if (Cut || S.Short) {
    Part.Stop = true;
    Part.InputEnded = S.Short && !Cut;
    if (Cut) Part.Result = IndexResult::Cut;
  }
}

// Under Guard: the run is over once nothing is counted or merged any more.
void EndRunIfOver(IndexState& I) {
  if (I.Running && I.Busy == 0 && !I.Merging && (I.Stopping || I.Merged == I.ChunkCount)) {
    I.Running = false;
    WakeAll(I.Changed);
    for (unsigned L = 0; L < I.Listeners; ++L) {
      if (I.EndWakes[L].Call != nullptr) I.EndWakes[L].Call(I.EndWakes[L].Context);
    }
  }
}

// A read at the indexed end, once the size seen is reached: a file whose size the system does
// not tell (or whose reads fail) shows it there.
IndexResult ProbeEnd(IndexState& I, uint64_t At) {
  uint8_t Byte;
  return platform::ReadAt(I.Handle, &Byte, 1, At) < 0 ? IndexResult::ReadError : IndexResult::Ok;
}

// Merges the finished chunks that come next in file order, as long as there are any.
void MergeFinished(IndexState& I, uint8_t* Buffer) {
  while (true) {
    ChunkSlot S;
    MergedPart Part;
    {
      platform::Held G(I.Guard);
      const bool Next = !I.Stopping && I.Merged < I.ChunkCount && I.Slots[I.Merged % I.SlotCount].Finished;
      if (!Next) {
        if (!I.Stopping && I.Merged == I.ChunkCount && I.Result == IndexResult::Ok) {
          const IndexResult Probe = ProbeEnd(I, I.IndexedEnd);
          if (Probe != IndexResult::Ok) I.Result = Probe;
        }
        I.Merging = false;
        return;
      }
      S = I.Slots[I.Merged % I.SlotCount];
      Part = {I.Ends, I.LastNext, I.IndexedEnd, I.SpanCount};
    }
    MergeChunk(I, S, Buffer, Part);
    IndexWake Wake;
    {
      platform::Held G(I.Guard);
      I.Ends = Part.Ends;
      I.LastNext = Part.LastNext;
      I.IndexedEnd = Part.IndexedEnd;
      I.SpanCount = Part.SpanCount;
      I.Slots[I.Merged % I.SlotCount].Finished = false;
      ++I.Merged;
      if (Part.Stop) {
        I.Stopping = true;
        I.InputEnded = Part.InputEnded;
        I.Result = Part.Result;
      }
      if (I.Wake.Call != nullptr && (I.Ends >= I.WakeLines || I.Stopping || I.Merged == I.ChunkCount)) {
        Wake = I.Wake;
        I.Wake = {};
      }
      WakeAll(I.Changed);
    }
    if (Wake.Call != nullptr) Wake.Call(Wake.Context);
    for (unsigned L = 0; L < I.Listeners; ++L) {
      if (I.ProgressWakes[L].Call != nullptr) I.ProgressWakes[L].Call(I.ProgressWakes[L].Context);
    }
  }
}

// Counts chunk C, taken as Busy, with Buffer, and merges it with those finished after it unless
// another thread merges.
void CountAndMerge(IndexState& I, uint64_t C, uint8_t* Buffer) {
  CountOneChunk(I, C, Buffer);
  bool MergeHere;
  {
    platform::Held G(I.Guard);
    I.Slots[C % I.SlotCount].Finished = true;
    MergeHere = !I.Merging;
    if (MergeHere) I.Merging = true;
  }
  if (MergeHere) MergeFinished(I, Buffer);
  platform::Held G(I.Guard);
  --I.Busy;
  EndRunIfOver(I);
  WakeAll(I.Changed);
}

void* BuildThread(void* Argument) {
  const IndexState::BuildArgument& Given = *static_cast<const IndexState::BuildArgument*>(Argument);
  IndexState& I = *Given.Index;
  uint8_t* const Buffer = Given.Buffer;
  while (true) {
    uint64_t C;
    {
      platform::Held G(I.Guard);
      while (!I.Quit && !(I.Running && !I.Stopping && I.NextChunk < I.ChunkCount &&
                          I.NextChunk < I.Merged + I.SlotCount))
        Wait(I.Changed, G);
      if (I.Quit) return nullptr;
      C = I.NextChunk++;
      ++I.Busy;
    }
    CountAndMerge(I, C, Buffer);
  }
}

// Under Guard, with no run: starts one over [Base, Target).
void BeginRun(IndexState& I, uint64_t Base, uint64_t Target) {
  I.RunBase = Base;
  I.RunTarget = Target > Base ? Target : Base;
  // A small file is shared out in smaller chunks, so that every thread has some and no buffer is
  // touched further than it needs.
  const uint64_t Shared = (I.RunTarget - Base) / (uint64_t{I.ThreadCount} * 16);
  const uint64_t Least = I.Settings.ChunkBytes < LeastSharedChunk ? I.Settings.ChunkBytes : LeastSharedChunk;
  I.RunChunk = Shared < I.Settings.ChunkBytes ? (Shared > Least ? Shared : Least) : I.Settings.ChunkBytes;
  I.RunFirst = I.Settings.FirstChunkBytes < I.RunChunk ? I.Settings.FirstChunkBytes : I.RunChunk;
  uint64_t Start = Base;
  I.ChunkCount = 0;
  for (uint64_t Size = I.RunFirst; Start < I.RunTarget && Size < I.RunChunk; Size *= 2, ++I.ChunkCount)
    Start += Size;
  if (Start < I.RunTarget) I.ChunkCount += (I.RunTarget - Start + I.RunChunk - 1) / I.RunChunk;
  I.NextChunk = 0;
  I.Merged = 0;
  I.Stopping = false;
  I.Merging = false;
  I.Busy = 0;
  for (unsigned S = 0; S < I.SlotCount; ++S) I.Slots[S].Finished = false;
  if (I.ChunkCount == 0) {
    I.Result = ProbeEnd(I, I.IndexedEnd);
    I.Running = false;
  } else {
    I.Running = true;
  }
  WakeAll(I.Changed);
}

// ---- The queries.

// The published index as a query sees it.
struct Snapshot {
  uint64_t Ends, LastNext, IndexedEnd, ContentStart;
  uint32_t SpanCount;
  bool Running;
  uint64_t Lines() const { return Ends + (IndexedEnd > LastNext ? 1 : 0); }
};

// Under Guard: waits (with Wait) until Ready() holds or the build has ended. False, for NoWait,
// when it does not hold yet.
template <typename Condition>
bool WaitFor(IndexState& I, platform::Held& G, WaitMode Mode, Condition Ready) {
  while (I.Running && !Ready()) {
    if (Mode == WaitMode::NoWait) return false;
    Wait(I.Changed, G);
  }
  return true;
}

// Waits as WaitFor does, taking Guard for it.
template <typename Condition>
bool Settle(IndexState& I, WaitMode Mode, Condition Ready) {
  platform::Held G(I.Guard);
  return WaitFor(I, G, Mode, Ready);
}

Snapshot Take(IndexState& I) {
  return {I.Ends, I.LastNext, I.IndexedEnd, I.ContentStart, I.SpanCount, I.Running};
}

// For a query that holds QueryGuard, once Settle has waited without it: settles again under it (a
// start in between begins another index) and takes the index as it is then. False, for NoWait,
// when Ready does not hold.
template <typename Condition>
bool SettledSnapshot(IndexState& I, WaitMode Mode, Condition Ready, Snapshot& Now) {
  platform::Held G(I.Guard);
  if (!WaitFor(I, G, Mode, Ready)) return false;
  Now = Take(I);
  return true;
}

// The last kept start for a long span with EndsBefore at most Ends (Index -1 when none).
int64_t SpanAtOrBefore(IndexState& I, const Snapshot& Now, uint64_t Ends, bool ByOffset) {
  int64_t Low = 0, High = static_cast<int64_t>(Now.SpanCount);  // the first beyond
  while (Low < High) {
    const int64_t Mid = (Low + High) / 2;
    const uint64_t Key = ByOffset ? I.Spans[Mid].Offset : I.Spans[Mid].EndsBefore;
    if (Key <= Ends) {
      Low = Mid + 1;
    } else {
      High = Mid;
    }
  }
  return Low - 1;
}

// The kept start nearest before line Ends + 1 (or, ByOffset, before byte Ends): the block's, a
// long span's, or the last query's.
KeptStart NearestKept(IndexState& I, const Snapshot& Now, uint64_t Key, bool ByOffset) {
  KeptStart Best;
  if (!ByOffset) {
    Best = {Key >> I.Settings.BlockShift << I.Settings.BlockShift,
            I.BlockStarts[Key >> I.Settings.BlockShift]};
  } else {
    size_t Low = 0, High = static_cast<size_t>(Now.Ends >> I.Settings.BlockShift);  // the last at or before
    while (Low < High) {
      const size_t Mid = (Low + High + 1) / 2;
      if (I.BlockStarts[Mid] <= Key) {
        Low = Mid;
      } else {
        High = Mid - 1;
      }
    }
    Best = {static_cast<uint64_t>(Low) << I.Settings.BlockShift, I.BlockStarts[Low]};
  }
  const int64_t Span = SpanAtOrBefore(I, Now, Key, ByOffset);
  if (Span >= 0 && I.Spans[Span].EndsBefore > Best.EndsBefore) Best = I.Spans[Span];
  const bool HintFits = ByOffset ? I.HintOffset <= Key : I.HintEnds <= Key;
  if (HintFits && I.HintEnds > Best.EndsBefore && I.HintEnds <= Now.Ends) Best = {I.HintEnds, I.HintOffset};
  return Best;
}

// Under QueryGuard: where line Line (1..Lines) starts.
IndexResult StartOf(IndexState& I, const Snapshot& Now, uint64_t Line, uint64_t& Offset) {
  const uint64_t Ends = Line - 1;
  if (Ends == 0) {
    Offset = Now.ContentStart;
    return IndexResult::Ok;
  }
  if (Ends == Now.Ends) {
    Offset = Now.LastNext;
    return IndexResult::Ok;
  }
  const KeptStart Kept = NearestKept(I, Now, Ends, false);
  if (Kept.EndsBefore == Ends) {
    Offset = Kept.Offset;
    return IndexResult::Ok;
  }
  EndFound Found;
  const IndexResult Result = FindEnd(I, I.QueryBuffer, QueryBytes, Kept.Offset, Now.IndexedEnd,
                                     Ends - Kept.EndsBefore - 1, 0, Found);
  if (Result != IndexResult::Ok) return Result == IndexResult::NoLine ? IndexResult::ReadError : Result;
  I.HintEnds = Ends;
  I.HintOffset = Found.Next;
  Offset = Found.Next;
  return IndexResult::Ok;
}

// Under QueryGuard: the start of the line after line Line when a kept start tells it, else 0.
uint64_t KeptNextStart(IndexState& I, const Snapshot& Now, uint64_t Line) {
  if (Line == Now.Ends) return Now.LastNext;
  if ((Line & (BlockLines(I) - 1)) == 0) return I.BlockStarts[Line >> I.Settings.BlockShift];
  const int64_t Span = SpanAtOrBefore(I, Now, Line, false);
  if (Span >= 0 && I.Spans[Span].EndsBefore == Line) return I.Spans[Span].Offset;
  if (I.HintEnds == Line) return I.HintOffset;
  return 0;
}

// Under QueryGuard: where line Line starts and how long it is, without its line end.
IndexResult ExtentOf(IndexState& I, const Snapshot& Now, uint64_t Line, uint64_t& Start, uint64_t& Length) {
  if (Line == I.ExtentLine && Line <= Now.Ends) {
    Start = I.ExtentStart;
    Length = I.ExtentLength;
    return IndexResult::Ok;
  }
  const IndexResult Started = StartOf(I, Now, Line, Start);
  if (Started != IndexResult::Ok) return Started;
  if (Line > Now.Ends) {  // the last line, without a line end (so far)
    Length = Now.IndexedEnd - Start;
    return IndexResult::Ok;
  }
  const uint64_t Next = KeptNextStart(I, Now, Line);
  if (Next != 0) {
    uint8_t Pair[2];
    const bool Two = Next - Start >= 2;
    if (QueryRead(I, Pair, 2, Next - 2 + (Two ? 0 : 1)) < (Two ? 2 : 1)) return IndexResult::ReadError;
    const bool CrLf = Two && Pair[0] == CarriageReturn && Pair[1] == LineFeed;
    Length = Next - Start - (CrLf ? 2 : 1);
  } else {
    EndFound Found;
    const IndexResult Result = FindEnd(I, I.QueryBuffer, QueryBytes, Start, Now.IndexedEnd, 0, 0, Found);
    if (Result != IndexResult::Ok) return Result == IndexResult::NoLine ? IndexResult::ReadError : Result;
    Length = Found.At - Start;
    I.HintEnds = Line;
    I.HintOffset = Found.Next;
  }
  // An ended line keeps its extent (a later CR LF pair at the indexed end moves only the next start).
  I.ExtentLine = Line;
  I.ExtentStart = Start;
  I.ExtentLength = Length;
  return IndexResult::Ok;
}

void ReleaseAll(IndexState& I) {
  platform::Release(I.Buffers, I.BuffersBytes);
  platform::Release(I.QueryBuffer, QueryBytes + Slack);
  platform::Release(I.Window, WindowBytes);
  platform::Release(I.PieceMemory, I.PieceMemoryBytes);
  platform::ReleaseZeroed(I.BlockStarts, I.BlockStartsBytes);
  platform::ReleaseZeroed(I.Spans, MostLongSpans * sizeof(KeptStart));
  I.BlockStarts = nullptr;
  I.Spans = nullptr;
}

// Under QueryGuard and Guard, with no run: forgets the index and begins a run over the file.
IndexResult BeginIndex(IndexState& I, int Handle, bool SkipByteOrderMark, bool EndsShort) {
  I.Handle = Handle;
  I.ContentStart = 0;
  I.Ends = 0;
  I.SpanCount = 0;
  I.EndsShort = EndsShort;
  I.InputEnded = false;
  ++I.Generation;
  I.Result = IndexResult::Ok;
  I.HintEnds = 0;
  I.HintOffset = 0;
  I.ExtentLine = 0;
  I.Wake = {};
  ForgetWindow(I);
  const int64_t Size = platform::HandleSize(Handle);
  uint8_t Mark[platform::ByteOrderMarkBytes];
  int64_t Got = 0;
  if (Size >= 0 && SkipByteOrderMark) Got = ReadFully(I, Mark, sizeof Mark, 0);
  if (Size < 0 || Got < 0) {
    I.LastNext = I.IndexedEnd = 0;
    I.Result = IndexResult::ReadError;
    return I.Result;
  }
  if (platform::StartsWithByteOrderMark(Mark, static_cast<size_t>(Got)))
    I.ContentStart = platform::ByteOrderMarkBytes;
  I.LastNext = I.IndexedEnd = I.LastKept = I.HintOffset = I.BlockStarts[0] = I.ContentStart;
  BeginRun(I, I.ContentStart, static_cast<uint64_t>(Size));
  return IndexResult::Ok;
}

}  // namespace

LineIndex::LineIndex() = default;

LineIndex::~LineIndex() { End(); }

IndexResult LineIndex::SetUp(const LineIndexSettings& Settings) {
  End();
  S.reset(new (std::nothrow) IndexState);
  if (S == nullptr) return IndexResult::NoResources;
  IndexState& I = *S;
  I.Settings = Settings;
  if (I.Settings.ChunkBytes == 0) I.Settings.ChunkBytes = 1;
  // The first chunk is counted in the query buffer.
  if (I.Settings.FirstChunkBytes == 0) I.Settings.FirstChunkBytes = 1;
  if (I.Settings.FirstChunkBytes > QueryBytes) I.Settings.FirstChunkBytes = QueryBytes;
  if (I.Settings.BlockShift == 0) I.Settings.BlockShift = 1;
  if (I.Settings.BlockShift > 31) I.Settings.BlockShift = 31;
  if (I.Settings.LongSpanBytes == 0) I.Settings.LongSpanBytes = 1;
  const unsigned Machine = static_cast<unsigned>(platform::AvailableProcessors());
  I.ThreadCount = Settings.Threads != 0 ? Settings.Threads : Machine;
  if (I.ThreadCount > MostThreads) I.ThreadCount = MostThreads;
  I.SlotCount = I.ThreadCount * SlotsPerThread;
  I.PiecesPerChunk = (I.Settings.ChunkBytes + PieceBytes - 1) / PieceBytes;
  const size_t BufferBytes = I.Settings.ChunkBytes > PieceBytes ? I.Settings.ChunkBytes : PieceBytes;
  I.BufferStride = (BufferBytes + Slack + BlockBytes - 1) / BlockBytes * BlockBytes;
  I.BuffersBytes = I.BufferStride * I.ThreadCount;
  I.PieceMemoryBytes = I.PiecesPerChunk * I.SlotCount * sizeof(uint32_t);
  I.BlockStartsBytes = ((I.Settings.LineLimit >> I.Settings.BlockShift) + 2) * sizeof(uint64_t);
  I.Buffers = static_cast<uint8_t*>(platform::Allocate(I.BuffersBytes));
  I.QueryBuffer = static_cast<uint8_t*>(platform::Allocate(QueryBytes + Slack));
  I.Window = static_cast<uint8_t*>(platform::Allocate(WindowBytes));
  I.PieceMemory = static_cast<uint32_t*>(platform::Allocate(I.PieceMemoryBytes));
  I.BlockStarts = static_cast<uint64_t*>(platform::AllocateZeroed(I.BlockStartsBytes));
  I.Spans = static_cast<KeptStart*>(platform::AllocateZeroed(MostLongSpans * sizeof(KeptStart)));
  if (I.Buffers == nullptr || I.QueryBuffer == nullptr || I.Window == nullptr || I.PieceMemory == nullptr ||
      I.BlockStarts == nullptr || I.Spans == nullptr) {
    ReleaseAll(I);
    return IndexResult::NoResources;
  }
  for (unsigned Slot = 0; Slot < I.SlotCount; ++Slot)
    I.Slots[Slot].Pieces = I.PieceMemory + Slot * I.PiecesPerChunk;
#if defined(QUILBY_WIDE_STEPS)
  if (!Settings.Narrow && platform::HasWideSteps()) {
    I.Count = CountChunkWide;
    I.Wide = true;
  }
#endif
  I.Ready = true;
  const unsigned Now = Settings.ThreadsLater ? 0 : I.ThreadCount;
  for (unsigned T = 0; T < Now; ++T) {
    I.Arguments[T] = {&I, I.Buffers + T * I.BufferStride};
    if (!platform::StartThread(I.Threads[T], BuildThread, &I.Arguments[T], platform::WorkerStackBytes)) {
      End();
      return IndexResult::NoResources;
    }
  }
  I.ThreadsStarted = Now;
  return IndexResult::Ok;
}

IndexResult LineIndex::StartEveryThread() {
  if (S == nullptr || !S->Ready) return IndexResult::NotSetUp;
  IndexState& I = *S;
  platform::Held Starting(I.StartGuard);
  for (; I.ThreadsStarted < I.ThreadCount; ++I.ThreadsStarted) {
    const unsigned T = I.ThreadsStarted;
    I.Arguments[T] = {&I, I.Buffers + T * I.BufferStride};
    if (!platform::StartThread(I.Threads[T], BuildThread, &I.Arguments[T], platform::WorkerStackBytes))
      return IndexResult::NoResources;
  }
  return IndexResult::Ok;
}

void LineIndex::End() {
  if (S == nullptr) return;
  IndexState& I = *S;
  if (!I.Ready) return;
  StopBuild();
  {
    platform::Held G(I.Guard);
    I.Quit = true;
    WakeAll(I.Changed);
  }
  for (platform::Thread& T : I.Threads) platform::JoinThread(T);
  ReleaseAll(I);
  I.Ready = false;
  I.Handle = -1;
}

void LineIndex::StopBuild() {
  if (S == nullptr) return;
  IndexState& I = *S;
  platform::Held G(I.Guard);
  if (!I.Running) return;
  I.Stopping = true;
  EndRunIfOver(I);
  WakeAll(I.Changed);
  while (I.Running) Wait(I.Changed, G);
}

IndexResult LineIndex::Start(int Handle, bool SkipByteOrderMark, bool EndsShort) {
  if (S == nullptr || !S->Ready) return IndexResult::NotSetUp;
  IndexState& I = *S;
  StopBuild();
  platform::Held Q(I.QueryGuard);
  {
    platform::Held G(I.Guard);
    const IndexResult Begun = BeginIndex(I, Handle, SkipByteOrderMark, EndsShort);
    if (Begun != IndexResult::Ok || !I.Running) return Begun;
    // The first chunk is the caller's, counted with the query buffer (QueryGuard is held): the
    // file's first lines are there when the start returns, with no wait for a thread to run.
    ++I.NextChunk;
    ++I.Busy;
  }
  CountAndMerge(I, 0, I.QueryBuffer);
  return IndexResult::Ok;
}

bool LineIndex::Listen(IndexWake AtEnd, IndexWake OnProgress) {
  if (S == nullptr) return false;
  IndexState& I = *S;
  platform::Held G(I.Guard);
  if (I.Listeners == MostListeners) return false;
  I.EndWakes[I.Listeners] = AtEnd;
  I.ProgressWakes[I.Listeners] = OnProgress;
  ++I.Listeners;
  return true;
}

uint32_t LineIndex::Generation() {
  if (S == nullptr) return 0;
  platform::Held G(S->Guard);
  return S->Generation;
}

bool LineIndex::WakeWhenIndexed(uint32_t Lines, IndexWake Wake) {
  if (S == nullptr) return false;
  IndexState& I = *S;
  platform::Held G(I.Guard);
  I.Wake = {};
  if (!I.Ready || !I.Running || I.Ends >= Lines) return false;
  I.WakeLines = Lines;
  I.Wake = Wake;
  return true;
}

namespace {

// RefreshLineIndex and ExtendLineIndex: indexes on to Size (-1: the size the system tells).
IndexResult IndexOnTo(IndexState& I, int64_t Size, bool EndsShort) {
  if (!I.Ready) return IndexResult::NotSetUp;
  platform::Held Q(I.QueryGuard);
  platform::Held G(I.Guard);
  if (I.Handle < 0) return IndexResult::NotSetUp;
  if (I.Running || I.InputEnded) return IndexResult::Ok;
  if (I.Result != IndexResult::Ok) return I.Result;
  if (Size < 0) Size = platform::HandleSize(I.Handle);
  if (Size < 0) return I.Result = IndexResult::ReadError;
  I.EndsShort = EndsShort;
  ForgetWindow(I);
  const uint64_t End = I.IndexedEnd;
  if (static_cast<uint64_t>(Size) < End) return I.Result = IndexResult::Truncated;
  if (static_cast<uint64_t>(Size) == End) return IndexResult::Ok;
  // A CR that ended the indexed bytes ends a CR LF pair when an LF came after it: the next line
  // starts one byte later than was thought.
  uint8_t Pair[2];
  if (I.Ends > 0 && I.LastNext == End && End >= 1 && ReadFully(I, Pair, 2, End - 1) == 2 &&
      Pair[0] == CarriageReturn && Pair[1] == LineFeed) {
    ++I.LastNext;
    if ((I.Ends & (BlockLines(I) - 1)) == 0) I.BlockStarts[I.Ends >> I.Settings.BlockShift] = I.LastNext;
    if (I.SpanCount > 0 && I.Spans[I.SpanCount - 1].EndsBefore == I.Ends)
      I.Spans[I.SpanCount - 1].Offset = I.LastNext;
    if (I.LastKept == End) I.LastKept = I.LastNext;
    if (I.HintEnds == I.Ends) I.HintOffset = I.LastNext;
  }
  BeginRun(I, End, static_cast<uint64_t>(Size));
  return IndexResult::Ok;
}

}  // namespace

IndexResult LineIndex::Refresh() { return S == nullptr ? IndexResult::NotSetUp : IndexOnTo(*S, -1, false); }

IndexResult LineIndex::Extend(uint64_t To, bool EndsShort) {
  if (S == nullptr) return IndexResult::NotSetUp;
  return IndexOnTo(*S, To > uint64_t{INT64_MAX} ? INT64_MAX : static_cast<int64_t>(To), EndsShort);
}

bool LineIndex::WaitBuild(int Timeout_ms) {
  if (S == nullptr) return true;
  IndexState& I = *S;
  const int64_t Deadline_us = platform::MonotonicNow_us() + int64_t{Timeout_ms} * 1000;
  platform::Held G(I.Guard);
  while (I.Running) {
    if (Timeout_ms < 0) {
      Wait(I.Changed, G);
    } else if (!WaitUntil(I.Changed, G, Deadline_us)) {
      return !I.Running;
    }
  }
  return true;
}

LineIndexProgress LineIndex::Progress() {
  LineIndexProgress Now;
  if (S == nullptr) return Now;
  IndexState& I = *S;
  platform::Held G(I.Guard);
  if (!I.Ready || I.Handle < 0) return Now;
  const Snapshot S = Take(I);
  Now.IndexedEnd = S.IndexedEnd;
  Now.TargetEnd = I.RunTarget;
  Now.Lines = static_cast<uint32_t>(S.Lines());
  Now.Done = !S.Running;
  Now.InputEnded = I.InputEnded;
  Now.Result = I.Result;
  return Now;
}

IndexResult LineIndex::LineStart(uint32_t Line, uint64_t& Offset, WaitMode Mode) {
  if (S == nullptr) return IndexResult::NotSetUp;
  IndexState& I = *S;
  if (!I.Ready || I.Handle < 0) return IndexResult::NotSetUp;
  const uint64_t Ends = Line > 0 ? Line - 1 : 0;
  const auto Reached = [&] { return I.Ends > Ends || (I.Ends == Ends && I.IndexedEnd > I.LastNext); };
  if (!Settle(I, Mode, Reached)) return IndexResult::NotYet;
  platform::Held Q(I.QueryGuard);
  Snapshot Now;
  if (!SettledSnapshot(I, Mode, Reached, Now)) return IndexResult::NotYet;
  if (Line == 0 || Line > Now.Lines()) return IndexResult::NoLine;
  return StartOf(I, Now, Line, Offset);
}

IndexResult LineIndex::LineOfOffset(uint64_t Offset, uint32_t& Line, WaitMode Mode) {
  if (S == nullptr) return IndexResult::NotSetUp;
  IndexState& I = *S;
  if (!I.Ready || I.Handle < 0) return IndexResult::NotSetUp;
  const auto Reached = [&] { return I.IndexedEnd > Offset; };
  if (!Settle(I, Mode, Reached)) return IndexResult::NotYet;
  platform::Held Q(I.QueryGuard);
  Snapshot Now;
  if (!SettledSnapshot(I, Mode, Reached, Now)) return IndexResult::NotYet;
  if (Offset < Now.ContentStart || Offset >= Now.IndexedEnd) return IndexResult::NoLine;
  const KeptStart Kept = NearestKept(I, Now, Offset, true);
  uint64_t Ends = 0;
  IndexResult Result = CountEnds(I, I.QueryBuffer, QueryBytes, Kept.Offset, Offset, Ends);
  if (Result != IndexResult::Ok) return Result;
  // The CR of a CR LF pair just before Offset was counted, but its line goes on through the LF.
  uint8_t Pair[2];
  if (Offset > Kept.Offset) {
    if (QueryRead(I, Pair, 2, Offset - 1) < 2) return IndexResult::ReadError;
    if (Pair[0] == CarriageReturn && Pair[1] == LineFeed) --Ends;
  }
  Line = static_cast<uint32_t>(Kept.EndsBefore + Ends + 1);
  return IndexResult::Ok;
}

IndexResult LineIndex::ReadLineBytes(uint32_t Line, uint64_t From, uint8_t* Out, size_t Max, size_t& Count,
                                     WaitMode Mode) {
  Count = 0;
  if (S == nullptr) return IndexResult::NotSetUp;
  IndexState& I = *S;
  if (!I.Ready || I.Handle < 0) return IndexResult::NotSetUp;
  const uint64_t Ends = Line > 0 ? Line - 1 : 0;
  const uint64_t Reach = From + Max < From ? ~uint64_t{0} : From + Max;
  const auto Reached = [&] {
    return I.Ends >= Line ||
           (I.Ends == Ends && I.IndexedEnd > I.LastNext && I.IndexedEnd - I.LastNext >= Reach);
  };
  if (!Settle(I, Mode, Reached)) return IndexResult::NotYet;
  platform::Held Q(I.QueryGuard);
  Snapshot Now;
  if (!SettledSnapshot(I, Mode, Reached, Now)) return IndexResult::NotYet;
  if (Line == 0 || Line > Now.Lines()) return IndexResult::NoLine;
  uint64_t Start = 0, Length = 0;
  const IndexResult Result = ExtentOf(I, Now, Line, Start, Length);
  if (Result != IndexResult::Ok) return Result;
  if (From >= Length) return IndexResult::Ok;
  const size_t Want = static_cast<size_t>(Length - From < Max ? Length - From : Max);
  const int64_t Got = QueryRead(I, Out, Want, Start + From);
  if (Got < 0) return IndexResult::ReadError;
  Count = static_cast<size_t>(Got);
  return Count == Want ? IndexResult::Ok : IndexResult::Truncated;
}

}  // namespace lines
