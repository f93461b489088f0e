#include "lines/filefind.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lines/colourcodes.h"
#include "lines/pattern.h"
#include "platform/charset/cp437.h"
#include "platform/charset/textrules.h"
#include "platform/os/linerules.h"
#include "platform/os/thread.h"

// How a search runs. The range of the file it looks through is cut into segments, each a run of
// lines in one direction (forward: the lines after the start line, then the first line up to the
// start line; backward: the lines before the start line, those after it, then the start line
// itself). A segment is cut into blocks, and a block owns the lines that start in it: its thread
// reads on past the block's end for the last of them, and skips the bytes before the first line
// start, which belong to the block before. The threads take blocks in the segment's order, and
// their results are put together in that order through a small ring, so that the earliest block's
// match wins whichever thread is through first. The lines after the start line are gone through in
// file order even backward, where the last match among them wins.

namespace lines {
namespace {

using platform::CarriageReturn;
using platform::FirstHighByte;
using platform::HorizontalTab;
using platform::IsLineEnd;
using platform::LineFeed;
using platform::TabStopColumns;
// Bytes read past the stretch of a window that is scanned, so that the wide loads and the quick
// comparison never need the next read. Past the data, they are carriage returns: a line end, which
// no match runs into.
constexpr size_t Tail = 64;
// A line that does not lie in the window is read this much at a time to be decoded.
constexpr size_t RawBytes = 64 * 1024;
// The most characters a raw byte gives (a tab), so the decoded buffer holds a raw read's worth.
constexpr size_t CharBytes = RawBytes * TabStopColumns + 2 * MaxFindLength;
// Between looks at the stop and progress reports.
constexpr size_t ScanPiece = 256 * 1024;
// The characters a piece of a long line keeps of the piece before it, for a regular expression: a
// match longer than this that a piece's end cuts may be missed or found shorter.
constexpr size_t RegexOverlap = 4096;
// The shortest stretch of plain bytes beyond the text's length that find passes by undecoded.
constexpr size_t PassByBytes = 32;
// How far before a match in a stretch passed by its row's reading may start: the view shows a
// match from a column a little to its left.
constexpr uint64_t NearBytes = 4096;
// Blocks handed out ahead of the one whose result is put in next.
constexpr int RingSlots = 2 * MaxFileFindThreads;

// The folded text, and the bytes that may start a match of it.
struct Needle {
  uint8_t Folded[MaxFindLength];
  int Count = 0;
  bool Utf8 = true;
  uint8_t FirstA = 0, FirstB = 0;    // the ASCII bytes that fold to the first character
  uint8_t SecondA = 0, SecondB = 0;  // the same for the second
  uint8_t ThirdA = 0, ThirdB = 0;    // and the third
  bool AsciiFirst = false;           // an ASCII byte may give the first character
  bool AsciiSecond = false, AsciiThird = false;
  bool SpaceFirst = false;  // a tab's spaces may start a match
  bool HighFirst = false;   // a byte at or above 80h may start one
  // The colour codes are read out: a match may run across one, so a line with an ESC is decoded.
  bool Colours = false;
};

// The one or two ASCII bytes that fold to Folded (the same byte twice when only one does, a
// carriage return, which never starts a match, when none does).
bool AsciiFor(uint8_t Folded, uint8_t& A, uint8_t& B) {
  A = B = CarriageReturn;
  bool Any = false;
  for (int C = 0; C < FirstHighByte; ++C) {
    if (C == HorizontalTab || platform::UpCaseBytes()[C] != Folded) continue;
    if (!Any) {
      A = B = static_cast<uint8_t>(C);
      Any = true;
    } else {
      B = static_cast<uint8_t>(C);
    }
  }
  return Any;
}

Needle MakeNeedle(const FindText& Text, TextEncoding Encoding, bool Colours) {
  Needle N;
  N.Count = Text.Length;
  N.Utf8 = Encoding == TextEncoding::Utf8;
  N.Colours = Colours;
  for (int I = 0; I < Text.Length; ++I) N.Folded[I] = platform::UpCaseBytes()[Text.Chars[I]];
  // Under UTF-8 an ASCII letter with a combining mark after it may give a letter of the set that
  // no ASCII byte folds to (e and U+0301, é, folds to É).
  const auto AsciiOrBaseFor = [&](uint8_t Folded, uint8_t& A, uint8_t& B) {
    if (AsciiFor(Folded, A, B)) return true;
    const uint8_t Base = N.Utf8 ? platform::Cp437BaseLetter(Folded) : 0;
    if (Base == 0) return false;
    A = static_cast<uint8_t>(Base | 0x20);
    B = static_cast<uint8_t>(Base & ~0x20);
    return true;
  };
  N.AsciiFirst = AsciiOrBaseFor(N.Folded[0], N.FirstA, N.FirstB);
  if (N.Count > 1) N.AsciiSecond = AsciiOrBaseFor(N.Folded[1], N.SecondA, N.SecondB);
  if (N.Count > 2) N.AsciiThird = AsciiOrBaseFor(N.Folded[2], N.ThirdA, N.ThirdB);
  N.SpaceFirst = N.Folded[0] == ' ';
  // Under UTF-8 a sequence stands for any character but printable ASCII, and a byte that starts
  // none for itself; under CP437 a high byte is its own character.
  for (int C = 1; C < 256; ++C) {
    const bool Reachable = C >= FirstHighByte || (N.Utf8 && (C < 0x20 || C == 0x7F));
    if (Reachable && platform::UpCaseBytes()[C] == N.Folded[0]) N.HighFirst = true;
  }
  return N;
}

enum class Quick : uint8_t { Reject, Match, Unsure };

// Counts the line ends in P[0, Count), a CR LF pair once; PrevCr says whether the byte before P was
// a carriage return and is left saying it of P's last byte. After becomes the place just past the
// last end, when there is one.
size_t CountLineEnds(const uint8_t* P, size_t Count, bool& PrevCr, size_t& After) {
  size_t Ends = 0;
  size_t At = 0;
  for (; At + platform::NarrowStep <= Count; At += platform::NarrowStep) {
    const uint32_t Cr = platform::EqualBits<platform::NarrowStep>(P + At, CarriageReturn);
    const uint32_t Lf = platform::EqualBits<platform::NarrowStep>(P + At, LineFeed);
    const uint32_t Any = Cr | Lf;
    if (Any == 0) {
      PrevCr = false;
      continue;
    }
    const uint32_t CrBefore = (Cr << 1) | (PrevCr ? 1u : 0u);
    Ends += static_cast<size_t>(__builtin_popcount(Cr) + __builtin_popcount(Lf & ~CrBefore));
    After = At + 32 - static_cast<size_t>(__builtin_clz(Any));
    PrevCr = (Cr >> (platform::NarrowStep - 1)) != 0;
  }
  for (; At < Count; ++At) {
    const uint8_t C = P[At];
    if (C == CarriageReturn || (C == LineFeed && !PrevCr)) ++Ends;
    if (IsLineEnd(C)) After = At + 1;
    PrevCr = C == CarriageReturn;
  }
  return Ends;
}

// Whether a match starts at the character of P[0], an ASCII byte that is not a tab, decided on the
// raw bytes while they are ASCII (each its own character); Unsure once a tab or (under UTF-8) a high
// byte is in the way, which only the decoded line can tell.
Quick QuickCheck(const uint8_t* P, const Needle& N) {
  const uint8_t* Upper = platform::UpCaseBytes();
  for (int I = 0; I < N.Count; ++I) {
    const uint8_t C = P[I];
    if (IsLineEnd(C)) return Quick::Reject;
    if (C == HorizontalTab || (N.Utf8 && C >= FirstHighByte)) return Quick::Unsure;
    // A combining mark after it may join it into another letter.
    if (N.Utf8 && P[I + 1] >= FirstHighByte) return Quick::Unsure;
    if (Upper[C] != N.Folded[I]) return Quick::Reject;
  }
  return Quick::Match;
}

// Of the places Mask marks from At on, the first that the caller must look at: a place whose raw
// bytes do not settle it, or a match; Hit is To when that lies at or past To. False when
// the raw bytes rule every marked place out.
inline bool FirstToLookAt(const uint8_t* P, size_t At, uint32_t Mask, size_t To, const Needle& N,
                          size_t& Hit) {
  while (Mask != 0) {
    const size_t Place = At + static_cast<size_t>(__builtin_ctz(Mask));
    Mask &= Mask - 1;
    if (Place >= To) {
      Hit = To;
      return true;
    }
    const uint8_t C = P[Place];
    if (C != HorizontalTab && (C < FirstHighByte || !N.Utf8) && QuickCheck(P + Place, N) == Quick::Reject)
      continue;
    Hit = Place;
    return true;
  }
  return false;
}

// The scan: the first place in P[From, To) that FirstToLookAt keeps, or To. A place is marked when
// its byte is a tab when the text starts with a space, a high byte when one may give the first
// character, or an ASCII byte that folds to the first character, followed by
// a byte that may give the second (a tab or a high byte, whose characters only the decoded line tells; or an
// ASCII byte that folds to it, followed in turn by one that may give the third). Reads up to 34 bytes past
// To. The body is always inlined into the entry point of its width (the wide one built for AVX2).
template <unsigned Width>
[[gnu::always_inline]] inline size_t NextCandidate(const uint8_t* P, size_t From, size_t To,
                                                   const Needle& N) {
  // All ones where a condition holds for the whole needle, so that a mask is kept or dropped
  // without a branch in the loop.
  const auto All = [](bool On) { return On ? ~uint32_t{0} : uint32_t{0}; };
  const uint8_t FirstA = N.FirstA, FirstB = N.FirstB, SecondA = N.SecondA, SecondB = N.SecondB,
                ThirdA = N.ThirdA, ThirdB = N.ThirdB;
  const uint32_t AsciiFirst = All(N.AsciiFirst), AsciiSecond = All(N.AsciiSecond),
                 AsciiThird = All(N.AsciiThird);
  const uint32_t AnySecond = All(N.Count < 2), AnyThird = All(N.Count < 3);
  const uint32_t SpaceFirst = All(N.SpaceFirst), HighFirst = All(N.HighFirst);
  for (size_t At = From; At < To; At += Width) {
    const uint8_t* Step = P + At;
    // The bytes that are A or B, where On; the tabs and high bytes, which only decoding settles.
    const uint32_t Third = platform::TabOrHighBits<Width>(Step + 2) |
                           (platform::EqualBits<Width>(Step + 2, ThirdA, ThirdB) & AsciiThird) | AnyThird;
    const uint32_t Second = platform::TabOrHighBits<Width>(Step + 1) |
                            (platform::EqualBits<Width>(Step + 1, SecondA, SecondB) & AsciiSecond & Third) |
                            AnySecond;
    const uint32_t Special = (platform::EqualBits<Width>(Step, HorizontalTab) & SpaceFirst) |
                             (platform::HighBits<Width>(Step) & HighFirst);
    const uint32_t First = platform::EqualBits<Width>(Step, FirstA, FirstB) & AsciiFirst;
    const uint32_t Mask = (First & Second) | Special;
    size_t Hit;
    if (Mask != 0 && FirstToLookAt(P, At, Mask, To, N, Hit)) return Hit;
  }
  return To;
}

#if defined(QUILBY_WIDE_STEPS)
[[gnu::target("avx2"), gnu::flatten]] size_t NextCandidateWide(const uint8_t* P, size_t From, size_t To,
                                                               const Needle& N) {
  return NextCandidate<platform::WideStep>(P, From, To, N);
}
#endif

size_t NextCandidateNarrow(const uint8_t* P, size_t From, size_t To, const Needle& N) {
  return NextCandidate<platform::NarrowStep>(P, From, To, N);
}

// The character at P[I] of Count bytes, I passed over it, as a PC character: a byte as it is, or
// under UTF-8 the character a sequence (and a combining mark after it) makes. False, with nothing
// passed, when the sequence may run past the bytes at hand and more are to come (not Last).
bool TakeCharacter(const uint8_t* P, size_t& I, size_t Count, bool Last, bool Utf8, uint8_t& Char) {
  if (!Utf8) {
    Char = P[I++];
    return true;
  }
  if (!Last && Count - I < MaxUtf8CharacterBytes) return false;
  size_t Used;
  Char = Utf8Character(P + I, P + Count, Used);
  I += Used;
  return true;
}

// The bytes at the start of P[0, Count) that are each their own character, shown as they are: no
// tab, no line end, under UTF-8 nothing at or above 80h, and with the colour codes read no ESC.
size_t PlainStretch(const uint8_t* P, size_t Count, bool Utf8, bool Colours) {
  size_t At = 0;
  for (; At + platform::NarrowStep <= Count; At += platform::NarrowStep) {
    uint32_t Stops =
        platform::EqualBits<platform::NarrowStep>(P + At, HorizontalTab, CarriageReturn, LineFeed);
    if (Utf8) Stops |= platform::HighBits<platform::NarrowStep>(P + At);
    if (Colours) Stops |= platform::EqualBits<platform::NarrowStep>(P + At, Escape, Escape, Escape);
    if (Stops != 0) return At + static_cast<size_t>(__builtin_ctz(Stops));
  }
  for (; At < Count; ++At) {
    const uint8_t C = P[At];
    if (C == HorizontalTab || IsLineEnd(C) || (Utf8 && C >= FirstHighByte) || (Colours && C == Escape))
      return At;
  }
  return Count;
}

// The bytes at the start of P[0, Count) that are ASCII but CR: lines a regular expression sees as
// they are, with LF alone at their ends.
size_t AsciiWithoutCr(const uint8_t* P, size_t Count) {
  size_t At = 0;
  for (; At + platform::NarrowStep <= Count; At += platform::NarrowStep) {
    const uint32_t Stops = platform::EqualBits<platform::NarrowStep>(P + At, CarriageReturn) |
                           platform::HighBits<platform::NarrowStep>(P + At);
    if (Stops != 0) return At + static_cast<size_t>(__builtin_ctz(Stops));
  }
  while (At < Count && P[At] < FirstHighByte && P[At] != CarriageReturn) ++At;
  return At;
}

// The first line end in P[0, Count), or Count.
size_t FindLineEndByte(const uint8_t* P, size_t Count) {
  size_t At = 0;
  for (; At + platform::NarrowStep <= Count; At += platform::NarrowStep) {
    const uint32_t Ends = platform::EqualBits<platform::NarrowStep>(P + At, CarriageReturn, LineFeed);
    if (Ends != 0) return At + static_cast<size_t>(__builtin_ctz(Ends));
  }
  for (; At < Count; ++At) {
    if (IsLineEnd(P[At])) return At;
  }
  return Count;
}

enum class SegmentOrder : uint8_t {
  FirstMatch,  // blocks in file order, the first match wins
  LastMatch,   // blocks in file order, the last match wins
  Descending,  // blocks from the last down, the last match in the first block that has one wins
};

// What one block gave.
struct BlockResult {
  bool Done = false;
  bool Failed = false;   // a read failed
  bool Stopped = false;  // the stop was asked for, or the segment was over before the block was
  bool Found = false;
  int64_t LineStart = 0;
  int64_t Column = 0;
  // Marking: the block's lines, whose bits are in its ring slot's marks, and where they leave off.
  uint32_t Lines = 0;
  MarkPlace Next;
  int64_t NearColumn = 0, NearByte = 0;  // FileFindMatch's: set by MatchText with each match
};

struct Worker {
  FinderState* Finder = nullptr;
  platform::Thread Thread;
  uint8_t* Window = nullptr;          // WindowBytes + Tail, with a byte before the block
  uint8_t* Raw = nullptr;             // RawBytes + Tail
  uint8_t* Chars = nullptr;           // CharBytes
  PatternScratch* Scratch = nullptr;  // a regular expression's room
  int64_t WindowAt = 0;               // the file offset of Window[0]
  size_t WindowLength = 0;            // bytes of file data in it
  int64_t CarriedStart = 0;           // the start of the line that holds WindowAt + 1
};

// The search that runs: set by the caller under the lock before it wakes the threads.
struct SearchState {
  int Handle = -1;
  int64_t DataEnd = 0;
  int64_t BodyStart = 0;  // the first line's start: after a skipped mark
  Needle Text;
  Pattern Regex;  // set when the text is a regular expression: the needle is then unused
  bool IsRegex = false;
  const std::atomic<bool>* Stop = nullptr;
  // The segment.
  int64_t SegmentBegin = 0, SegmentEnd = 0;
  SegmentOrder Order = SegmentOrder::FirstMatch;
  int64_t BlockCount = 0;
  int64_t NextBlock = 0;  // the next block to hand out, in the segment's order
  int64_t Committed = 0;  // blocks put together so far
  int Busy = 0;
  bool Over = true;
  bool Quit = false;
  BlockResult Ring[RingSlots];
  BlockResult Outcome;  // the segment's result so far
  // Marking every matching line: each block's lines go to Marks in block order, numbered on from
  // NextLine.
  bool Marking = false;
  LineMarks Marks;
  uint64_t NextLine = 0;
};

}  // namespace

// The finder's threads, buffers and the search that runs, of one FileFind.
struct FinderState {
  platform::Lock SearchLock;
  platform::Condition WorkChanged;  // a new segment, a free ring slot, the segment over, the end
  platform::Condition WorkDone;     // the segment over and every thread idle
  SearchState State;                // under SearchLock
  Worker Workers[MaxFileFindThreads];
  int WorkerCount = 0;
  // Fixed at set-up.
  size_t WindowBytes = FileFindBlockBytes;
  size_t BlockBytes = FileFindBlockBytes;
  size_t MarkWords = 0;  // a bit for every line that can start in a block
  // Marking: each ring slot's bits for its block, and how many words of them may be set. A slot's
  // are the worker's whose block it holds until the block is put in, then the lock holder's.
  uint64_t* SlotMarks[RingSlots] = {};
  size_t SlotDirty[RingSlots] = {};
  bool UseWide = false;
  bool ForceNarrow = false;
  std::atomic<int64_t> Progress{0};
  std::atomic<bool> SegmentOver{false};

  bool Cancelled() const {
    return SegmentOver.load(std::memory_order_relaxed) ||
           (State.Stop != nullptr && State.Stop->load(std::memory_order_relaxed));
  }
};

namespace {

// Reads [At, At + Count) into To; the bytes read (fewer only at the file's physical end), or -1.
int64_t ReadAt(int Handle, uint8_t* To, size_t Count, int64_t At) {
  size_t Done = 0;
  while (Done < Count) {
    const ssize_t Got = pread(Handle, To + Done, Count - Done, At + static_cast<int64_t>(Done));
    if (Got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (Got == 0) break;
    Done += static_cast<size_t>(Got);
  }
  return static_cast<int64_t>(Done);
}

// One block's work: the window, the lines and the decoding of the few that need it.
struct BlockScan {
  FinderState& F;
  Worker& W;
  const SearchState& S;
  BlockResult Result;
  // Marking: the block's lines counted so far (the line that starts at CountedTo is line Lines of
  // the block, from 0), where the last line end counted leaves off, and where the block's lines
  // go on after it.
  uint32_t Lines = 0;
  int64_t CountedTo = 0;
  int64_t LastStart = 0;
  bool PrevCr = false;
  MarkPlace Next;
  uint64_t* Marks = nullptr;  // the block's bits: its ring slot's

  int64_t WindowEnd() const { return W.WindowAt + static_cast<int64_t>(W.WindowLength); }

  // Loads the window from At (0 <= At < DataEnd). The data is cut short at the physical end, where
  // the known range of the file ends.
  bool Load(int64_t At) {
    const int64_t Want = S.DataEnd - At < static_cast<int64_t>(F.WindowBytes)
                             ? S.DataEnd - At
                             : static_cast<int64_t>(F.WindowBytes);
    const int64_t Got = ReadAt(S.Handle, W.Window, static_cast<size_t>(Want), At);
    if (Got < 0) {
      Result.Failed = true;
      return false;
    }
    W.WindowAt = At;
    W.WindowLength = static_cast<size_t>(Got);
    std::memset(W.Window + Got, CarriageReturn, Tail);
    F.Progress.fetch_add(Got, std::memory_order_relaxed);
    return true;
  }

  // The data really ends where the window's data ends: at the end of the range looked through,
  // or at the file's physical end when it is shorter.
  bool WindowReachesEnd() const { return WindowEnd() >= S.DataEnd || W.WindowLength < F.WindowBytes; }

  // The end of the stretch of the window that is scanned: the lookahead past it is file data.
  int64_t SafeEnd() const {
    return WindowReachesEnd() ? WindowEnd() : WindowEnd() - static_cast<int64_t>(Tail);
  }

  // The bytes from At on (At < Limit, Limit at most the data's end) in P[0, Count): the window's
  // rest where it holds At and Fresh is not asked for, else one read of up to RawBytes short of
  // Limit. Last when no bytes come after them: the data ends in them, or the read reached Limit.
  bool BytesFrom(int64_t At, int64_t Limit, bool Fresh, const uint8_t*& P, size_t& Count, bool& Last) {
    if (!Fresh && At >= W.WindowAt && At < WindowEnd()) {
      P = W.Window + (At - W.WindowAt);
      Count = static_cast<size_t>(WindowEnd() - At);
      Last = WindowReachesEnd();
      return true;
    }
    const int64_t Want = Limit - At < static_cast<int64_t>(RawBytes) ? Limit - At : RawBytes;
    const int64_t Got = ReadAt(S.Handle, W.Raw, static_cast<size_t>(Want), At);
    if (Got < 0) {
      Result.Failed = true;
      return false;
    }
    P = W.Raw;
    Count = static_cast<size_t>(Got);
    Last = Got < Want || At + Got >= Limit;
    F.Progress.fetch_add(Got, std::memory_order_relaxed);
    return true;
  }

  // The first line end in [At, Limit), with the byte there; Limit (or the data's end) and
  // 0 when there is none. Lines that reach past the window are read on through Raw.
  bool FindEnd(int64_t At, int64_t Limit, int64_t& Pos, uint8_t& Byte) {
    if (Limit > S.DataEnd) Limit = S.DataEnd;
    while (At < Limit) {
      const uint8_t* P;
      size_t Count;
      bool Last;
      if (!BytesFrom(At, Limit, false, P, Count, Last)) return false;
      if (Count > static_cast<size_t>(Limit - At)) Count = static_cast<size_t>(Limit - At);
      const size_t Hit = FindLineEndByte(P, Count);
      if (Hit < Count) {
        Pos = At + static_cast<int64_t>(Hit);
        Byte = P[Hit];
        return true;
      }
      At += static_cast<int64_t>(Count);
      if (Last || Count == 0) break;
      if (F.Cancelled()) {
        Result.Stopped = true;
        return false;
      }
    }
    Pos = At < Limit ? At : Limit;
    Byte = 0;
    return true;
  }

  // The byte at At (At < DataEnd), from the window or read.
  bool ByteAt(int64_t At, uint8_t& Byte) {
    if (At >= W.WindowAt && At < WindowEnd()) {
      Byte = W.Window[At - W.WindowAt];
      return true;
    }
    const int64_t Got = ReadAt(S.Handle, &Byte, 1, At);
    if (Got < 0) Result.Failed = true;
    if (Got <= 0) Byte = 0;
    return Got >= 0;
  }

  // Where the line after the line end at Pos (of Byte) starts.
  bool AfterLineEnd(int64_t Pos, uint8_t Byte, int64_t& Next) {
    Next = Pos + 1;
    if (Byte == CarriageReturn && Next < S.DataEnd) {
      uint8_t After;
      if (!ByteAt(Next, After)) return false;
      if (After == LineFeed) ++Next;
    }
    return true;
  }

  // The first line start in [At, Limit), or Limit when there is none (the data's end when that
  // comes first).
  bool LineStartFrom(int64_t At, int64_t Limit, int64_t& Start) {
    if (At <= S.BodyStart) {
      Start = S.BodyStart;
      return true;
    }
    if (At >= S.DataEnd) {
      Start = S.DataEnd;
      return true;
    }
    uint8_t Before, Here;
    if (!ByteAt(At - 1, Before) || !ByteAt(At, Here)) return false;
    if (Before == LineFeed || (Before == CarriageReturn && Here != LineFeed)) {
      Start = At;
      return true;
    }
    int64_t Pos;
    uint8_t Byte;
    if (!FindEnd(At, Limit, Pos, Byte)) return false;
    if (Byte == 0) {
      Start = Pos;
      return true;
    }
    if (!AfterLineEnd(Pos, Byte, Start)) return false;
    if (Start > S.DataEnd) Start = S.DataEnd;
    return true;
  }

  // Where the last line a block owns ends, once its scan has reached the block's end: the first
  // line start in [From, To] where the window shows one (Known), From at the block's end or past
  // it with no line start between them.
  bool OwnedIn(int64_t From, int64_t To, bool& Known, int64_t& Owned) {
    int64_t Start;
    if (!LineStartFrom(From, To, Start)) return false;
    // A start at To is one only when a line ends just before it.
    Known = Start < To || IsLineEnd(W.Window[To - 1 - W.WindowAt]);
    if (Known) Owned = Start;
    return true;
  }

  // Whether the scan, at To, the end of the window's scanned stretch, is inside a line of plain
  // bytes (PlainStretch's) that started at least RawBytes before, at Start. MatchLine reads such a
  // line on to its end once, passing its plain stretches by with the same scan; the block loop
  // would go on a window at a time, and a match far in would have the line read again from its
  // start for the match's column.
  bool LongPlainLine(int64_t To, int64_t Floor, int64_t& Start) const {
    if (S.IsRegex || To < SafeEnd() || WindowReachesEnd()) return false;
    Start = LineStartOf(To, Floor);
    if (To - Start < static_cast<int64_t>(RawBytes)) return false;
    const int64_t Low = Start > W.WindowAt ? Start : W.WindowAt;
    const size_t Count = static_cast<size_t>(To - Low);
    return PlainStretch(W.Window + (Low - W.WindowAt), Count, S.Text.Utf8, S.Text.Colours) == Count;
  }

  // The start of the line that holds At, At in the window or at Floor (a line start at or before
  // At with no line start between them but those the window shows).
  int64_t LineStartOf(int64_t At, int64_t Floor) const {
    if (At <= Floor) return Floor;
    const int64_t Low = Floor > W.WindowAt ? Floor : W.WindowAt;
    const uint8_t* Base = W.Window + (Low - W.WindowAt);
    const size_t Count = static_cast<size_t>(At - Low);
    const void* Cr = memrchr(Base, CarriageReturn, Count);
    const void* Lf = memrchr(Base, LineFeed, Count);
    const uint8_t* Last = static_cast<const uint8_t*>(Cr > Lf ? Cr : Lf);
    if (Last != nullptr) return W.WindowAt + (Last - W.Window) + 1;
    return W.CarriedStart > Floor ? W.CarriedStart : Floor;
  }

  // Whether a colour code starts at P[I], which it passes over; a code that may run past the bytes
  // at hand sets ForceRead instead, unless the data ends there.
  static bool ColourCodeAt(const uint8_t* P, size_t& I, size_t Count, bool Last, bool& ForceRead) {
    ColourState Ignored;
    bool Unfinished;
    const size_t Code = ReadColourCode(P + I, P + Count, Ignored, Unfinished);
    I += Code;
    ForceRead = Code == 0 && Unfinished && !Last;
    return Code > 0 || ForceRead;
  }

  // Decodes the line that starts at Start and looks for the text or the regular expression in
  // its characters. Found gives the first match's column; Next the next line's start (or the
  // data's end). With StopAtMatch it gives up Next once found.
  bool MatchLine(int64_t Start, bool StopAtMatch, bool& Found, int64_t& Column, int64_t& Next) {
    if (S.IsRegex) return MatchRegexLine(Start, StopAtMatch, Found, Column, Next);
    return MatchText(Start, StopAtMatch, Found, Column, Next);
  }

  // For MatchText: the Plain bytes at P (no tab, no line end, nothing under UTF-8 at or above
  // 80h) are their own characters, so the scan finds where a match may start in them as in the
  // block, and the rest are counted and passed by: a long line of text is not decoded whole. A
  // match that starts in the Have characters kept from before (folded in W.Chars) comes first.
  // Unless found, the last characters are kept for a match that goes on after them.
  void PassBy(const uint8_t* P, size_t Plain, size_t& Have, uint64_t& Shown, bool& Found, int64_t& Column) {
    const Needle& N = S.Text;
    const uint8_t* Upper = platform::UpCaseBytes();
    const size_t Length = static_cast<size_t>(N.Count);
    for (size_t From = 0; From < Have && !Found; ++From) {
      const size_t Kept = Have - From;
      if (std::memcmp(W.Chars + From, N.Folded, Kept) != 0) continue;
      size_t Same = Kept;
      while (Same < Length && Upper[P[Same - Kept]] == N.Folded[Same]) ++Same;
      if (Same == Length) {
        Found = true;
        Column = static_cast<int64_t>(Shown - Have + From + 1);
      }
    }
    if (!Found) {
#if defined(QUILBY_WIDE_STEPS)
      const auto Next = F.UseWide ? NextCandidateWide : NextCandidateNarrow;
#else
      const auto Next = NextCandidateNarrow;
#endif
      // The scan reads past To, within the tail every buffer has after its data.
      const size_t To = Plain - Length + 1;
      const size_t Hit = Next(P, 0, To, N);
      if (Hit < To) {
        Found = true;
        Column = static_cast<int64_t>(Shown + Hit + 1);
      }
    }
    const size_t Keep = Found ? 0 : Length - 1;
    for (size_t K = 0; K < Keep; ++K) W.Chars[K] = Upper[P[Plain - Keep + K]];
    Have = Keep;
    Shown += Plain;
  }

  // MatchLine for a plain text: the characters the line shows, tabs as spaces, each folded.
  bool MatchText(int64_t Start, bool StopAtMatch, bool& Found, int64_t& Column, int64_t& Next) {
    const Needle& N = S.Text;
    const uint8_t* Upper = platform::UpCaseBytes();
    Found = false;
    int64_t At = Start;
    uint64_t Shown = 0;      // the characters the line has shown so far
    size_t Have = 0;         // characters in Chars, the first of them the character Shown - Have
    bool ForceRead = false;  // the window's rest is too short for the sequence at At
    // The bytes at hand start at a character: at byte PieceAt, after PieceShown characters; those
    // before them at PriorAt, after PriorShown.
    int64_t PieceAt = Start, PriorAt = Start;
    uint64_t PieceShown = 0, PriorShown = 0;
    // The place a match's row may be read from (FileFindMatch's NearColumn): in a stretch passed
    // by, where every byte is a column, NearBytes before the match; else the start of the bytes at
    // hand or of those before them, whichever is at or before the match.
    const auto NoteNear = [&](bool PassedBy) {
      const uint64_t Before = static_cast<uint64_t>(Column - 1);  // the characters before the match
      uint64_t NearShown = 0;
      int64_t NearAt = 0;
      if (PassedBy && Before >= PieceShown) {
        const uint64_t Back = Before - PieceShown < NearBytes ? Before - PieceShown : NearBytes;
        NearShown = Before - Back;
        NearAt = PieceAt + static_cast<int64_t>(NearShown - PieceShown);
      } else if (Before >= PieceShown) {
        NearShown = PieceShown;
        NearAt = PieceAt;
      } else if (Before >= PriorShown) {
        NearShown = PriorShown;
        NearAt = PriorAt;
      } else {
        Result.NearColumn = Result.NearByte = 0;
        return;
      }
      Result.NearColumn = static_cast<int64_t>(NearShown + 1);
      Result.NearByte = NearAt;
    };
    for (;;) {
      const uint8_t* P;
      size_t Count;
      bool Last;
      // The window never reaches past the data's end.
      if (At >= S.DataEnd) {
        Next = S.DataEnd;
        return true;
      }
      if (At != PieceAt) {
        PriorAt = PieceAt;
        PriorShown = PieceShown;
        PieceAt = At;
        PieceShown = Shown;
      }
      if (!BytesFrom(At, S.DataEnd, ForceRead, P, Count, Last)) return false;
      ForceRead = false;
      // A long stretch of bytes that are their own characters needs no decoding.
      // Under UTF-8 the stretch's last byte is left to the decoding: a combining mark after it
      // would make one character of the two.
      size_t Plain = PlainStretch(P, Count, N.Utf8, N.Colours);
      if (N.Utf8 && Plain > 0) --Plain;
      if (Plain >= static_cast<size_t>(N.Count) + PassByBytes) {
        const bool FoundBefore = Found;
        PassBy(P, Plain, Have, Shown, Found, Column);
        if (Found && !FoundBefore) NoteNear(true);
        if (Found && StopAtMatch) return true;
        At += static_cast<int64_t>(Plain);
        if (F.Cancelled()) {
          Result.Stopped = true;
          return false;
        }
        continue;
      }
      // Decode as much as the characters' room takes; a sequence that may run past the bytes at
      // hand waits for the next read, unless the data ends there.
      size_t I = 0;
      bool Ended = false;
      const size_t Room = CharBytes - TabStopColumns;
      while (I < Count && Have < Room) {
        const uint8_t C = P[I];
        if (IsLineEnd(C)) {
          Ended = true;
          break;
        }
        if (C == HorizontalTab) {
          const size_t Spaces = platform::NextTabStop(Shown) - Shown;
          std::memset(W.Chars + Have, ' ', Spaces);
          Have += Spaces;
          Shown += Spaces;
          ++I;
        } else if (C == Escape && N.Colours && ColourCodeAt(P, I, Count, Last, ForceRead)) {
          if (ForceRead) break;
        } else {
          uint8_t Char;
          if (!TakeCharacter(P, I, Count, Last, N.Utf8, Char)) {
            ForceRead = true;
            break;
          }
          W.Chars[Have++] = Upper[Char];
          ++Shown;
        }
      }
      At += static_cast<int64_t>(I);
      if (!Found) {
        const uint8_t First = N.Folded[0];
        for (size_t Place = 0; Place + N.Count <= Have; ++Place) {
          if (W.Chars[Place] != First) continue;
          if (std::memcmp(W.Chars + Place + 1, N.Folded + 1, N.Count - 1) != 0) continue;
          Found = true;
          Column = static_cast<int64_t>(Shown - Have + Place + 1);
          NoteNear(false);
          break;
        }
        if (Found && StopAtMatch) return true;
      }
      // The last characters may begin a match that the next ones finish.
      const size_t Keep = Have < static_cast<size_t>(N.Count - 1) ? Have : N.Count - 1;
      std::memmove(W.Chars, W.Chars + Have - Keep, Keep);
      Have = Keep;
      if (Ended) {
        const uint8_t Byte = P[I];
        if (!AfterLineEnd(At, Byte, Next)) return false;
        if (Next > S.DataEnd) Next = S.DataEnd;
        return true;
      }
      if (!ForceRead && I == Count && Last) {
        Next = At;
        return true;
      }
      if (F.Cancelled()) {
        Result.Stopped = true;
        return false;
      }
    }
  }

  // Where the last look for an ESC went: none in [From, At), and one at At when Found.
  struct EscapeLook {
    int64_t From = -1, At = -1;
    bool Found = false;
  };
  // With the colour codes read, the first ESC in [Pos, To) of the window, or To: a line that holds
  // one is decoded, since a match may run across a code that the scan's raw bytes cannot tell. The
  // look is kept, so the bytes before each ESC are looked at once.
  int64_t FirstEscape(EscapeLook& Look, int64_t Pos, int64_t To) const {
    const bool Known = Look.From <= Pos && Pos <= Look.At && (Look.Found || Look.At >= To);
    if (!Known) {
      const void* Esc = std::memchr(W.Window + (Pos - W.WindowAt), Escape, static_cast<size_t>(To - Pos));
      Look.From = Pos;
      Look.Found = Esc != nullptr;
      Look.At = Look.Found ? W.WindowAt + (static_cast<const uint8_t*>(Esc) - W.Window) : To;
    }
    return Look.Found && Look.At < To ? Look.At : To;
  }

  // For a regular expression, the scan: From starts a line. The window's bytes from From up to
  // the first one that is not ASCII or is a CR are whole lines as the expression sees them (a tab
  // is its own character), so the whole lines among them are searched at once where they lie: the
  // first match's place, or else the start of the line after them, which MatchLine looks at
  // decoded (From itself when its line needs that). To when the lines end exactly at To.
  size_t NextRegexPlace(size_t From, size_t To) const {
    const uint8_t* P = W.Window;
    const size_t Plain = From + AsciiWithoutCr(P + From, To - From);
    const void* LastEnd = memrchr(P + From, LineFeed, Plain - From);
    if (LastEnd == nullptr) return From;
    const size_t Cut = static_cast<size_t>(static_cast<const uint8_t*>(LastEnd) - P) + 1;
    size_t At;
    if (S.Regex.FirstInAsciiBlock(P + From, Cut - From, At)) return From + At;
    return Cut;
  }

  // MatchLine for a regular expression: the line's characters decoded with each tab kept as a
  // tab, matched in pieces of MaxScratchCharacters (a later piece starts with the earlier one's
  // last RegexOverlap characters). Column counts the characters shown, tabs expanded.
  bool MatchRegexLine(int64_t Start, bool StopAtMatch, bool& Found, int64_t& Column, int64_t& Next) {
    const bool Utf8 = S.Text.Utf8;
    Found = false;
    int64_t At = Start;
    uint64_t Shown = 0;      // the column before W.Chars[0], tabs expanded
    size_t Have = 0;         // characters in Chars
    bool FirstPiece = true;  // Chars[0] is the line's first character
    bool ForceRead = false;
    // Looks through Chars[0, Have); at the line's end when Ended.
    const auto LookAt = [&](bool Ended) {
      MatchSpan Match;
      if (Found || !S.Regex.First(W.Chars, Have, *W.Scratch, Match, FirstPiece, Ended)) return;
      uint64_t Place = Shown;
      for (size_t I = 0; I < Match.First; ++I)
        Place = W.Chars[I] == HorizontalTab ? platform::NextTabStop(Place) : Place + 1;
      Found = true;
      Column = static_cast<int64_t>(Place + 1);
    };
    for (;;) {
      if (At >= S.DataEnd) {
        LookAt(true);
        Next = S.DataEnd;
        return true;
      }
      const uint8_t* P;
      size_t Count;
      bool Last;
      if (!BytesFrom(At, S.DataEnd, ForceRead, P, Count, Last)) return false;
      ForceRead = false;
      size_t I = 0;
      bool Ended = false;
      while (I < Count && Have < MaxScratchCharacters) {
        const uint8_t C = P[I];
        if (IsLineEnd(C)) {
          Ended = true;
          break;
        }
        if (C == Escape && S.Text.Colours && ColourCodeAt(P, I, Count, Last, ForceRead)) {
          if (ForceRead) break;
        } else {
          if (!TakeCharacter(P, I, Count, Last, Utf8, W.Chars[Have])) {
            ForceRead = true;
            break;
          }
          ++Have;
        }
      }
      At += static_cast<int64_t>(I);
      const bool LineOver = Ended || (!ForceRead && I == Count && Last);
      if (LineOver || Have == MaxScratchCharacters) LookAt(LineOver);
      if (Found && StopAtMatch) return true;
      if (Have == MaxScratchCharacters) {
        const size_t Dropped = Have - RegexOverlap;
        for (size_t D = 0; D < Dropped; ++D)
          Shown = W.Chars[D] == HorizontalTab ? platform::NextTabStop(Shown) : Shown + 1;
        std::memmove(W.Chars, W.Chars + Dropped, RegexOverlap);
        Have = RegexOverlap;
        FirstPiece = false;
      }
      if (Ended) {
        if (!AfterLineEnd(At, P[I], Next)) return false;
        if (Next > S.DataEnd) Next = S.DataEnd;
        return true;
      }
      if (LineOver) {
        Next = At;
        return true;
      }
      if (F.Cancelled()) {
        Result.Stopped = true;
        return false;
      }
    }
  }

  // Marking: counts the lines from CountedTo up to To.
  bool CountTo(int64_t To) {
    while (CountedTo < To) {
      const uint8_t* P;
      size_t Count;
      bool Last;
      if (!BytesFrom(CountedTo, To, false, P, Count, Last)) return false;
      if (Count > static_cast<size_t>(To - CountedTo)) Count = static_cast<size_t>(To - CountedTo);
      if (Count == 0) break;
      size_t After = 0;
      Lines += static_cast<uint32_t>(CountLineEnds(P, Count, PrevCr, After));
      if (After > 0) LastStart = CountedTo + static_cast<int64_t>(After);
      CountedTo += static_cast<int64_t>(Count);
      if (F.Cancelled()) {
        Result.Stopped = true;
        return false;
      }
    }
    return true;
  }

  // Marking: the block's lines are counted through Owned, where the next block's lines start; a
  // last line with no end yet counts too, and the next run goes on from its start.
  bool EndMarking(int64_t FirstLine, int64_t Owned) {
    if (!CountTo(Owned)) return false;
    const bool Open = LastStart < Owned;
    if (Open) ++Lines;
    Next.Line = static_cast<uint32_t>(Open ? FirstLine + Lines - 1 : FirstLine + Lines);
    Next.Offset = static_cast<uint64_t>(Open ? LastStart : Owned);
    return true;
  }

  // The lines that start in [Begin, End).
  void Run(int64_t Begin, int64_t End) {
    EscapeLook Escapes;
    const bool KeepLast = S.Order != SegmentOrder::FirstMatch;
    if (!Load(Begin > 0 ? Begin - 1 : 0)) return;
    int64_t Pos;
    // A block that lies inside one long line owns nothing: the search for its first line start
    // ends at its end.
    if (!LineStartFrom(Begin, End, Pos)) return;
    if (Pos >= End) return;
    // The last line the block owns ends where the next block's first line starts. That is looked
    // for once the scan reaches End, in the window it has (OwnedIn), or it is the end of the line
    // MatchLine went through: the start of a long line is not read through once for its end alone.
    int64_t Owned = S.DataEnd;
    bool OwnedKnown = End >= S.DataEnd;
    if (S.Marking && !OwnedKnown) {
      // Marking counts every line end of the block, so the block's end is read for in any case.
      if (!LineStartFrom(End, S.DataEnd, Owned)) return;
      OwnedKnown = true;
    }
    CountedTo = LastStart = Pos;
    W.CarriedStart = Pos;
    int64_t Floor = Pos;
#if defined(QUILBY_WIDE_STEPS)
    const auto Next = F.UseWide ? NextCandidateWide : NextCandidateNarrow;
#else
    const auto Next = NextCandidateNarrow;
#endif
    while (Pos < Owned && !(Pos == Floor && Pos >= End)) {
      if (Pos < W.WindowAt || Pos >= SafeEnd()) {
        W.CarriedStart = LineStartOf(Pos < WindowEnd() ? Pos : Floor, Floor);
        if (!Load(Pos > 0 ? Pos - 1 : 0)) return;
        if (SafeEnd() <= Pos) break;  // the file is shorter than the range asked for
      }
      if (F.Cancelled()) {
        Result.Stopped = true;
        return;
      }
      int64_t To = SafeEnd() < Owned ? SafeEnd() : Owned;
      if (To - Pos > static_cast<int64_t>(ScanPiece)) To = Pos + ScanPiece;
      if (!OwnedKnown && To > End) {
        if (!OwnedIn(Pos > End ? Pos : End, To, OwnedKnown, Owned)) return;
        if (Owned < To) To = Owned;
      }
      const size_t From = static_cast<size_t>(Pos - W.WindowAt);
      // The scan goes up to the next ESC, whose line is decoded when the scan finds nothing before it.
      const int64_t ScanTo = S.Text.Colours ? FirstEscape(Escapes, Pos, To) : To;
      const size_t Hit = S.IsRegex ? NextRegexPlace(From, static_cast<size_t>(ScanTo - W.WindowAt))
                                   : Next(W.Window, From, static_cast<size_t>(ScanTo - W.WindowAt), S.Text);
      const int64_t HitAt = W.WindowAt + static_cast<int64_t>(Hit);
      int64_t Start;
      if (HitAt < To) {
        Start = LineStartOf(HitAt, Floor);
      } else {
        Pos = To;
        if (!LongPlainLine(To, Floor, Start)) continue;
      }
      bool Found = false;
      int64_t Column = 0, After = 0;
      if (!MatchLine(Start, !KeepLast && !S.Marking, Found, Column, After)) return;
      if (Found && S.Marking) {
        if (!CountTo(Start)) return;
        Marks[Lines / 64] |= uint64_t{1} << (Lines % 64);
      } else if (Found) {
        Result.Found = true;
        Result.LineStart = Start;
        Result.Column = Column;
        if (!KeepLast) return;
      }
      Pos = Floor = After;
    }
    if (S.Marking && !Result.Failed && !Result.Stopped) (void)EndMarking(0, Owned);
  }
};

// Puts the results in, in the segment's order, as far as they are there. Under the lock.
void CommitResults(FinderState& F) {
  while (!F.State.Over && F.State.Committed < F.State.BlockCount) {
    const int64_t At = F.State.Committed % RingSlots;
    BlockResult& Slot = F.State.Ring[At];
    if (!Slot.Done) break;
    const BlockResult R = Slot;
    Slot = BlockResult{};
    ++F.State.Committed;
    if (F.State.Marking && !R.Failed && !R.Stopped && R.Lines > 0) {
      // The block's lines, numbered on from those before it.
      const uint64_t First = F.State.NextLine;
      MarkPlace Next = R.Next;
      Next.Line = static_cast<uint32_t>(First + Next.Line);
      F.State.Marks.Take(F.State.Marks.Context, static_cast<uint32_t>(First), R.Lines, F.SlotMarks[At], Next);
      F.State.NextLine = First + R.Lines;
    }
    if (R.Failed || R.Stopped) {
      F.State.Outcome.Failed = R.Failed;
      F.State.Outcome.Stopped = !R.Failed;
      F.State.Over = true;
      break;
    }
    if (R.Found) {
      F.State.Outcome.Found = true;
      F.State.Outcome.LineStart = R.LineStart;
      F.State.Outcome.Column = R.Column;
      F.State.Outcome.NearColumn = R.NearColumn;
      F.State.Outcome.NearByte = R.NearByte;
      if (F.State.Order != SegmentOrder::LastMatch) F.State.Over = true;
    }
  }
  if (F.State.Committed >= F.State.BlockCount) F.State.Over = true;
  if (F.State.Over) F.SegmentOver.store(true, std::memory_order_relaxed);
}

void* WorkerMain(void* Argument) {
  Worker& W = *static_cast<Worker*>(Argument);
  FinderState& F = *W.Finder;
  for (;;) {
    int64_t Taken;
    {
      // The next block, once its ring slot is free.
      platform::Held Guard(F.SearchLock);
      for (;;) {
        if (F.State.Quit) return nullptr;
        if (!F.State.Over && F.State.NextBlock < F.State.BlockCount &&
            F.State.NextBlock < F.State.Committed + RingSlots)
          break;
        platform::Wait(F.WorkChanged, Guard);
      }
      Taken = F.State.NextBlock++;
      ++F.State.Busy;
    }

    const int64_t Index = F.State.Order == SegmentOrder::Descending ? F.State.BlockCount - 1 - Taken : Taken;
    const int64_t Begin = F.State.SegmentBegin + Index * static_cast<int64_t>(F.BlockBytes);
    const int64_t End = F.State.SegmentEnd - Begin < static_cast<int64_t>(F.BlockBytes)
                            ? F.State.SegmentEnd
                            : Begin + F.BlockBytes;
    BlockScan Scan{F, W, F.State, {}, 0, 0, 0, false, {}, nullptr};
    const int64_t Slot = Taken % RingSlots;
    if (F.State.Marking) {
      // What an earlier block left in the slot's bits (one that was stopped, or never put in).
      Scan.Marks = F.SlotMarks[Slot];
      std::memset(Scan.Marks, 0, F.SlotDirty[Slot] * sizeof(uint64_t));
    }
    if (F.Cancelled()) {
      Scan.Result.Stopped = true;
    } else {
      Scan.Run(Begin, End);
    }

    if (F.State.Marking) {
      Scan.Result.Lines = Scan.Lines;
      Scan.Result.Next = Scan.Next;
      F.SlotDirty[Slot] = Scan.Lines / 64 + 1;
    }
    platform::Held Guard(F.SearchLock);
    Scan.Result.Done = true;
    F.State.Ring[Slot] = Scan.Result;
    --F.State.Busy;
    CommitResults(F);
    if (F.State.Over && F.State.Busy == 0) WakeAll(F.WorkDone);
    WakeAll(F.WorkChanged);
  }
}

// Runs one segment [Begin, End) to its end on the threads.
BlockResult RunSegment(FinderState& F, int64_t Begin, int64_t End, SegmentOrder Order) {
  if (End > F.State.DataEnd) End = F.State.DataEnd;
  if (Begin >= End) return {};
  platform::Held Guard(F.SearchLock);
  F.State.SegmentBegin = Begin;
  F.State.SegmentEnd = End;
  F.State.Order = Order;
  F.State.BlockCount =
      (End - Begin + static_cast<int64_t>(F.BlockBytes) - 1) / static_cast<int64_t>(F.BlockBytes);
  F.State.NextBlock = F.State.Committed = 0;
  for (BlockResult& Slot : F.State.Ring) Slot = BlockResult{};
  F.State.Outcome = BlockResult{};
  F.State.Over = false;
  F.SegmentOver.store(false, std::memory_order_relaxed);
  WakeAll(F.WorkChanged);
  while (!F.State.Over || F.State.Busy > 0) platform::Wait(F.WorkDone, Guard);
  return F.State.Outcome;
}

void FreeWorker(Worker& W) {
  std::free(W.Window);
  std::free(W.Raw);
  std::free(W.Chars);
  std::free(W.Scratch);
  W = Worker{};
}

}  // namespace

FileFind::FileFind() = default;

FileFind::~FileFind() { End(); }

bool FileFind::SetUp(int ThreadCount, size_t Block) {
  End();
  Finder.reset(new (std::nothrow) FinderState);
  if (Finder == nullptr) return false;
  FinderState& F = *Finder;
  F.ForceNarrow = Narrow;
  if (Block < 64) Block = 64;
  int Count = ThreadCount > 0 ? ThreadCount : platform::AvailableProcessors();
  if (Count > MaxFileFindThreads) Count = MaxFileFindThreads;
  if (Count < 1) Count = 1;
  F.BlockBytes = Block;
  // A window holds the block with the byte before it and the lookahead after it.
  F.WindowBytes = Block + 1 + Tail;
  F.MarkWords = Block / 64 + 2;
  // Taken whole now, touched only by a marking run.
  for (uint64_t*& Marks : F.SlotMarks) {
    Marks = static_cast<uint64_t*>(std::calloc(F.MarkWords, sizeof(uint64_t)));
    if (Marks == nullptr) {
      End();
      return false;
    }
  }
  F.UseWide = !F.ForceNarrow && platform::HasWideSteps();
  {
    platform::Held Guard(F.SearchLock);
    F.State.Quit = false;
    F.State.Over = true;
  }
  for (int I = 0; I < Count; ++I) {
    Worker& W = F.Workers[I];
    W.Finder = &F;
    W.Window = static_cast<uint8_t*>(std::malloc(F.WindowBytes + Tail));
    W.Raw = static_cast<uint8_t*>(std::malloc(RawBytes + Tail));
    W.Chars = static_cast<uint8_t*>(std::malloc(CharBytes));
    W.Scratch = static_cast<PatternScratch*>(std::malloc(sizeof(PatternScratch)));
    if (W.Window == nullptr || W.Raw == nullptr || W.Chars == nullptr || W.Scratch == nullptr ||
        !platform::StartThread(W.Thread, WorkerMain, &W, platform::WorkerStackBytes)) {
      FreeWorker(W);
      F.WorkerCount = I;
      End();
      return false;
    }
    F.WorkerCount = I + 1;
  }
  return true;
}

void FileFind::End() {
  if (Finder == nullptr) return;
  FinderState& F = *Finder;
  {
    platform::Held Guard(F.SearchLock);
    F.State.Quit = true;
    WakeAll(F.WorkChanged);
  }
  for (int I = 0; I < F.WorkerCount; ++I) {
    platform::JoinThread(F.Workers[I].Thread);
    FreeWorker(F.Workers[I]);
  }
  F.WorkerCount = 0;
  for (uint64_t*& Marks : F.SlotMarks) {
    std::free(Marks);
    Marks = nullptr;
  }
}

int64_t FileFind::Progress() const {
  return Finder == nullptr ? 0 : Finder->Progress.load(std::memory_order_relaxed);
}

bool FileFind::Begin(const FileFindRequest& Request, const FindText& Text, bool Marking,
                     FileFindMatch& Early) {
  Early = FileFindMatch{};
  if (Finder == nullptr || Finder->WorkerCount == 0) {
    Early.Result = FileFindResult::NotSetUp;
    return false;
  }
  FinderState& F = *Finder;
  F.Progress.store(0, std::memory_order_relaxed);
  if (Text.Length == 0 || Request.End <= 0) return false;
  F.State.Handle = Request.Handle;
  F.State.DataEnd = Request.End;
  F.State.Text = MakeNeedle(Text, Request.Encoding, Request.Colours);
  F.State.IsRegex = Text.Kind == FindKind::Regex;
  if (F.State.IsRegex) {
    // The prompt takes only an expression that compiles; one that does not is in no line.
    PatternError Error;
    if (!F.State.Regex.Compile(Text, Error)) return {};
  }
  F.State.Stop = Request.Stop;
  F.State.Marking = Marking;
  F.State.BodyStart = 0;
  if (Request.SkipByteOrderMark && Request.End >= static_cast<int64_t>(platform::ByteOrderMarkBytes)) {
    uint8_t Mark[platform::ByteOrderMarkBytes];
    const int64_t Got = ReadAt(Request.Handle, Mark, sizeof Mark, 0);
    if (Got < 0) {
      Early.Result = FileFindResult::ReadError;
      return false;
    }
    if (platform::StartsWithByteOrderMark(Mark, static_cast<size_t>(Got)))
      F.State.BodyStart = platform::ByteOrderMarkBytes;
  }
  return true;
}

FileFindMatch FileFind::Find(const FileFindRequest& Request, const FindText& Text) {
  FileFindMatch Early;
  if (!Begin(Request, Text, false, Early)) return Early;
  FinderState& F = *Finder;
  int64_t Start = Request.Start < F.State.BodyStart ? F.State.BodyStart : Request.Start;
  if (Start > Request.End) Start = Request.End;

  struct Step {
    int64_t Begin, End;
    SegmentOrder Order;
  };
  // A line that starts at Start + 1 or later is one after the start line.
  const Step Forward[] = {{Start + 1, Request.End, SegmentOrder::FirstMatch},
                          {0, Start + 1, SegmentOrder::FirstMatch}};
  const Step Backward[] = {{0, Start, SegmentOrder::Descending},
                           {Start + 1, Request.End, SegmentOrder::LastMatch},
                           {Start, Start + 1, SegmentOrder::FirstMatch}};
  const Step OnlyOn[] = {{Start, Request.End, SegmentOrder::FirstMatch}};
  const Step* Steps = !Request.Wrap ? OnlyOn : Request.Forward ? Forward : Backward;
  const int StepCount = !Request.Wrap ? 1 : Request.Forward ? 2 : 3;
  for (int I = 0; I < StepCount; ++I) {
    const BlockResult R = RunSegment(F, Steps[I].Begin, Steps[I].End, Steps[I].Order);
    if (R.Failed) return {FileFindResult::ReadError, 0, 0};
    if (R.Stopped) return {FileFindResult::Stopped, 0, 0};
    if (R.Found) return {FileFindResult::Found, R.LineStart, R.Column, R.NearColumn, R.NearByte};
  }
  return {};
}

FileFindMatch FileFind::MarkLines(const FileFindRequest& Request, const FindText& Text, uint32_t FirstLine,
                                  const LineMarks& Marks) {
  FileFindMatch Early;
  if (Marks.Take == nullptr || !Begin(Request, Text, true, Early)) return Early;
  FinderState& F = *Finder;
  const int64_t Start = Request.Start < F.State.BodyStart ? F.State.BodyStart : Request.Start;
  F.State.Marks = Marks;
  F.State.NextLine = FirstLine;
  const BlockResult R = RunSegment(F, Start, Request.End, SegmentOrder::FirstMatch);
  F.State.Marking = false;
  if (R.Failed) return {FileFindResult::ReadError, 0, 0};
  if (R.Stopped) return {FileFindResult::Stopped, 0, 0};
  return {};
}

void FileFind::UseNarrowScan(bool On) { Narrow = On; }

}  // namespace lines
