#include "lines/loader.h"

#include <cstring>
#include <new>

#include "lines/storedline.h"
#include "platform/os/bytecopy.h"
#include "platform/os/linerules.h"
#include "platform/os/process.h"
#include "platform/os/status.h"
#include "platform/os/textfile.h"

namespace lines {

namespace {

// A followed regular file is looked at this often; the program's thread is woken at most this
// often for mere progress.
constexpr int FollowPoll_ms = 100;
constexpr int64_t NewsInterval_us = 16000;

constexpr size_t LongLine = 48;
constexpr size_t BatchLines = 64;
constexpr uint32_t NoRow = UINT32_MAX;

// The loader's line buffer and what it knows of it, from one line to the next.
struct Filling {
  StoredLine Buffer;
  uint16_t Count = 0;  // whole lines stored
  // Beyond the longest line so far the buffer holds zeros, so only its first Used bytes need
  // copying: the store writes the zeros where they are missing.
  uint16_t Used = 1;
  // A plain line at least as long as the longest so far has nothing behind its characters but
  // zeros, so it goes into its element straight from the reader's buffer. The line buffer's first
  // Stale characters are then out of date: they are those at StaleFrom, in the reader's buffer,
  // which stay where they are until the file is next read, and are copied in before then or before
  // a line needs the buffer.
  size_t Stale = 0;
  const uint8_t* StaleFrom = nullptr;
  // After a long line that went in as the longest so far, the next lines are copied into their
  // elements by the pass that finds them: in a file of such lines (as when every line is cut to the
  // longest a line can be), the next one most likely is one too. Other lines are found many at a
  // time and then copied, which costs less per line than a pass for each.
  bool LongestBefore = false;
  bool AtFileStart = true;  // the next line is the file's first: a byte order mark may lead it
};

void BringBufferUpToDate(Filling& Fill) {
  platform::CopyInPieces(Fill.Buffer.Chars, Fill.StaleFrom, Fill.Stale);
  Fill.Stale = 0;
}

// Of a line in part, the bytes up to a UTF-8 sequence that its end cuts short: the rest of the
// sequence is still to come, and the character shows once it has.
size_t WithoutCutSequence(const uint8_t* Text, size_t Length) {
  for (size_t Back = 1; Back <= 3 && Back <= Length; ++Back) {
    const uint8_t C = Text[Length - Back];
    if ((C & 0xC0) == 0x80) continue;  // a continuation byte: look further back for its lead
    const size_t Needs = C >= 0xF0 ? 4 : C >= 0xE0 ? 3 : C >= 0xC0 ? 2 : 1;
    return Needs > Back ? Length - Back : Length;
  }
  return Length;
}

bool MarkMayLead(TextEncoding Encoding, const Filling& Fill) {
  return Encoding == TextEncoding::Utf8 && Fill.AtFileStart;
}

// True while the file's first line so far is the start of a byte order mark and nothing else.
bool StartsLikeByteOrderMark(TextEncoding Encoding, const Filling& Fill, const platform::LineSpan& Line) {
  if (!MarkMayLead(Encoding, Fill) || Line.Length >= platform::ByteOrderMarkBytes) return false;
  return std::memcmp(Line.Text, ByteOrderMark, Line.Length) == 0;
}

// Takes a byte order mark off the file's first line. False when the mark was all of the file's
// text: a mark that the input's end (or a Ctrl-Z) follows leaves no line.
bool DropByteOrderMark(TextEncoding Encoding, const Filling& Fill, const platform::TextFile& Input,
                       platform::LineSpan& Line, bool Whole) {
  if (!MarkMayLead(Encoding, Fill)) return true;
  if (platform::StartsWithByteOrderMark(Line.Text, Line.Length)) {
    Line.Text += platform::ByteOrderMarkBytes;
    Line.Length -= platform::ByteOrderMarkBytes;
    if (Whole && Line.Length == 0 && !Input.LineEnded) return false;
  }
  return true;
}

}  // namespace

// Touched by the loading thread alone: the loader's thread, or the caller of LoadHere.
struct Loader::Reading {
  // The input and the file that takes its place when another takes its name; too large for a
  // stack.
  platform::TextFile Files[2];
  platform::TextFile* Input = &Files[0];
  platform::TextFile* Spare = &Files[1];
  bool Regular = false;   // a file on disk: its physical end never ends its last line
  bool Threaded = false;  // loading on the loader's own thread, which wakes the program's
  bool Followed = false;  // reading on at the end as the input grows
  bool Full = false;      // MaxLines lines are in
  bool Over = false;      // nothing more is read: the input ended, the limit is known, a failure
  bool Resting = false;   // a regular file at its end and not followed: read again once followed
  Filling Fill;
  StoredLine PartBuffer;  // a line in part, built over the line buffer without changing it
  // The line in part as it was last stored, so that a look at an end that did not move stores
  // nothing again: its row, its raw length and whether it was shown as if whole.
  uint32_t PartRow = NoRow;
  size_t PartLength = 0;
  bool PartWhole = false;
  int64_t LastWake_us = 0;
  uint32_t ChangesTold = 0;  // the news's changes when the program was last woken
};

enum class Loader::Step : uint8_t {
  Stored,       // lines went in; more may follow at once
  FirstScreen,  // the first screen's lines are in
  NeedData,     // all the input has given so far is in, or a long line gives the loader a turn
  Resting,      // a regular file at its end, not followed
  Ended,        // the input's end
  Limit,        // the store is full, and whether the input had more is known
  Failed,       // News.Failure says why
};

Loader::Loader(const LoadSettings& Given) : Settings(Given), Own(new (std::nothrow) Reading) {}

Loader::~Loader() { Stop(); }

bool Loader::Open(Fault& Failure) {
  if (Own == nullptr) {
    Failure = Fault::Memory;
    return false;
  }
  Reading& R = *Own;
  (void)platform::IoResult();  // nothing earlier may be taken for a failure of this input
  const bool Opened = Settings.FromStandardInput
                          ? platform::OpenStandardInput(*R.Input, Settings.AsBytes)
                          : platform::OpenText(*R.Input, Settings.Path, Settings.AsBytes);
  if (!Opened || platform::IoResult() != 0) {
    Failure = Fault::OpenFile;
    return false;
  }
  if (platform::TextFileSize(*R.Input) < 0) {
    (void)platform::IoResult();
    CloseInput();
    Failure = Fault::ReadFile;
    return false;
  }
  R.Regular = !R.Input->MayWait;
  RegularInput = R.Regular;
  Decompressed.store(platform::TextFileDecompressing(*R.Input));
  // The end of a regular file is where its writer has got to so far, not the end of its last line.
  if (R.Regular) platform::SetLive(*R.Input, true);
  platform::Held Guard(StoreLock);
  News = SourceNews{};
  News.Started_us = platform::MonotonicNow_us();
  return true;
}

bool Loader::StartThread() {
  if (!platform::OpenWakeup(LoaderWake)) return false;
  Own->Threaded = true;
  StartedIn = platform::ProcessId();
  if (!platform::StartThread(LoaderThread, ThreadMain, this, platform::WorkerStackBytes)) {
    Own->Threaded = false;
    platform::CloseWakeup(LoaderWake);
    return false;
  }
  return true;
}

void* Loader::ThreadMain(void* Self) {
  static_cast<Loader*>(Self)->Run();
  return nullptr;
}

platform::Lock& Loader::StoreAfterProgram() {
  if (ProgramWaiting.load() > 0) {
    platform::Held Guard(HandOverLock);
    while (ProgramWaiting.load() > 0) platform::Wait(HandedOver, Guard);
  }
  return StoreLock;
}

Loader::ProgramHold::ProgramHold(Loader& L) : Owner(L), Guard((L.ProgramWaiting.fetch_add(1), L.StoreLock)) {}

Loader::ProgramHold::~ProgramHold() {
  Guard.Release();
  if (Owner.ProgramWaiting.fetch_sub(1) == 1) {
    platform::Held Waking(Owner.HandOverLock);
    platform::WakeAll(Owner.HandedOver);
  }
}

SourceNews Loader::Look() {
  ProgramHold Hold(*this);
  SourceNews Now = News;
  Now.Doing = Now.Done ? Work::Idle : Work::Loading;
  return Now;
}

void Loader::SetFollowing(bool On) {
  FollowWanted.store(On);
  if (On && LoaderThread.Running) {
    // Taken at once, so that the program's next look sees it: a regular file not yet full, or an
    // input still open, reads on. (Following off is told by the loader once it no longer reads.)
    ProgramHold Hold(*this);
    const bool Over = News.Full || News.Failure != Fault::None || (News.Done && !RegularInput);
    if (!Over) {
      News.Following = true;
      News.Done = false;
      FollowTold.store(true);
    }
  }
  if (LoaderThread.Running) platform::RaiseWakeup(LoaderWake);
}

void Loader::Stop() {
  if (LoaderThread.Running && platform::ProcessId() == StartedIn) {
    QuitWanted.store(true);
    platform::RaiseWakeup(LoaderWake);
    platform::JoinThread(LoaderThread);
  }
  LoaderThread.Running = false;
  CloseInput();
  (void)platform::IoResult();
  platform::CloseWakeup(LoaderWake);
}

void Loader::CloseInput() {
  if (Own == nullptr) return;
  for (platform::TextFile& File : Own->Files) {
    if (File.Handle >= 0) (void)platform::CloseText(File);
  }
}

void Loader::Publish(bool InPart) {
  const Reading& R = *Own;
  News.Lines = R.Fill.Count + (InPart ? 1u : 0u);
  News.LastInPart = InPart;
  ++News.Changes;
  const int64_t At = platform::TextFilePosition(*R.Input);
  if (At >= 0) News.Bytes = static_cast<uint64_t>(At);
}

// The input's damage as the news tells it; AtRest: its end is not waited at, so that a stream it
// cuts short is damaged.
void Loader::NoteDamage(bool AtRest) {
  uint64_t At = 0;
  const char* Why = platform::TextFileDamage(*Own->Input, AtRest, At);
  News.Damage = Why != nullptr ? std::string_view(Why) : std::string_view();
  News.DamagedAt = Why != nullptr ? At : 0;
  if (platform::TextFileDecompressing(*Own->Input)) Decompressed.store(true);
}

Loader::Step Loader::Fail(Fault Why) {
  News.Failure = Why;
  News.Done = true;
  News.Waiting = false;
  return Step::Failed;
}

// At the line limit: whether more of the input is left decides the cut. An input that may wait
// for data is asked when it has some; a regular file's end is final from here on.
Loader::Step Loader::AtLimit() {
  Reading& R = *Own;
  platform::LineSpan Line;
  const platform::LineRead Read = platform::TakeLine(*R.Input, Line);
  if (Read == platform::LineRead::Waiting) {
    News.Waiting = true;
    return Step::NeedData;
  }
  if (Read == platform::LineRead::End && platform::IoResult() != 0) return Fail(Fault::ReadFile);
  News.Cut = Read != platform::LineRead::End;
  News.Done = true;
  News.Waiting = false;
  return Step::Limit;
}

// All the input has given so far is in (AtEnd), or a long line gives the loader a turn. A regular
// file at its end that is not followed is done until it is.
Loader::Step Loader::AtDataEnd(bool AtEnd) {
  Reading& R = *Own;
  const bool Finished = R.Regular && AtEnd && !R.Followed;
  NoteDamage(Finished);
  News.Done = Finished;
  News.Waiting = AtEnd && !Finished;
  if (Finished && R.PartRow != NoRow && R.Fill.Count + 1u == MaxLines) {
    // The last line the store may hold is the file's last, shown as if whole: the store is full,
    // as it is when that line has its line end, and nothing more is read.
    R.Full = true;
    News.Full = true;
    News.Following = false;
  }
  return Finished ? Step::Resting : Step::NeedData;
}

// Stores the line in part Text[0, Length) at Element, over a copy of the line buffer. As if
// whole, a UTF-8 sequence its end cuts short is kept as its bytes, as at the end of a whole line.
void Loader::PutInPart(uint8_t* Element, const uint8_t* Text, size_t Length, bool AsWhole) {
  Reading& R = *Own;
  if (R.PartRow == R.Fill.Count && R.PartLength == Length && R.PartWhole == AsWhole) return;
  std::memcpy(&R.PartBuffer, &R.Fill.Buffer, sizeof R.PartBuffer);
  const size_t Kept =
      Settings.Encoding == TextEncoding::Utf8 && !AsWhole ? WithoutCutSequence(Text, Length) : Length;
  const size_t Count = MakeLineText(Text, Kept, Settings.Encoding, R.PartBuffer.Chars, Settings.Colours);
  R.PartBuffer.Length = static_cast<uint8_t>(Count);
  const uint16_t Bytes = static_cast<uint16_t>(1 + Count > R.Fill.Used ? 1 + Count : R.Fill.Used);
  platform::CopyInPieces(Element, reinterpret_cast<const uint8_t*>(&R.PartBuffer), Bytes);
  varray::EndPutInPlace(Settings.Store, Element, Bytes);
  R.PartRow = R.Fill.Count;
  R.PartLength = Length;
  R.PartWhole = AsWhole;
  Publish(true);
}

// One batch of lines into the store, under the store's lock. Lines go in as a batch written in
// place into the elements of one page (so that no put can fail), and none beyond the first screen
// while it is not in yet. Lines are taken from the reader's buffer without a read; a line that is
// not whole in the buffer is read on its own.
Loader::Step Loader::LoadBatch() {
  Reading& R = *Own;
  Filling& Fill = R.Fill;
  platform::TextFile& Input = *R.Input;
  varray::VArray* const Store = Settings.Store;
  const TextEncoding Encoding = Settings.Encoding;
  platform::Held Guard(StoreAfterProgram());
  if (Fill.Count >= MaxLines) return AtLimit();
  const uint16_t Rows = Settings.RowsPerScreen;
  uint16_t InPage;
  uint8_t* const First = varray::BeginPutInPlace(Store, Fill.Count, 0, InPage);
  if (First == nullptr) {
    (void)varray::VArrayResult();
    return Fail(Fault::WriteSwap);
  }
  size_t Most = MaxLines - Fill.Count;
  if (Most > size_t{InPage} + 1) Most = size_t{InPage} + 1;
  if (Most > BatchLines) Most = BatchLines;
  if (Fill.Count < Rows && Most > size_t{Rows} - Fill.Count) Most = Rows - Fill.Count;
  const bool Copied = Fill.LongestBefore;
  platform::LineSpan Batch[BatchLines];
  size_t Found = 0;
  // The first line goes on its own, so that a byte order mark can be taken off it.
  const bool Batched = !Fill.AtFileStart || Encoding != TextEncoding::Utf8;
  if (!Batched) {
  } else if (Copied) {
    size_t Tail;
    Found = platform::TakeBufferedLinesCopying(Input, Batch, Most, First + 1, LineElementSize, MaxLineLength,
                                               Fill.Used - 1u, Tail);
    // The start of a line that is not whole in the buffer is its element's until the line's put.
    if (Tail != 0)
      varray::EndPutInPlace(Store, First + Found * LineElementSize, static_cast<uint16_t>(1 + Tail));
  } else {
    Found = platform::TakeBufferedLines(Input, Batch, Most);
  }
  // A line read on its own (the one at the end of the reader's buffer, most often) goes through
  // the line buffer; it leaves the choice of way for the lines after it as it was.
  bool OnItsOwn = false;
  if (Found == 0) {
    BringBufferUpToDate(Fill);  // the read overwrites the buffer
    const platform::LineRead Read = platform::TakeLine(Input, Batch[0]);
    if (Read == platform::LineRead::End) {
      if (platform::IoResult() != 0) return Fail(Fault::ReadFile);
      NoteDamage(true);
      News.Done = true;
      News.Waiting = false;
      return Step::Ended;
    }
    if (Read == platform::LineRead::Waiting) return AtDataEnd(true);
    if (!DropByteOrderMark(Encoding, Fill, Input, Batch[0], Read == platform::LineRead::Whole)) {
      Fill.AtFileStart = false;
      Publish(false);
      return Step::Stored;
    }
    if (Read == platform::LineRead::Partial) {
      // A pipe's line goes on when more comes; a regular file's shows as if whole at its end
      // while it is not followed.
      const bool AtEnd = !R.Regular || platform::TextFileAllRead(Input);
      const bool AsWhole = R.Regular && AtEnd && !R.Followed;
      // The file's first bytes may yet turn out to be a byte order mark, which leaves no line.
      if (Batch[0].Length == 0 || (!AsWhole && StartsLikeByteOrderMark(Encoding, Fill, Batch[0]))) {
        if (News.LastInPart) Publish(false);
        R.PartRow = NoRow;
        return AtDataEnd(AtEnd);
      }
      PutInPart(First, Batch[0].Text, Batch[0].Length, AsWhole);
      return AtDataEnd(AtEnd);
    }
    Found = 1;
    OnItsOwn = true;
  }
  Fill.AtFileStart = false;
  for (size_t I = 0; I < Found; ++I) {
    const platform::LineSpan& Line = Batch[I];
    uint8_t* const Element = First + I * LineElementSize;
    const size_t Kept = Line.Length < MaxLineLength ? Line.Length : MaxLineLength;
    if (Line.Plain && 1 + Kept >= Fill.Used) {
      if (!Copied) platform::CopyInPieces(Element + 1, Line.Text, Kept);
      Element[0] = static_cast<uint8_t>(Kept);
      varray::EndPutInPlace(Store, Element, static_cast<uint16_t>(1 + Kept));
      Fill.LongestBefore = Kept >= LongLine;
      Fill.Used = static_cast<uint16_t>(1 + Kept);
      Fill.Stale = Kept;
      Fill.StaleFrom = Line.Text;
      Fill.Buffer.Length = static_cast<uint8_t>(Kept);
    } else {
      // What the copying pass wrote of the line is the element's until the line buffer replaces it.
      if (Copied) varray::EndPutInPlace(Store, Element, static_cast<uint16_t>(1 + Kept));
      BringBufferUpToDate(Fill);
      const size_t Count =
          Line.Plain ? MakePlainLineText(Line.Text, Line.Length, Fill.Buffer.Chars)
                     : MakeLineText(Line.Text, Line.Length, Encoding, Fill.Buffer.Chars, Settings.Colours);
      Fill.Buffer.Length = static_cast<uint8_t>(Count);
      if (1 + Count > Fill.Used) Fill.Used = static_cast<uint16_t>(1 + Count);
      platform::CopyInPieces(Element, reinterpret_cast<const uint8_t*>(&Fill.Buffer), Fill.Used);
      varray::EndPutInPlace(Store, Element, Fill.Used);
      if (!OnItsOwn) Fill.LongestBefore = false;
    }
    ++Fill.Count;
  }
  // The lines handed out stay in the reader's buffer only until its next read.
  if (OnItsOwn) BringBufferUpToDate(Fill);
  // The copying pass may have written the start of the next line where a line in part was.
  R.PartRow = NoRow;
  Publish(false);
  News.Waiting = false;
  News.Done = false;
  if (Fill.Count == MaxLines) {
    // Full for good: the input is not followed from here on, and a regular file's end is final.
    R.Full = true;
    R.Followed = false;
    News.Full = true;
    News.Following = false;
    if (R.Regular) platform::SetLive(Input, false);
  }
  return Fill.Count == Rows ? Step::FirstScreen : Step::Stored;
}

// Back to the first line, for a file read again from its start.
void Loader::Restart() {
  Reading& R = *Own;
  platform::Held Guard(StoreAfterProgram());
  R.Fill = Filling{};
  R.PartRow = NoRow;
  News.Lines = 0;
  News.LastInPart = false;
  ++News.Changes;
  ++News.Restarts;
}

// A followed regular file at its end: read again from the start when it got shorter than what was
// read, or when another file took its name.
void Loader::LookForReplacement() {
  Reading& R = *Own;
  if (platform::TextFileShrank(*R.Input)) {
    if (platform::SeekText(*R.Input, 0)) Restart();
    (void)platform::IoResult();
    return;
  }
  if (Settings.FromStandardInput || platform::IsSameFile(*R.Input, Settings.Path)) return;
  // Not yet there while the old one is moved away: looked for again at the next poll.
  if (!platform::OpenText(*R.Spare, Settings.Path, Settings.AsBytes)) {
    (void)platform::IoResult();
    return;
  }
  (void)platform::CloseText(*R.Input);
  (void)platform::IoResult();
  platform::TextFile* const Old = R.Input;
  R.Input = R.Spare;
  R.Spare = Old;
  platform::SetLive(*R.Input, true);
  Restart();
}

void Loader::WakeProgramThread(bool Urgent) {
  Reading& R = *Own;
  if (!R.Threaded || Settings.Post == nullptr) return;
  // Mere progress is told only when there is some (a followed file's quiet look is none), and
  // at most every NewsInterval_us. The news's changes are the loader's own to write.
  if (!Urgent && News.Changes == R.ChangesTold) return;
  const int64_t Now_us = platform::MonotonicNow_us();
  if (!Urgent && Now_us - R.LastWake_us < NewsInterval_us) return;
  R.LastWake_us = Now_us;
  R.ChangesTold = News.Changes;
  Settings.Post();
}

// Brings following to what the program's thread wants: not for an input that has ended or a full
// store. True when it changed.
bool Loader::FollowAsWanted() {
  Reading& R = *Own;
  const bool Wanted = FollowWanted.load() && !R.Over && !R.Full;
  // The program's thread may have told the news itself (SetFollowing): it is made right here.
  const bool Told = FollowTold.exchange(false);
  if (Wanted == R.Followed && !Told) return false;
  const bool Changed = Wanted != R.Followed;
  R.Followed = Wanted;
  {
    platform::Held Guard(StoreAfterProgram());
    News.Following = Wanted;
  }
  WakeProgramThread(true);
  return Changed;
}

void Loader::Run() {
  Reading& R = *Own;
  while (!QuitWanted.load()) {
    if (FollowAsWanted()) R.Resting = false;
    if (R.Over || R.Resting) {
      (void)platform::WaitReadableOrWoken(-1, LoaderWake, -1);
      continue;
    }
    const Step Done = LoadBatch();
    // More data that is there at once (an endless line) is no news worth a wake of its own.
    WakeProgramThread(Done != Step::Stored && Done != Step::NeedData);
    platform::TextFile& Input = *R.Input;
    switch (Done) {
      case Step::Stored:
      case Step::FirstScreen:
        break;
      case Step::NeedData:
        if (Input.MayWait) {
          if (platform::WaitReadableOrWoken(Input.Handle, LoaderWake, 0) == platform::WaitOutcome::TimedOut) {
            WakeProgramThread(true);  // all there is so far is stored: the screen may show it
            (void)platform::WaitReadableOrWoken(Input.Handle, LoaderWake, -1);
          }
        } else if (platform::TextFileAllRead(Input)) {
          // A look that found nothing new is no news: a quiet followed file wakes nobody.
          if (News.Changes != R.ChangesTold) WakeProgramThread(true);
          LookForReplacement();
          (void)platform::WaitReadableOrWoken(-1, LoaderWake, FollowPoll_ms);
        }
        break;
      case Step::Resting:
        R.Resting = true;
        break;
      case Step::Ended:
        R.Over = true;
        // A pipe or a device is done with; a regular file's end was a Ctrl-Z.
        if (!R.Regular) {
          const bool Closed = platform::CloseText(Input);
          if (!Closed || platform::IoResult() != 0) {
            {
              platform::Held Guard(StoreAfterProgram());
              (void)Fail(Fault::CloseFile);
            }
            WakeProgramThread(true);
          }
        }
        break;
      case Step::Limit:
      case Step::Failed:
        R.Over = true;
        break;
    }
  }
}

bool Loader::LoadHere(bool (*GiveWay)()) {
  Reading& R = *Own;
  constexpr int64_t Slice_us = int64_t{platform::GiveWaySlice_ms} * 1000;
  int64_t Asked_us = platform::MonotonicNow_us() - Slice_us;
  for (;;) {
    if (platform::StopRequested()) return false;
    if (GiveWay != nullptr) {
      const int64_t Now_us = platform::MonotonicNow_us();
      if (Now_us - Asked_us >= Slice_us) {
        Asked_us = Now_us;
        if (GiveWay()) return false;
      }
    }
    const Step Done = LoadBatch();
    if (Done == Step::Failed || Done == Step::Ended || Done == Step::Limit || Done == Step::Resting) break;
    if (Done == Step::NeedData && R.Input->MayWait &&
        !platform::WaitReadableUnlessStopped(R.Input->Handle, GiveWay))
      return false;
  }
  R.Over = true;
  bool Closed = true;
  for (platform::TextFile& File : R.Files) {
    if (File.Handle >= 0 && !platform::CloseText(File)) Closed = false;
  }
  if (!Closed || platform::IoResult() != 0) {
    platform::Held Guard(StoreLock);
    if (News.Failure == Fault::None) (void)Fail(Fault::CloseFile);
  }
  return true;
}

}  // namespace lines
