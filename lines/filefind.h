// Find through a whole file of any size: the line that holds a text, read straight from the file in
// large blocks by several threads, with no line cut at any length.
//
// A line holds the text when the characters it shows contain it, matched as find matches the
// stored lines: the line's bytes become characters by the rule of lines/linetext.h (UTF-8 decoded
// to the PC character set, or every byte its PC glyph), a tab becomes spaces up to the next
// multiple of 8 characters, and both sides are upper-cased through the PC character set's table
// ("a" and "A" alike, "è" matches "E"). Only here nothing is cut: a line of any length is searched
// whole, and a match's column may be any number. A match never crosses a line end. The line rules
// are the line index's (lines/lineindex.h): CR, CR LF and LF alone end a line, and a Ctrl-Z (1Ah)
// is an ordinary character: every byte of the file is in its lines.
//
// The threads and their buffers are taken once by FileFind::SetUp; a search allocates nothing. Each
// thread reads blocks of its own with pread (the descriptor's file offset is never used, so other
// readers of the same descriptor are not disturbed) and skips with SIMD over the bytes that cannot
// start a match; only a line that holds a possible start is decoded and matched exactly.
#ifndef QUILBY_LINES_FILEFIND_H_
#define QUILBY_LINES_FILEFIND_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "lines/linetext.h"
#include "lines/source.h"
#include "lines/textmatch.h"

namespace lines {

// The block each thread reads at a time: large enough that a system call and a hand-over between
// threads cost little beside the scan of it, small enough that the blocks of eight threads stay
// in the processor's caches.
constexpr size_t FileFindBlockBytes = 2 * 1024 * 1024;
constexpr int MaxFileFindThreads = 8;

struct FileFindRequest {
  int Handle = -1;      // the open file, read with pread only
  int64_t Start = 0;    // a byte offset where a line starts: the search goes on from its line
  int64_t End = 0;      // the range of the file to look through: [0, End)
  bool Forward = true;  // the lines after Start's, or (false) those before it
  // False: forward, Start's line and those after it only, with no wrap to the first line (for what
  // came after a search through the rest).
  bool Wrap = true;
  TextEncoding Encoding = TextEncoding::Utf8;
  bool Colours = false;            // the lines' colour codes are read out: the text they show is matched
  bool SkipByteOrderMark = false;  // a UTF-8 byte order mark at offset 0 is not part of line 1
  // Set by another thread (a key) to stop the search; looked at every few milliseconds. May be
  // null.
  const std::atomic<bool>* Stop = nullptr;
};

enum class FileFindResult : uint8_t {
  Found,
  NotFound,
  Stopped,    // the stop was asked for before the search was through
  ReadError,  // a pread failed; IoResult is not touched
  NotSetUp,   // SetUp has not run (or failed)
};

struct FileFindMatch {
  FileFindResult Result = FileFindResult::NotFound;
  int64_t LineStart = 0;  // the byte offset where the matching line starts (after a skipped mark)
  int64_t Column = 0;     // the 1-based column of the match's first character, tabs expanded
  // A character of the line at or a little before the match, where the line's characters may be
  // read from for the match's row: its column and the byte offset where it starts (its colours
  // are not known). NearColumn 0: none.
  int64_t NearColumn = 0;
  int64_t NearByte = 0;
};

struct FinderState;

// One finder: its threads and buffers, for one search at a time.
class FileFind {
 public:
  FileFind();
  ~FileFind();  // ends it
  FileFind(const FileFind&) = delete;
  FileFind& operator=(const FileFind&) = delete;

  // Takes the threads (ThreadCount of them, 0: as many as the machine has, up to
  // MaxFileFindThreads) and their buffers (each a little over BlockBytes, at least 64) for every
  // search that follows. Set up again, the old ones are given back first. False, with nothing set
  // up, when no thread or no memory can be had.
  bool SetUp(int ThreadCount = 0, size_t BlockBytes = FileFindBlockBytes);

  // Ends the threads and gives the buffers back. Nothing happens when nothing is set up.
  void End();

  // Looks for Text through every line of [0, End) once. Forward: the lines after Start's line up to
  // the end, then from the first line round to Start's line, which comes last. Backward: the lines
  // before Start's line down to the first, then from the last line down to Start's, which comes last.
  // The earliest line in that order that holds Text wins, at its first match. A Start at or beyond End is
  // taken as End (forward: from the first line; backward: from the last). The first line starts after the
  // byte order mark when SkipByteOrderMark is set and the mark is there; a Start inside the mark is taken as
  // that line's start. An empty Text is in no line. Waits for the search to end; one search runs at a time.
  FileFindMatch Find(const FileFindRequest& Request, const FindText& Text);

  // Marks every line that starts in [Request.Start, Request.End) and holds Text: a thread looks
  // through a block as a search does, notes every matching line of it, and the blocks' lines are
  // handed over through Marks in file order, the first of them numbered FirstLine (Request.Start
  // is that line's start; Forward and Wrap are not asked). The result is NotFound once through,
  // never Found. Waits for the run to end, as Find does.
  FileFindMatch MarkLines(const FileFindRequest& Request, const FindText& Text, uint32_t FirstLine,
                          const LineMarks& Marks);

  // The bytes the search that runs (or ran last) has looked at so far: for a progress display, read
  // from any thread.
  int64_t Progress() const;

  // Scans with 16-byte SIMD only, as on a machine without AVX2, from the next set-up on. For tests.
  void UseNarrowScan(bool Narrow);

 private:
  // The search's state for Request and Text; false, with the result in Early, when there is
  // nothing to look through (or no finder, or the mark could not be read).
  bool Begin(const FileFindRequest& Request, const FindText& Text, bool Marking, FileFindMatch& Early);

  std::unique_ptr<FinderState> Finder;
  bool Narrow = false;
};

}  // namespace lines

#endif  // QUILBY_LINES_FILEFIND_H_
