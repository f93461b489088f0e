#include "lines/filtersource.h"

#include <cstring>

#include "platform/os/memory.h"

namespace lines {

namespace {

constexpr uint32_t GroupLines = 4096;  // the lines of one count
constexpr uint32_t GroupWords = GroupLines / 64;
constexpr uint64_t AllBits = ~uint64_t{0};

uint64_t LowBits(uint32_t N) { return N >= 64 ? AllBits : (uint64_t{1} << N) - 1; }

// The place of the N-th set bit (from 0) of W, which has more than N of them.
uint32_t NthBit(uint64_t W, uint32_t N) {
  for (; N > 0; --N) W &= W - 1;
  return static_cast<uint32_t>(__builtin_ctzll(W));
}

}  // namespace

// A million lines' bits (bit Z % 64 of word Z / 64 for the chunk's line Z, from 0), the count of
// every 4,096 of them that pass, and of all of them.
struct FilterSource::Chunk {
  static constexpr uint32_t Words = ChunkLines / 64;
  static constexpr uint32_t Groups = ChunkLines / GroupLines;
  uint64_t Bits[Words];
  uint16_t GroupCount[Groups];
  uint32_t Count;
};

FilterSource::FilterSource(LineSource& From) : Inner(From), Current(From.Rules()) {}

FilterSource::~FilterSource() {
  // The source may be gone by now: only the filter's own memory is given back.
  Forget();
}

void FilterSource::Forget() {
  platform::Held Hold(Guard);
  for (Chunk*& C : Chunks) {
    if (C != nullptr) platform::ReleaseZeroed(C, sizeof(Chunk));
    C = nullptr;
  }
  Marked = Passed = 0;
  Next = MarkPlace{};
  ++Takes;
}

void FilterSource::StopRun() {
  if (!Running) return;
  Inner.StopMarking();
  Running = false;
  RunOwed = true;
}

void FilterSource::SetFilter(const FindText& With, bool Negate) {
  if (With.Length == 0) {
    ClearFilter();
    return;
  }
  StopRun();
  Forget();
  Text = With;
  Negated = Negate;
  Active = true;
  Current = ScreenfulRules;
  RunOwed = true;
  Failure = Fault::None;
  ++Generation;
}

void FilterSource::ClearFilter() {
  StopRun();
  RunOwed = false;
  Active = false;
  Current = Inner.Rules();
  ++Generation;
  Forget();
}

void FilterSource::TakeMarks(void* Self, uint32_t FirstLine, uint32_t Count, const uint64_t* Bits,
                             MarkPlace Next) {
  static_cast<FilterSource*>(Self)->Take(FirstLine, Count, Bits, Next, false);
}

// Writes the bits of Count lines from FirstLine (each inverted when Invert), with the counts of
// the lines they touch. Under Guard.
void FilterSource::Take(uint32_t FirstLine, uint32_t Count, const uint64_t* Bits, MarkPlace To, bool Clear) {
  platform::Held Hold(Guard);
  if (Count == 0 || FirstLine == 0) return;
  const uint64_t First = FirstLine - 1u;
  for (uint32_t I = 0; I < Count; I += 64) {
    const uint32_t N = Count - I < 64 ? Count - I : 64;
    const uint64_t Valid = LowBits(N);
    uint64_t W = Clear ? 0 : Bits[I / 64];
    if (Negated && !Clear) W = ~W;
    W &= Valid;
    const uint64_t Z = First + I;
    const unsigned Shift = static_cast<unsigned>(Z % 64);
    uint64_t* Low = WordAt(Z / 64, !Clear);
    if (Low != nullptr) *Low = (*Low & ~(Valid << Shift)) | (W << Shift);
    if (Shift + N > 64) {
      uint64_t* High = WordAt(Z / 64 + 1, !Clear);
      if (High != nullptr) *High = (*High & ~(Valid >> (64 - Shift))) | (W >> (64 - Shift));
    }
  }
  // The counts of every group the lines touch.
  const uint64_t Last = First + Count - 1;
  for (uint64_t Group = First / GroupLines; Group <= Last / GroupLines; ++Group) {
    Chunk* C = Chunks[Group / Chunk::Groups];
    if (C == nullptr) continue;
    const uint32_t Local = static_cast<uint32_t>(Group % Chunk::Groups);
    uint32_t Now = 0;
    for (uint32_t W = 0; W < GroupWords; ++W)
      Now += static_cast<uint32_t>(__builtin_popcountll(C->Bits[Local * GroupWords + W]));
    Passed = Passed - C->GroupCount[Local] + Now;
    C->Count = C->Count - C->GroupCount[Local] + Now;
    C->GroupCount[Local] = static_cast<uint16_t>(Now);
  }
  if (!Clear) {
    Marked = FirstLine + Count - 1;
    Next = To;
  }
  ++Takes;
}

// The word that holds bits Word * 64 on; its chunk is made when Make (null when it cannot be had,
// or is not there and not to be made).
uint64_t* FilterSource::WordAt(uint64_t Word, bool Make) {
  const uint64_t At = Word / Chunk::Words;
  if (At >= ChunkCount) return nullptr;
  Chunk*& C = Chunks[At];
  if (C == nullptr && Make) {
    C = static_cast<Chunk*>(platform::AllocateZeroed(sizeof(Chunk)));
    if (C == nullptr) OutOfMemory = true;
  }
  return C == nullptr ? nullptr : &C->Bits[Word % Chunk::Words];
}

uint32_t FilterSource::Rank(uint32_t Line) const {
  // The set bits among [0, Line).
  uint32_t Count = 0;
  const uint32_t Last = Line / ChunkLines;
  for (uint32_t At = 0; At < Last && At < ChunkCount; ++At) {
    if (Chunks[At] != nullptr) Count += Chunks[At]->Count;
  }
  if (Last >= ChunkCount || Chunks[Last] == nullptr) return Count;
  const Chunk& C = *Chunks[Last];
  const uint32_t Within = Line % ChunkLines;
  const uint32_t Group = Within / GroupLines;
  for (uint32_t G = 0; G < Group; ++G) Count += C.GroupCount[G];
  const uint32_t Word = Within / 64;
  for (uint32_t W = Group * GroupWords; W < Word; ++W)
    Count += static_cast<uint32_t>(__builtin_popcountll(C.Bits[W]));
  if (Within % 64 != 0)
    Count += static_cast<uint32_t>(__builtin_popcountll(C.Bits[Word] & LowBits(Within % 64)));
  return Count;
}

uint32_t FilterSource::Select(uint32_t Wanted) const {
  // The line of the Wanted-th set bit (from 1), or 0.
  if (Wanted == 0 || Wanted > Passed) return 0;
  uint32_t Left = Wanted - 1;
  for (uint32_t At = 0; At < ChunkCount; ++At) {
    const Chunk* C = Chunks[At];
    if (C == nullptr) continue;
    if (Left >= C->Count) {
      Left -= C->Count;
      continue;
    }
    uint32_t Group = 0;
    while (Left >= C->GroupCount[Group]) Left -= C->GroupCount[Group++];
    for (uint32_t W = Group * GroupWords;; ++W) {
      const uint32_t Here = static_cast<uint32_t>(__builtin_popcountll(C->Bits[W]));
      if (Left < Here) return At * ChunkLines + W * 64 + NthBit(C->Bits[W], Left) + 1;
      Left -= Here;
    }
  }
  return 0;
}

uint32_t FilterSource::NextPassing(uint32_t Line, uint32_t Limit) const {
  // The first line after Line, up to Limit, whose bit is set (line L is bit L - 1): bits from
  // Line on.
  uint64_t Bit = Line;
  while (Bit < Limit) {
    const uint64_t At = Bit / ChunkLines;
    const Chunk* C = Chunks[At];
    if (C == nullptr || C->Count == 0) {
      Bit = (At + 1) * ChunkLines;
      continue;
    }
    const uint32_t Within = static_cast<uint32_t>(Bit % ChunkLines);
    if (C->GroupCount[Within / GroupLines] == 0) {
      Bit = At * ChunkLines + (Within / GroupLines + 1) * GroupLines;
      continue;
    }
    const uint64_t W = C->Bits[Within / 64] & ~LowBits(Within % 64);
    if (W != 0) {
      const uint64_t Found = At * ChunkLines + (Within / 64) * 64 + static_cast<uint64_t>(__builtin_ctzll(W));
      return Found < Limit ? static_cast<uint32_t>(Found + 1) : 0;
    }
    Bit = At * ChunkLines + (Within / 64 + 1) * 64;
  }
  return 0;
}

bool FilterSource::Passes(uint32_t Line) const {
  if (Line == 0) return false;
  const uint64_t Bit = Line - 1u;
  const Chunk* C = Chunks[Bit / ChunkLines];
  return C != nullptr && ((C->Bits[(Bit % ChunkLines) / 64] >> (Bit % 64)) & 1) != 0;
}

uint32_t FilterSource::ShownLimit() const { return Marked < InnerLines ? Marked : InnerLines; }

uint32_t FilterSource::ShownCount() const { return Rank(ShownLimit()); }

uint32_t FilterSource::FileLineOf(uint32_t Shown) {
  if (!Active) return Shown;
  if (Shown == 0) return 0;
  platform::Held Hold(Guard);
  if (Shown > ShownCount()) return 0;
  uint32_t File;
  if (CacheTakes == Takes && Shown == LastShown) {
    File = LastFile;
  } else if (CacheTakes == Takes && LastFile != 0 && Shown == LastShown + 1) {
    File = NextPassing(LastFile, ShownLimit());
  } else {
    File = Select(Shown);
  }
  LastShown = Shown;
  LastFile = File;
  CacheTakes = Takes;
  return File;
}

uint32_t FilterSource::ShownLineOf(uint32_t File, bool& Shown) {
  Shown = true;
  if (!Active) return File;
  platform::Held Hold(Guard);
  const uint32_t Count = ShownCount();
  const uint32_t Limit = ShownLimit();
  const uint32_t Line = File < Limit ? File : Limit;
  Shown = File <= Limit && Passes(File);
  const uint32_t Before = Rank(Line);
  if (Shown) return Before;
  return Before < Count ? Before + 1 : Count;
}

SourceNews FilterSource::Look() {
  SourceNews News = Inner.Look();
  InnerLines = News.Lines;
  if (News.Restarts != Restarts) {
    // Another file, or the same one cut short: marked again from its start.
    Restarts = News.Restarts;
    if (Active) {
      StopRun();
      Forget();
      RunOwed = true;
    }
  }
  if (!Active) return News;
  if (Running) {
    const FindOutcome Outcome = Inner.LookAtMarking();
    if (Outcome.Failure != Fault::None) Failure = Outcome.Failure;
    if (Outcome.State == FindState::Running) {
      Percent = Outcome.Percent;
    } else {
      Running = false;
    }
  }
  uint32_t MarkedNow;
  {
    platform::Held Hold(Guard);
    MarkedNow = Marked;
  }
  // Lines came, or the last one grew, since the last run began: a run from where it left off.
  if (News.Changes != MarkedChanges && News.Lines >= MarkedNow) RunOwed = true;
  if (RunOwed && !Running && !FindRuns) {
    RunOwed = false;
    MarkedChanges = News.Changes;
    MarkRequest Request;
    {
      platform::Held Hold(Guard);
      Request.From = Next;
    }
    // The lines from there on are marked afresh: the last may have grown.
    if (MarkedNow >= Request.From.Line)
      Take(Request.From.Line, MarkedNow - Request.From.Line + 1, nullptr, {}, true);
    {
      platform::Held Hold(Guard);
      if (Marked >= Request.From.Line) Marked = Request.From.Line - 1;
    }
    Request.Text = Text;
    Request.Marks = {TakeMarks, this};
    Running = true;
    Percent = 0;
    Inner.StartMarking(Request);
    const FindOutcome Outcome = Inner.LookAtMarking();
    if (Outcome.Failure != Fault::None) Failure = Outcome.Failure;
    if (Outcome.State != FindState::Running) Running = false;
  }
  const uint32_t InnerChanges = News.Changes;
  {
    platform::Held Hold(Guard);
    News.Lines = ShownCount();
    News.LastInPart = News.LastInPart && InnerLines <= Marked && Passes(InnerLines);
    // A count of its own that moves with the source's changes, the marks' and the filter's.
    if (InnerChanges != SeenChanges || Takes != SeenTakes || Generation != SeenGeneration) ++Changes;
    SeenChanges = InnerChanges;
    SeenTakes = Takes;
    SeenGeneration = Generation;
    News.Changes = Changes;
    if (OutOfMemory) Failure = Fault::Memory;
  }
  News.Done = News.Done && !Running && !RunOwed;
  if (Running) {
    News.Doing = Work::Filtering;
    News.Percent = Percent;
  }
  if (News.Failure == Fault::None) News.Failure = Failure;
  return News;
}

RowText FilterSource::Characters(uint32_t Line, int64_t Column, size_t Max) {
  if (!Active) return Inner.Characters(Line, Column, Max);
  const uint32_t File = FileLineOf(Line);
  if (File == 0) return RowText{};
  return Inner.Characters(File, Column, Max);
}

void FilterSource::StartFind(const FindRequest& Request) {
  if (!Active) {
    Inner.StartFind(Request);
    return;
  }
  // One search at a time: marking goes on once the find is over.
  StopRun();
  FindRuns = true;
  Find = Finding{};
  Find.Asked = Request;
  Find.Origin = FileLineOf(Request.From);
  Find.Asked.From = Find.Origin;
  Inner.StartFind(Find.Asked);
}

FindOutcome FilterSource::LookAtFind() {
  for (;;) {
    FindOutcome Outcome = Inner.LookAtFind();
    if (!Active || Outcome.State == FindState::Running) return Outcome;
    if (Outcome.State != FindState::Found) {
      FindRuns = false;
      return Outcome;
    }
    bool Shown = false;
    const uint32_t Line = ShownLineOf(Outcome.Line, Shown);
    if (Shown) {
      FindRuns = false;
      Outcome.Line = Line;
      return Outcome;
    }
    // A match the filter hides: the search goes on from it, until it has come round.
    const uint32_t Count = InnerLines;
    const uint32_t At = Outcome.Line, From = Find.Origin;
    const uint32_t Gone = Find.Asked.Forward ? (At >= From ? At - From : At + Count - From)
                                             : (From >= At ? From - At : From + Count - At);
    if (Gone == 0 || Gone <= Find.Gone) {
      FindRuns = false;
      Outcome = FindOutcome{};
      Outcome.State = FindState::NotFound;
      return Outcome;
    }
    Find.Gone = Gone;
    Find.Asked.From = At;
    Inner.StartFind(Find.Asked);
  }
}

void FilterSource::StopFind() {
  Inner.StopFind();
  FindRuns = false;
}

void FilterSource::RewindPrint() {
  if (!Active) {
    Inner.RewindPrint();
    return;
  }
  PrintLine = 0;
  PrintDone = 0;
}

const uint8_t* FilterSource::NextPrintBlock(size_t& Count, Fault& Failed) {
  if (!Active) return Inner.NextPrintBlock(Count, Failed);
  Count = 0;
  for (;;) {
    if (PrintLine != 0) {
      const uint8_t* Piece = Inner.LinePrintPiece(PrintLine, PrintDone, Count, Failed);
      if (Piece != nullptr || Failed != Fault::None) return Piece;
    }
    {
      platform::Held Hold(Guard);
      PrintLine = NextPassing(PrintLine, ShownLimit());
    }
    PrintDone = 0;
    if (PrintLine == 0) return nullptr;
  }
}

}  // namespace lines
