// A source of lines: what the lister's view, commands, find, status row, print and ends ask of the
// text they show, whichever way its lines are got. Two sources implement it: the line store,
// which a loader fills from the file (lines/storesource.h), and the line index of a whole file,
// which reads lines from the file when they are wanted (lines/indexsource.h). The lister chooses
// one at start-up and never asks which it has; what differs between them (how far a page moves,
// how far Right goes, the most lines there can be) is what the source reports here.
//
// Threads: every member is called on the program's thread. A source may do its work on threads
// of its own; it then calls the PostNews it was made with (from any thread) when it has news, and
// the program's thread asks Look for it. Nothing is drawn by a source.
#ifndef QUILBY_LINES_SOURCE_H_
#define QUILBY_LINES_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lines/colourcodes.h"
#include "lines/textmatch.h"

namespace lines {

// Tells the program's thread, from any thread, that a source has news (platform::WakeInput).
using PostNews = void (*)();

// Why a source cannot go on. The lister ends the program with each one's fatal message.
enum class Fault : uint8_t {
  None,
  FileNotFound,
  OpenFile,   // the input cannot be opened
  ReadFile,   // its size cannot be had, or a read failed
  CloseFile,  // closing it failed
  WriteSwap,  // storing a line failed, or the copy of a stream could not be written
  ReadSwap,   // a stored line could not be read back
  Memory,     // no memory, thread or swap file for the source
};

// How the view's moves go over a source's lines. The store keeps the PC lister's rules exactly;
// the index those of a screenful (a page is RowsPerScreen - 1 lines both ways and never goes
// beyond LastTopLine, LineDown stops at LastTopLine, a file shorter than a screen has LastTopLine
// 1, so that End, find and keeping to the end show the last screenful).
struct ViewRules {
  int PageUpExtra = 1;             // PgUp goes back by RowsPerScreen + PageUpExtra lines
  bool PageDownToLastTop = false;  // PgDn stops at LastTopLine, not at LineCount
  int LineDownDistance = 20;       // LineDown acts while TopLine + this < LineCount; 0: RowsPerScreen - 1
  bool ShortTopIsFirst = false;    // LastTopLine is 1, not LineCount, for a file shorter than a screen
  int64_t LastColumnStop = 128;    // the largest first column; 0: none (Right goes on while rows do)
  bool ShowsPosition = false;      // the status row shows "lines 1-23 of N" when nothing else
};

constexpr ViewRules PcRules{};
constexpr ViewRules ScreenfulRules{-1, true, 0, true, 0, true};

// LastTopLine for Count lines on Rows rows by Rules.
uint32_t LastTopLineFor(const ViewRules& Rules, uint32_t Count, uint16_t Rows);

// What a source is doing, for the status row.
enum class Work : uint8_t {
  Idle,
  Loading,    // lines are read into the store ("Loading... 12,345 lines", once it has taken a while)
  Indexing,   // the index is built ("Indexing 43%", or the bytes read when the size is not known)
  Filtering,  // the lines a filter shows are looked for ("Filtering 43%")
};

// What a source has done so far, as the program's thread takes it.
struct SourceNews {
  uint32_t Lines = 0;       // lines so far; the last may still be in part
  bool LastInPart = false;  // the last line's end has not come yet
  uint32_t Changes = 0;     // moves with every change a view could see
  uint32_t Restarts = 0;    // times the input was read again from its start (cut short, replaced)
  bool Done = false;        // nothing more comes unless it is followed
  bool Waiting = false;     // all the input has given so far is in; more may come
  bool Full = false;        // the source holds all the lines it may: no more are taken
  bool Cut = false;         // the input had more lines than that
  bool Following = false;   // the source reads on at the input's end as it grows
  Fault Failure = Fault::None;
  Work Doing = Work::Idle;
  int Percent = -1;        // of the input's size, while indexing or filtering; -1 when not known
  uint64_t Bytes = 0;      // of the input read so far
  int64_t Started_us = 0;  // when this load began, on platform::MonotonicNow_us
  // A compressed input's stream is damaged (corrupt, or cut short at an end that is final): every
  // line before the damage is in, and nothing after it comes. Why, in words that stay valid while
  // the source lives (empty while the stream is whole), and the compressed byte where it lies.
  std::string_view Damage;
  uint64_t DamagedAt = 0;
};

// The widest screen a terminal gives, in characters; a row never asks for more.
constexpr size_t MaxRowCharacters = 1024;

// The characters a row shows: a view into the source's own buffer, valid until the next call.
struct RowText {
  const uint8_t* Chars = nullptr;
  size_t Count = 0;
  bool More = false;  // the line has characters beyond these
  // With the colour codes read (-R): the colours of Chars, in the same buffer's lifetime; else null.
  const CharColours* Colours = nullptr;
  Fault Failure = Fault::None;
};

// A find and how it stands.
struct FindRequest {
  FindText Text;
  uint32_t From = 0;  // the line it goes on from (0 in an empty source)
  bool Forward = true;
};
enum class FindState : uint8_t { Idle, Running, Found, NotFound };
struct FindOutcome {
  FindState State = FindState::Idle;
  uint32_t Line = 0;       // Found: the line
  int64_t Column = 0;      // Found: the 1-based column of the match's first character
  int Percent = 0;         // Running: how far through what it looks at
  int64_t Started_us = 0;  // Running: when it began
  Fault Failure = Fault::None;
};

// Where marking goes on from: a line and, for a source whose lines are read from a file, the byte
// offset where it starts.
struct MarkPlace {
  uint32_t Line = 1;
  uint64_t Offset = 0;
};

// Every line that holds a text, as a filter asks for it: the lines of each run the source looked
// through, handed over in line order from one thread at a time. Bits holds a bit for each of the
// Count lines from FirstLine on (bit I % 64 of word I / 64 for line FirstLine + I), set where the
// line holds the text; Next is where a later run goes on: the line after them, or the last of them
// when its end has not come yet. Take must not call back into the source.
struct LineMarks {
  void (*Take)(void* Context, uint32_t FirstLine, uint32_t Count, const uint64_t* Bits,
               MarkPlace Next) = nullptr;
  void* Context = nullptr;
};

// A run of marking: the lines from From to the last one there is now.
struct MarkRequest {
  FindText Text;
  MarkPlace From;
  LineMarks Marks;
};

class LineSource {
 public:
  virtual ~LineSource() = default;

  // The moves' rules, fixed for the run.
  virtual const ViewRules& Rules() const = 0;
  // The end of the title once the input had more lines than the source holds, and the status
  // row's text once following has filled the source.
  virtual std::string_view CutTitleEnd() const = 0;
  virtual std::string_view FullText() const = 0;

  // The news as it stands now.
  virtual SourceNews Look() = 0;

  // The characters of line Line (1..Lines) from column Column (at least 1) on, at most Max of
  // them, as PC characters, tabs expanded. With the colour codes read, a code takes no column and
  // the characters come with their colours.
  virtual RowText Characters(uint32_t Line, int64_t Column, size_t Max) = 0;

  // Starts a find (one at a time; StopFind ends one that runs). Lines still to come are looked
  // through as they come, until the input ends or the find is stopped.
  virtual void StartFind(const FindRequest& Request) = 0;
  virtual FindOutcome LookAtFind() = 0;
  virtual void StopFind() = 0;

  // Starts marking every line that holds a text (one run at a time, never while a find runs;
  // StopMarking ends one that runs, and a run may be started again from the last line it handed
  // over). LookAtMarking tells how it stands: Running with its Percent, NotFound once the run is
  // through, Idle when it was stopped; a fault ends it too.
  virtual void StartMarking(const MarkRequest& Request) = 0;
  virtual FindOutcome LookAtMarking() = 0;
  virtual void StopMarking() = 0;

  // While the input is still being read: the line that holds the byte Percent (0..99) of the
  // input's size, once that byte's line is known; false where the source tells no such line (the
  // store, which goes by lines) or not yet.
  virtual bool LineAtShare(int Percent, uint32_t& Line) = 0;

  // Whether the source reads on at the input's end as it grows (a file on disk is looked at every
  // 100 ms), and reads it again from its start when it gets shorter or another file takes its
  // name. An input that cannot grow (a pipe at its end) just stays at its end.
  virtual void SetFollowing(bool On) = 0;

  // What print gives the print command. True: the file's own path (nothing to feed). False: the
  // command reads the text from NextPrintBlock, from its start after RewindPrint, block after
  // block until it gives null.
  virtual bool PrintsByName() const = 0;
  virtual void RewindPrint() = 0;
  virtual const uint8_t* NextPrintBlock(size_t& Count, Fault& Failure) = 0;

  // What print gives for one line, Line (1..Lines): its text piece after piece, with its line end.
  // Done counts what was given of it so far (0 at the start) and moves on with each piece; null
  // once the line is through (or with Failure set).
  virtual const uint8_t* LinePrintPiece(uint32_t Line, uint64_t& Done, size_t& Count, Fault& Failure) = 0;

  // The reason for a fault, for the line on standard error before the fatal message; empty when
  // there is none to tell.
  virtual std::string FaultReason() const = 0;

  // Ends the source's threads and waits for them; every end of the program does it before the
  // source's memory goes.
  virtual void Stop() = 0;
};

}  // namespace lines

#endif  // QUILBY_LINES_SOURCE_H_
