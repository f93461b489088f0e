#include "lines/storesource.h"

#include <cstring>
#include <new>

#include "lines/colourcodes.h"
#include "lines/loader.h"
#include "lines/pattern.h"
#include "lines/storedline.h"
#include "platform/charset/cp437.h"

namespace lines {

namespace {

class StoreSource final : public LineSource {
 public:
  explicit StoreSource(const StoreStart& Start)
      : Load(Start), Store(Start.Store), FromStandardInput(Start.FromStandardInput), Colours(Start.Colours) {}
  ~StoreSource() override { Load.Stop(); }

  // Opens the input and starts the load; false when the input cannot be had.
  bool Begin(bool (*GiveWay)(), Fault& Failure, bool& EndAsked) {
    if (!Load.Open(Failure)) return false;
    if (!Load.StartThread()) EndAsked = !Load.LoadHere(GiveWay);
    return true;
  }

  const ViewRules& Rules() const override { return PcRules; }
  std::string_view CutTitleEnd() const override { return StoreCutTitleEnd; }
  std::string_view FullText() const override { return StoreFullText; }

  SourceNews Look() override { return Load.Look(); }

  RowText Characters(uint32_t Line, int64_t Column, size_t Max) override;

  void StartFind(const FindRequest& Request) override;
  FindOutcome LookAtFind() override;
  void StopFind() override { Find.Outcome = FindOutcome{}; }

  // Marking runs through the stored lines at once, here: the store holds few enough of them.
  void StartMarking(const MarkRequest& Request) override;
  FindOutcome LookAtMarking() override { return Marked; }
  void StopMarking() override { Marked = FindOutcome{}; }

  bool LineAtShare(int, uint32_t&) override { return false; }

  void SetFollowing(bool On) override { Load.SetFollowing(On); }

  bool PrintsByName() const override { return !FromStandardInput && !Load.Decompressing(); }
  void RewindPrint() override { PrintNext = 0; }
  const uint8_t* NextPrintBlock(size_t& Count, Fault& Failure) override;
  const uint8_t* LinePrintPiece(uint32_t Line, uint64_t& Done, size_t& Count, Fault& Failure) override;

  std::string FaultReason() const override { return {}; }

  void Stop() override { Load.Stop(); }

 private:
  // Reads line Line (1-based) into LineBuffer; the store must be held.
  bool ReadLine(uint32_t Line) {
    varray::GetElement(Store, static_cast<uint16_t>(Line - 1), 0, &LineBuffer);
    // Only a damaged swap file could hold a longer length; it must not run past the buffer.
    if (LineBuffer.Length > MaxLineLength) LineBuffer.Length = MaxLineLength;
    return varray::VArrayResult() == 0;
  }
  // ReadLine, and with the colour codes read, the line's shown characters in LineBuffer.
  bool ReadShownLine(uint32_t Line) {
    if (!ReadLine(Line)) return false;
    if (Colours) {
      LineBuffer.Length = static_cast<uint8_t>(
          ShownCharacters(LineBuffer.Chars, LineBuffer.Length, 1, MaxLineLength, LineBuffer.Chars, nullptr));
    }
    return true;
  }
  // Looks at Looking lines from the one after (or before) From, wrapping round at Count, for the
  // find's folded text; the outcome when one holds it or the store fails, else none.
  bool LookThrough(uint32_t From, uint32_t Looking, uint32_t Count, bool Forward);
  // The line in LineBuffer as a print gives it, into PrintText; its length.
  size_t PrintedLine();

  Loader Load;
  varray::VArray* const Store;
  const bool FromStandardInput;
  const bool Colours;
  StoredLine LineBuffer;
  CharColours RowColours[MaxLineLength];

  struct Finding {
    FindRequest Request;
    FindOutcome Outcome;
    uint32_t Looked = 0;  // the whole lines looked through while it runs
    uint32_t Changes = 0;
    uint32_t Restarts = 0;
  };
  Finding Find;
  FindOutcome Marked;
  // The find's text and the marking's compiled, and the room their matching needs (one at a time,
  // both on the program's thread).
  Pattern Sought;
  Pattern Marking;
  PatternScratch Scratch;

  uint32_t PrintNext = 0;  // index of the next stored line to print
  uint8_t PrintText[platform::MaxCp437Utf8Bytes * MaxLineLength + 1] = {};
};

RowText StoreSource::Characters(uint32_t Line, int64_t Column, size_t Max) {
  RowText Row;
  Row.Chars = LineBuffer.Chars;
  if (Line == 0 || Line > MaxLines) return Row;
  bool Read;
  {
    Loader::ProgramHold Hold(Load);
    Read = ReadLine(Line);
  }
  if (!Read) {
    Row.Failure = Fault::ReadSwap;
    return Row;
  }
  const int64_t First = Column < 1 ? 1 : Column;
  if (Colours) {
    // The codes are read from the line's start, where its colour starts anew.
    Row.Count = ShownCharacters(LineBuffer.Chars, LineBuffer.Length, static_cast<size_t>(First), Max,
                                LineBuffer.Chars, RowColours);
    Row.Colours = RowColours;
    return Row;
  }
  const int64_t Length = LineBuffer.Length;
  if (Length < First) {
    LineBuffer.Length = 0;
  } else if (First != 1) {
    const size_t Shown = static_cast<size_t>(Length - (First - 1));
    std::memmove(LineBuffer.Chars, LineBuffer.Chars + (First - 1), Shown);
    LineBuffer.Length = static_cast<uint8_t>(Shown);
  }
  Row.Count = LineBuffer.Length < Max ? LineBuffer.Length : Max;
  return Row;
}

bool StoreSource::LookThrough(uint32_t From, uint32_t Looking, uint32_t Count, bool Forward) {
  FindOutcome& Outcome = Find.Outcome;
  Loader::ProgramHold Hold(Load);
  uint32_t Line = From;
  for (uint32_t Looked = 0; Looked < Looking; ++Looked) {
    if (Forward) {
      Line = Line >= Count ? 1 : Line + 1;
    } else {
      Line = Line <= 1 ? Count : Line - 1;
    }
    if (!ReadShownLine(Line)) {
      Outcome.State = FindState::NotFound;
      Outcome.Failure = Fault::ReadSwap;
      return true;
    }
    MatchSpan Match;
    if (Sought.First(LineBuffer.Chars, LineBuffer.Length, Scratch, Match)) {
      Outcome.State = FindState::Found;
      Outcome.Line = Line;
      Outcome.Column = static_cast<int64_t>(Match.First) + 1;
      return true;
    }
  }
  return false;
}

void StoreSource::StartFind(const FindRequest& Request) {
  Find = Finding{};
  Find.Request = Request;
  FindOutcome& Outcome = Find.Outcome;
  Outcome.Started_us = platform::MonotonicNow_us();
  // The prompt took only a text that compiles; one that does not is in no line.
  PatternError Error;
  if (Request.Text.Length == 0 || !Sought.Compile(Request.Text, Error)) {
    Outcome.State = FindState::NotFound;
    return;
  }
  const SourceNews Now = Load.Look();
  const uint32_t Count = Now.Lines;
  const uint32_t From = Request.From < Count ? Request.From : Count;
  if (Count > 0 && LookThrough(From, Count, Count, Request.Forward)) return;
  if (Now.Done) {
    Outcome.State = FindState::NotFound;
    return;
  }
  Outcome.State = FindState::Running;
  Find.Looked = Count - (Now.LastInPart ? 1 : 0);
  Find.Changes = Now.Changes;
  Find.Restarts = Now.Restarts;
}

FindOutcome StoreSource::LookAtFind() {
  FindOutcome& Outcome = Find.Outcome;
  if (Outcome.State != FindState::Running) return Outcome;
  const SourceNews Now = Load.Look();
  if (Now.Restarts != Find.Restarts) {
    // The input is read again from its start: every line is new.
    Find.Restarts = Now.Restarts;
    Find.Looked = 0;
  }
  if (Now.Changes != Find.Changes) {
    Find.Changes = Now.Changes;
    if (Now.Lines > Find.Looked && LookThrough(Find.Looked, Now.Lines - Find.Looked, Now.Lines, true))
      return Outcome;
    Find.Looked = Now.Lines - (Now.LastInPart ? 1 : 0);
  }
  if (Now.Done) Outcome.State = FindState::NotFound;
  return Outcome;
}

void StoreSource::StartMarking(const MarkRequest& Request) {
  Marked = FindOutcome{};
  Marked.State = FindState::NotFound;
  if (Request.Text.Length == 0 || Request.Marks.Take == nullptr) return;
  PatternError Error;
  if (!Marking.Compile(Request.Text, Error)) return;
  const SourceNews Now = Load.Look();
  // The lines go over a few thousand at a time.
  constexpr uint32_t RunLines = 4096;
  uint64_t Bits[RunLines / 64];
  Loader::ProgramHold Hold(Load);
  for (uint32_t First = Request.From.Line < 1 ? 1 : Request.From.Line; First <= Now.Lines;
       First += RunLines) {
    const uint32_t Count = Now.Lines - First + 1 < RunLines ? Now.Lines - First + 1 : RunLines;
    std::memset(Bits, 0, sizeof Bits);
    for (uint32_t I = 0; I < Count; ++I) {
      if (!ReadShownLine(First + I)) {
        Marked.Failure = Fault::ReadSwap;
        return;
      }
      if (Marking.Holds(LineBuffer.Chars, LineBuffer.Length, Scratch))
        Bits[I / 64] |= uint64_t{1} << (I % 64);
    }
    // The line in part is marked again when it grows.
    const bool Last = First + Count > Now.Lines;
    const MarkPlace Next{Last && Now.LastInPart ? Now.Lines : First + Count, 0};
    Request.Marks.Take(Request.Marks.Context, First, Count, Bits, Next);
  }
}

size_t StoreSource::PrintedLine() {
  size_t Count = 0;
  for (int I = 0; I < LineBuffer.Length; ++I) {
    // A colour code goes as its bytes, as it came.
    ColourState Ignored;
    bool Unfinished;
    const size_t Code =
        Colours && LineBuffer.Chars[I] == Escape
            ? ReadColourCode(LineBuffer.Chars + I, LineBuffer.Chars + LineBuffer.Length, Ignored, Unfinished)
            : 0;
    if (Code > 0) {
      std::memcpy(PrintText + Count, LineBuffer.Chars + I, Code);
      Count += Code;
      I += static_cast<int>(Code) - 1;
      continue;
    }
    Count += platform::Cp437ToUtf8(LineBuffer.Chars[I], PrintText + Count);
  }
  PrintText[Count++] = '\n';
  return Count;
}

const uint8_t* StoreSource::LinePrintPiece(uint32_t Line, uint64_t& Done, size_t& Count, Fault& Failure) {
  Count = 0;
  if (Done > 0 || Line == 0 || Line > Load.Look().Lines) return nullptr;
  bool Read;
  {
    Loader::ProgramHold Hold(Load);
    Read = ReadLine(Line);
  }
  if (!Read) {
    Failure = Fault::ReadSwap;
    return nullptr;
  }
  Done = 1;
  Count = PrintedLine();
  return PrintText;
}

const uint8_t* StoreSource::NextPrintBlock(size_t& Count, Fault& Failure) {
  Count = 0;
  const SourceNews Now = Load.Look();
  if (PrintNext >= Now.Lines) return nullptr;
  bool Read;
  {
    Loader::ProgramHold Hold(Load);
    Read = ReadLine(PrintNext + 1);
  }
  if (!Read) {
    Failure = Fault::ReadSwap;
    return nullptr;
  }
  ++PrintNext;
  Count = PrintedLine();
  return PrintText;
}

}  // namespace

std::unique_ptr<LineSource> StartStoreSource(const StoreStart& Start, Fault& Failure, bool& EndAsked) {
  Failure = Fault::None;
  EndAsked = false;
  std::unique_ptr<StoreSource> Source(new (std::nothrow) StoreSource(Start));
  if (Source == nullptr) {
    Failure = Fault::Memory;
    return nullptr;
  }
  if (!Source->Begin(Start.GiveWay, Failure, EndAsked)) return nullptr;
  return Source;
}

}  // namespace lines
