#include "lister/loader.h"

#include <atomic>
#include <cstring>

#include "lines/linetext.h"
#include "lister/endings.h"
#include "lister/state.h"
#include "lister/view.h"
#include "platform/input/input.h"
#include "platform/os/bytecopy.h"
#include "platform/os/console.h"
#include "platform/os/process.h"
#include "platform/os/status.h"
#include "platform/os/textfile.h"
#include "platform/os/wakeup.h"
#include "varray/varray.h"

namespace lister {

using namespace lines;

TextEncoding FileEncoding = TextEncoding::Utf8;
bool FileCut = false;
platform::Lock StoreLock;

namespace {

// The program thread's wish for the store, which the loader waits out before its next batch.
std::atomic<int> ProgramWaiting{0};
platform::Lock HandOverLock;
platform::Condition HandedOver;  // ProgramWaiting fell to 0

platform::Lock& StoreForProgram() {
  ProgramWaiting.fetch_add(1);
  return StoreLock;
}

// StoreLock for the loader, once the program thread does not want it.
platform::Lock& StoreAfterProgram() {
  if (ProgramWaiting.load() > 0) {
    platform::Held Guard(HandOverLock);
    while (ProgramWaiting.load() > 0) platform::Wait(HandedOver, Guard);
  }
  return StoreLock;
}

// The input file with its read buffer; too large for the stack. Only the loader touches it.
platform::TextFile Input;
// A file that took the shown file's name while it was followed, opened before the old one goes.
platform::TextFile Replacement;
std::string InputName;
bool InputIsRegular = false;

LoadNews News;  // guarded by StoreLock
uint32_t LoadCount = 0;

platform::Thread LoaderThread;
platform::Wakeup LoaderWake;
std::atomic<bool> QuitWanted{false};
std::atomic<bool> FollowWanted{false};
int64_t LastWake_us = 0;
bool Live = false;  // the reader reads on at the end of the regular file

// A grown regular file is looked at this often while followed; the program thread is woken at most
// this often for mere progress.
constexpr int FollowPoll_ms = 100;
constexpr int64_t NewsInterval_us = 16000;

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
Filling Fill;
// A line in part, built over the line buffer without changing it.
StoredLine PartBuffer;

constexpr size_t LongLine = 48;
constexpr size_t BatchLines = 64;

void BringBufferUpToDate() {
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

// True while the file's first line so far is the start of a byte order mark and nothing else.
bool StartsLikeByteOrderMark(const platform::LineSpan& Line) {
  if (FileEncoding != TextEncoding::Utf8 || !Fill.AtFileStart || Line.Length >= sizeof ByteOrderMark)
    return false;
  return std::memcmp(Line.Text, ByteOrderMark, Line.Length) == 0;
}

// Takes a byte order mark off the file's first line. False when the mark was all of the file's
// text: a mark that the file's end (or a Ctrl-Z) follows leaves no line.
bool DropByteOrderMark(platform::LineSpan& Line, bool Whole) {
  if (FileEncoding != TextEncoding::Utf8 || !Fill.AtFileStart) return true;
  if (Line.Length >= sizeof ByteOrderMark &&
      std::memcmp(Line.Text, ByteOrderMark, sizeof ByteOrderMark) == 0) {
    Line.Text += sizeof ByteOrderMark;
    Line.Length -= sizeof ByteOrderMark;
    if (Whole && Line.Length == 0 && !Input.LineEnded) return false;
  }
  return true;
}

void Publish(bool InPart) {
  News.Lines = static_cast<uint16_t>(Fill.Count + (InPart ? 1 : 0));
  News.LastInPart = InPart;
  ++News.Changes;
}

enum class Step {
  Stored,       // lines went in; more may follow at once
  FirstScreen,  // the first screen's lines are in
  NeedData,     // all the file has given so far is in
  Ended,        // the file's end
  Limit,        // the store is full
  Failed,       // News.Failure says why
};

Step Fail(std::string_view Message) {
  News.Failure = Message;
  News.Ended = true;
  return Step::Failed;
}

// At the line limit: whether more of the file is left decides the title. A file that may wait
// for data is asked when it has some.
Step AtLimit() {
  if (Live) {
    platform::SetLive(Input, false);
    Live = false;
  }
  platform::LineSpan Line;
  const platform::LineRead Read = platform::TakeLine(Input, Line);
  if (Read == platform::LineRead::Waiting) return Step::NeedData;
  if (Read == platform::LineRead::End && platform::IoResult() != 0) return Fail(MsgReadFile);
  News.Cut = Read != platform::LineRead::End;
  News.Ended = true;
  News.Following = false;
  News.Waiting = false;
  return Step::Limit;
}

// Stores the line in part at First, over a copy of the line buffer.
void PutInPart(uint8_t* First, const platform::LineSpan& Line) {
  std::memcpy(&PartBuffer, &Fill.Buffer, sizeof PartBuffer);
  const size_t Length =
      FileEncoding == TextEncoding::Utf8 ? WithoutCutSequence(Line.Text, Line.Length) : Line.Length;
  const size_t Count = MakeLineText(Line.Text, Length, FileEncoding, PartBuffer.Chars);
  PartBuffer.Length = static_cast<uint8_t>(Count);
  const uint16_t Bytes = static_cast<uint16_t>(1 + Count > Fill.Used ? 1 + Count : Fill.Used);
  platform::CopyInPieces(First, reinterpret_cast<const uint8_t*>(&PartBuffer), Bytes);
  varray::EndPutInPlace(Lines, First, Bytes);
}

// One batch of lines into the store, under StoreLock. Lines go in as a batch written in place into
// the elements of one page (so that no put can fail), and none beyond the first screen while it
// is not drawn yet. Lines are taken from the reader's buffer without a read; a line that is not
// whole in the buffer is read on its own.
Step LoadBatch() {
  platform::Held Guard(StoreAfterProgram());
  if (Fill.Count >= MaxLines) return AtLimit();
  const uint16_t Rows = ViewState.RowsPerScreen;
  uint16_t Following;
  uint8_t* const First = varray::BeginPutInPlace(Lines, Fill.Count, 0, Following);
  if (First == nullptr) {
    (void)varray::VArrayResult();
    return Fail(MsgWriteSwap);
  }
  size_t Most = MaxLines - Fill.Count;
  if (Most > size_t{Following} + 1) Most = size_t{Following} + 1;
  if (Most > BatchLines) Most = BatchLines;
  if (Fill.Count < Rows && Most > size_t{Rows} - Fill.Count) Most = Rows - Fill.Count;
  const bool Copied = Fill.LongestBefore;
  platform::LineSpan Batch[BatchLines];
  size_t Found = 0;
  // The first line goes on its own, so that a byte order mark can be taken off it.
  const bool Batched = !Fill.AtFileStart || FileEncoding != TextEncoding::Utf8;
  if (!Batched) {
  } else if (Copied) {
    size_t Tail;
    Found = platform::TakeBufferedLinesCopying(Input, Batch, Most, First + 1, LineElementSize, MaxLineLength,
                                               Fill.Used - 1u, Tail);
    // The start of a line that is not whole in the buffer is its element's until the line's put.
    if (Tail != 0)
      varray::EndPutInPlace(Lines, First + Found * LineElementSize, static_cast<uint16_t>(1 + Tail));
  } else {
    Found = platform::TakeBufferedLines(Input, Batch, Most);
  }
  // A line read on its own (the one at the end of the reader's buffer, most often) goes through
  // the line buffer; it leaves the choice of way for the lines after it as it was.
  bool OnItsOwn = false;
  if (Found == 0) {
    BringBufferUpToDate();  // the read overwrites the buffer
    const platform::LineRead Read = platform::TakeLine(Input, Batch[0]);
    if (Read == platform::LineRead::End) {
      if (platform::IoResult() != 0) return Fail(MsgReadFile);
      News.Ended = true;
      News.Waiting = false;
      return Step::Ended;
    }
    if (Read == platform::LineRead::Waiting) {
      News.Waiting = true;
      return Step::NeedData;
    }
    if (!DropByteOrderMark(Batch[0], Read == platform::LineRead::Whole)) {
      Fill.AtFileStart = false;
      Publish(false);
      return Step::Stored;
    }
    if (Read == platform::LineRead::Partial) {
      // The file's first bytes may yet turn out to be a byte order mark: no line so far.
      if (StartsLikeByteOrderMark(Batch[0])) {
        News.Waiting = true;
        return Step::NeedData;
      }
      PutInPart(First, Batch[0]);
      Publish(true);
      News.Waiting = true;
      return Step::NeedData;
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
      varray::EndPutInPlace(Lines, Element, static_cast<uint16_t>(1 + Kept));
      Fill.LongestBefore = Kept >= LongLine;
      Fill.Used = static_cast<uint16_t>(1 + Kept);
      Fill.Stale = Kept;
      Fill.StaleFrom = Line.Text;
      Fill.Buffer.Length = static_cast<uint8_t>(Kept);
    } else {
      // What the copying pass wrote of the line is the element's until the line buffer replaces it.
      if (Copied) varray::EndPutInPlace(Lines, Element, static_cast<uint16_t>(1 + Kept));
      BringBufferUpToDate();
      const size_t Count = Line.Plain ? MakePlainLineText(Line.Text, Line.Length, Fill.Buffer.Chars)
                                      : MakeLineText(Line.Text, Line.Length, FileEncoding, Fill.Buffer.Chars);
      Fill.Buffer.Length = static_cast<uint8_t>(Count);
      if (1 + Count > Fill.Used) Fill.Used = static_cast<uint16_t>(1 + Count);
      platform::CopyInPieces(Element, reinterpret_cast<const uint8_t*>(&Fill.Buffer), Fill.Used);
      varray::EndPutInPlace(Lines, Element, Fill.Used);
      if (!OnItsOwn) Fill.LongestBefore = false;
    }
    ++Fill.Count;
  }
  // The lines handed out stay in the reader's buffer only until its next read.
  if (OnItsOwn) BringBufferUpToDate();
  Publish(false);
  News.Waiting = false;
  return Fill.Count == Rows ? Step::FirstScreen : Step::Stored;
}

// Back to the first line, for a file read again from its start.
void Restart() {
  platform::Held Guard(StoreAfterProgram());
  Fill = Filling{};
  News.Lines = 0;
  News.LastInPart = false;
  ++News.Changes;
  ++News.Restarts;
}

// A regular file at its end while followed: read again from the start when it got shorter than
// what was read, or when another file took its name.
void LookForReplacement() {
  const int64_t Size = platform::TextFileSize(Input);
  const int64_t Position = platform::TextFilePosition(Input);
  if (Size >= 0 && Position >= 0 && Size < Position) {
    if (platform::SeekText(Input, 0)) Restart();
    (void)platform::IoResult();
    return;
  }
  if (platform::IsSameFile(Input, InputName)) return;
  // Not yet there while the old one is moved away: looked for again at the next poll.
  if (!platform::OpenText(Replacement, InputName)) {
    (void)platform::IoResult();
    return;
  }
  (void)platform::CloseText(Input);
  (void)platform::IoResult();
  Input = Replacement;
  Replacement.Handle = -1;
  Replacement.Filled = Replacement.Pos = 0;
  platform::SetLive(Input, true);
  Restart();
}

void WakeProgramThread(bool Urgent) {
  const int64_t Now_us = platform::MonotonicNow_us();
  if (!Urgent && Now_us - LastWake_us < NewsInterval_us) return;
  LastWake_us = Now_us;
  platform::WakeInput();
}

void FollowAsWanted() {
  if (!InputIsRegular) {
    platform::Held Guard(StoreAfterProgram());
    News.Following = FollowWanted.load() && !News.Cut;
    return;
  }
  const bool Wanted = FollowWanted.load();
  platform::Held Guard(StoreAfterProgram());
  if (News.Cut || (News.Ended && !Wanted)) {
    News.Following = false;
    return;
  }
  if (Wanted != Live) {
    platform::SetLive(Input, Wanted);
    Live = Wanted;
    if (Wanted) News.Ended = false;
  }
  News.Following = Wanted;
}

void* LoaderMain(void*) {
  while (!QuitWanted.load()) {
    FollowAsWanted();
    const Step Done = LoadBatch();
    // More data that is there at once (an endless line) is no news worth a wake of its own.
    WakeProgramThread(Done != Step::Stored && Done != Step::NeedData);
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
        } else if (platform::TextFileSize(Input) <= platform::TextFilePosition(Input)) {
          WakeProgramThread(true);
          LookForReplacement();
          (void)platform::WaitReadableOrWoken(-1, LoaderWake, FollowPoll_ms);
        }
        break;
      case Step::Ended:
        // A pipe or a device is done with; a regular file stays open, to be followed.
        if (!InputIsRegular && Input.Handle >= 0) {
          const bool Closed = platform::CloseText(Input);
          if (!Closed || platform::IoResult() != 0) {
            {
              platform::Held Guard(StoreAfterProgram());
              (void)Fail(MsgCloseFile);
            }
            WakeProgramThread(true);
          }
        }
        [[fallthrough]];
      case Step::Limit:
      case Step::Failed:
        (void)platform::WaitReadableOrWoken(-1, LoaderWake, -1);
        break;
    }
  }
  return nullptr;
}

// Opens the file and makes everything ready for its first line; a failure ends the program.
void Begin(const std::string& Name) {
  ViewState.FirstColumn = 1;
  ViewState.TopLine = 1;
  ViewState.LineCount = 0;
  MarkerTable = {};
  FileCut = false;
  (void)platform::IoResult();  // nothing earlier may be taken for a failure of this file
  const bool Opened =
      platform::StandardInputIsText() ? platform::OpenStandardInput(Input) : platform::OpenText(Input, Name);
  if (!Opened || platform::IoResult() != 0) FatalError(MsgOpenFile);
  if (platform::TextFileSize(Input) < 0) FatalError(MsgReadFile);
  InputName = Name;
  InputIsRegular = !Input.MayWait;
  Live = false;
  Fill = Filling{};
  QuitWanted.store(false);
  platform::Held Guard(StoreLock);
  News = LoadNews{};
  News.Load = ++LoadCount;
  News.Started_us = platform::MonotonicNow_us();
}

void SetViewToLines() {
  ViewState.LineCount = Fill.Count;
  ViewState.LastTopLine =
      Fill.Count < ViewState.RowsPerScreen ? Fill.Count : Fill.Count - ViewState.RowsPerScreen + 1;
}

// The whole load on the program thread.
void LoadHere() {
  {
    platform::Held Guard(StoreLock);
    News.OnThisThread = true;
  }
  for (;;) {
    // A stop request (the quit signals, the window's close) ends the program wherever the load is.
    if (platform::StopRequested()) Shutdown();
    const Step Done = LoadBatch();
    if (Done == Step::Failed) FatalError(News.Failure);
    if (Done == Step::Ended || Done == Step::Limit) break;
    if (Done == Step::FirstScreen) {
      SetViewToLines();
      RedrawScreen();
    }
    if (Done == Step::NeedData && Input.MayWait && !platform::WaitReadableUnlessStopped(Input.Handle))
      Shutdown();
  }
  FileCut = News.Cut;
  SetViewToLines();
  if (Fill.Count < ViewState.RowsPerScreen) RedrawScreen();
  if (!platform::CloseText(Input) || platform::IoResult() != 0) FatalError(MsgCloseFile);
}

}  // namespace

void LoadFile(const std::string& Name) {
  Begin(Name);
  LoadHere();
}

void StartLoad(const std::string& Name) {
  if (LoaderWake.Fds[0] < 0) (void)platform::OpenWakeup(LoaderWake);
  Begin(Name);
  // Without a thread of its own the file is loaded at once, as it always could be.
  if (!platform::StartThread(LoaderThread, LoaderMain, nullptr)) LoadHere();
}

void ForgetLoad() {
  StopLoader();
  platform::Held Guard(StoreLock);
  News = LoadNews{};
}

LoadNews TakeLoadNews() {
  StoreHeld Guard;
  return News;
}

StoreHeld::StoreHeld() : Guard(StoreForProgram()) {}

StoreHeld::~StoreHeld() {
  Guard.Release();
  if (ProgramWaiting.fetch_sub(1) == 1) {
    platform::Held Waking(HandOverLock);
    platform::WakeAll(HandedOver);
  }
}

void SetFollowing(bool On) {
  FollowWanted.store(On);
  platform::RaiseWakeup(LoaderWake);
}

void StopLoader() {
  if (!LoaderThread.Running) return;
  QuitWanted.store(true);
  platform::RaiseWakeup(LoaderWake);
  platform::JoinThread(LoaderThread);
}

}  // namespace lister
