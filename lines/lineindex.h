// The line index of one whole file: where its lines start, for a mode that shows every line of a
// file of any size without holding its text. Lines are read from the file when they are wanted.
//
// The line rules are those of platform/os/textfile.h but for Ctrl-Z: CR, CR LF and LF alone end a
// line; a last line without a line end is a line; a file that ends in a line end has no empty line
// after it; an empty file has no lines. Lines are counted from 1. Every byte of the file is in its
// lines: a Ctrl-Z (1Ah) is an ordinary character, and ends nothing.
//
// What is kept: the byte offset of line 1 + k * B for every k (B = 1 << BlockShift lines), so that
// the most lines there can be take at most a few MB; besides, the start of the first line that
// begins LongSpanBytes or more past the previous kept start, so that a long line never has to be
// scanned to find the lines after it or its own end; at most 65,536 of those (64 GB of long lines
// at the default span): past them, long lines keep no starts of their own, and are scanned from the
// block's kept start. Any other line is found by scanning from the kept start before it: at most B
// lines and, while there is room for long spans, less than LongSpanBytes.
//
// The index is built beside the program by several threads, each reading chunks of the file into a
// buffer of its own (pread: the file offset is never used or moved, so other readers of the same
// descriptor are not disturbed) and counting their line ends with SIMD. The chunks' counts are put
// together in file order as they come, so the index grows from the start of the file, and a query
// waits only until the lines it needs are there (or, with NoWait, answers NotYet).
//
// Each LineIndex object is one file's index. SetUp takes all its memory and threads once (or, with
// ThreadsLater, StartEveryThread the threads); nothing is allocated after it. Queries may come
// from any thread; they are served one at a time.
#ifndef QUILBY_LINES_LINEINDEX_H_
#define QUILBY_LINES_LINEINDEX_H_

#include <cstddef>
#include <cstdint>
#include <memory>

namespace lines {

// The most lines a file can have here; a file with more is cut after this many.
constexpr uint32_t MaxIndexedLines = 4294967295u;

enum class IndexResult : uint8_t {
  Ok,
  NotYet,      // NoWait: the index has not got that far yet
  NoLine,      // no such line, or the offset lies in no line
  Cut,         // the file has more lines than the limit: the index ends after the last one it may hold
  Truncated,   // the file is now shorter than what was indexed: start again from its start
  ReadError,   // a read of the file failed: the index holds what came before the failure
  NotSetUp,    // SetUpLineIndex did not succeed (or was not called), or no index was started
  NoResources  // SetUpLineIndex: the memory or the threads could not be had
};

enum class WaitMode : uint8_t { Wait, NoWait };

struct LineIndexSettings {
  unsigned Threads = 0;                        // build threads; 0: as many as the machine has, at most 8
  size_t ChunkBytes = size_t{1} << 20;         // what a thread reads and counts at a time (any size from 1)
  size_t FirstChunkBytes = size_t{1} << 14;    // a build's first chunks grow from this to ChunkBytes
  unsigned BlockShift = 12;                    // B = 1 << BlockShift lines between kept line starts
  uint64_t LongSpanBytes = uint64_t{1} << 20;  // a start is kept at least this often, in bytes
  uint32_t LineLimit = MaxIndexedLines;        // for tests: the most lines indexed before the file is cut
  bool Narrow = false;                         // for tests: the SSE2 count even where the CPU has AVX2
  bool ThreadsLater = false;                   // no build thread until StartEveryThread
};

// A call from a build thread, with the caller's context.
struct IndexWake {
  void (*Call)(void* Context) = nullptr;
  void* Context = nullptr;
};

// How far the index is. Bytes [0, IndexedEnd) of the file are indexed and hold Lines lines (the
// last may still grow while the build runs, or when the file grows); Done once the build has
// ended, with Result telling how: Ok (the file's end), Cut, Truncated
// or ReadError.
struct LineIndexProgress {
  uint64_t IndexedEnd = 0;
  uint64_t TargetEnd = 0;  // the file's end as this build saw it
  uint32_t Lines = 0;
  bool Done = true;
  bool InputEnded = false;  // an Extend with EndsShort found the input's end
  IndexResult Result = IndexResult::NotSetUp;
};

struct IndexState;

// One file's index. A fresh object has nothing set up; SetUp takes its memory and threads.
class LineIndex {
 public:
  LineIndex();
  ~LineIndex();  // ends it
  LineIndex(const LineIndex&) = delete;
  LineIndex& operator=(const LineIndex&) = delete;

  // Takes the index's memory and starts its threads, which wait for a build. A set-up already made
  // is ended first. NoResources when memory or a thread cannot be had (nothing is then kept).
  IndexResult SetUp(const LineIndexSettings& Settings = {});

  // Starts the build threads that a set-up with ThreadsLater left for later (their memory is taken
  // already); until then a build goes no further than what Start counts itself, and a query
  // that waits for more waits for them. For a caller whose first use of the index must not compete
  // with the threads' start or with the build. Ok (also when there are none left to start), or
  // NoResources when a thread cannot be had (the build goes on with those it has).
  IndexResult StartEveryThread();

  // From the set-up on, AtEnd is called whenever a build comes to its end (on a build thread, with
  // the index's lock held: it must only signal), and OnProgress whenever the build has put more
  // together (on a build thread, without the lock; often: it must be cheap). Either may be empty.
  // For those that wait for the index and for other things: they are told instead of looking.
  // Up to four; false when there are already that many, or nothing is set up. Call it before the
  // first start.
  bool Listen(IndexWake AtEnd, IndexWake OnProgress);

  // Counts the starts: what was found out about the lines of one start (kept positions) does not
  // hold for the lines of another.
  uint32_t Generation();

  // Stops any build, ends the threads and gives the memory back.
  void End();

  // Starts indexing the file open as Handle from its start, forgetting any index before (a build
  // in progress is stopped first). The descriptor stays the caller's and must stay open while the
  // index is used. With SkipByteOrderMark, a UTF-8 byte order mark at the very start is not part of
  // line 1. Returns once the first few KB are indexed, on the calling thread (a first screen's lines
  // are then at hand without waiting for the build): Ok, or NotSetUp, or ReadError when the file
  // cannot be read at all. With EndsShort, a file whose reads end before its size has ended there
  // (InputEnded), as with Extend, instead of having been cut short.
  IndexResult Start(int Handle, bool SkipByteOrderMark, bool EndsShort = false);

  // Calls Wake once, from a build thread, as soon as the index holds Lines ended lines or the build
  // has ended: for a caller that waits for other things too (keys) and looks at the index when
  // woken. True; false when that holds already, and Wake is not called. A start forgets a Wake not
  // yet called.
  bool WakeWhenIndexed(uint32_t Lines, IndexWake Wake);

  // Stops a build in progress, waiting for its threads to leave it; what is indexed stays usable, and
  // Refresh goes on from where it stopped.
  void StopBuild();

  // How far the index is (LineIndexProgress).
  LineIndexProgress Progress();

  // For a file that may have changed since its build ended: when it has grown, indexes on to its
  // new end (a build beside the program again, Ok); when it is shorter than what was indexed,
  // Truncated (the index is kept as it is; start again). Nothing changes while a build runs (Ok),
  // once the input has ended (Ok), or when the build ended Cut or ReadError (that result).
  IndexResult Refresh();

  // Refresh for an input whose size the system does not tell (a device) or that is
  // written as it is read (a copy of a stream): indexes on to byte To instead of to the size. With
  // EndsShort, an input that gives fewer bytes than that has ended where it stopped (InputEnded),
  // instead of having been cut short (Truncated).
  IndexResult Extend(uint64_t To, bool EndsShort);

  // Waits until no build runs, at most Timeout_ms (-1: no limit): true when none runs.
  bool WaitBuild(int Timeout_ms = -1);

  // The byte offset in the file where line Line starts. With Wait, waits until the index has got
  // there or the build has ended; NoLine when the file has no such line.
  IndexResult LineStart(uint32_t Line, uint64_t& Offset, WaitMode Mode = WaitMode::Wait);

  // The line that holds byte Offset of the file (a line end belongs to the line it ends). NoLine
  // for an offset in the byte order mark that was skipped, or at or past the indexed end once the
  // build has ended.
  IndexResult LineOfOffset(uint64_t Offset, uint32_t& Line, WaitMode Mode = WaitMode::Wait);

  // The bytes of line Line from byte From of the line, up to Max of them and never its line end,
  // copied to Out; Count is how many (0 when the line is no longer than From). Reads only the bytes
  // asked for, so a read far into a long line costs what a read at its start does. While the build
  // runs, the last line found so far gives the bytes indexed so far (with Wait, it waits until the
  // index covers the range asked for or the line has ended).
  IndexResult ReadLineBytes(uint32_t Line, uint64_t From, uint8_t* Out, size_t Max, size_t& Count,
                            WaitMode Mode = WaitMode::Wait);

 private:
  std::unique_ptr<IndexState> S;
};

}  // namespace lines

#endif  // QUILBY_LINES_LINEINDEX_H_
