// Text files, read line by line through a buffer.
//
// The line rules (platform/os/linerules.h): a carriage return, a carriage return followed by a line
// feed, or a line feed alone ends a line. A Ctrl-Z (1Ah) ends the file: the line in progress ends
// before it and nothing after it is read; the physical end of the file does the same, so a last
// line without a line end is still a line, and a file that ends in a line end has no empty line
// after it. Of a line longer than MaxRawLine characters the first MaxRawLine are returned and the
// rest, up to and including its line end, is skipped.
//
// A file that starts with the magic of a compressed format is read as its text, decompressed
// (platform/os/bytereader.h), unless it is opened AsBytes; its positions are then those of the
// text, and a damaged stream ends the text where the damage lies, with no failure.
//
// Failures set the file services' result (IoResult in platform/os/status.h) and never stop the program.
//
// No read ever waits: opening does not (a FIFO with no writer yet opens at once), and a file that
// has no data right now says so, for a reader on a thread of its own that does its own waiting, on
// the file's descriptor and a wake of its own.
#ifndef QUILBY_PLATFORM_OS_TEXTFILE_H_
#define QUILBY_PLATFORM_OS_TEXTFILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/os/bytereader.h"

namespace platform {

// 255 characters of up to four bytes each, so that a line of UTF-8 text keeps as many characters
// as one in a one-byte character set.
constexpr size_t MaxRawLine = 4 * 255;
constexpr size_t TextBufferSize = 65536;

struct TextFile {
  int Handle = -1;
  size_t Pos = 0;             // next unread byte in Buffer
  size_t Filled = 0;          // bytes of Buffer that hold file data
  int64_t BufferAt = -1;      // the file offset of Buffer[0]; -1 when the descriptor cannot seek
  size_t Carried = 0;         // TakeLine: bytes in Spill of a line whose end is not read yet
  bool AtEnd = false;         // the physical end or a Ctrl-Z has been reached
  bool EndIsFinal = false;    // the end is a Ctrl-Z or a failed read, which no later data undoes
  bool MayWait = false;       // not a regular file: data may come later, and TakeLine polls for it
  bool Live = false;          // a regular file whose physical end is not final (SetLive)
  bool SkipLineFeed = false;  // TakeLine: a line ended in a CR that was the last byte read so far
  bool LineEnded = false;     // TakeLine: the last Whole line had a line end (not the end of the file)
  uint8_t Buffer[TextBufferSize];
  uint8_t Spill[MaxRawLine];  // a line that a refill of Buffer would overwrite
  ByteReader Reader;          // the descriptor's bytes, decompressed when they are compressed
};

// Opens Path for reading; a File that is still open is closed first. False, with IoResult set, when
// it cannot be opened (a directory cannot). AsBytes: a compressed file is read as its bytes.
bool OpenText(TextFile& File, const std::string& Path, bool AsBytes = false);

// Opens standard input for reading, as OpenText opens a file: a pipe, a FIFO, a terminal or a
// redirected file. Closing File leaves standard input itself open. False, with IoResult set, when
// it cannot be opened (it is closed, or a directory).
bool OpenStandardInput(TextFile& File, bool AsBytes = false);

// One line as the reader hands it out: its characters, its length, and whether it is plain: true
// only when the line holds no tab and no byte at or above 80h (false may also mean "not looked at").
struct LineSpan {
  const uint8_t* Text = nullptr;
  size_t Length = 0;
  bool Plain = false;
};

// Hands out, in order, up to Max of the next lines that lie whole in the buffer together with the
// byte after their stop (which tells a CR alone from a CR LF), and moves past them; it stops before
// any other line (one that reaches the buffer's end, or one that a Ctrl-Z ends), which TakeLine then
// reads. Never reads the file, so it sets no IoResult, and the characters stay valid until the
// file is next read. Plain is exact for every line handed out. For a reader of many lines: one pass of
// vector steps finds each line and tests it on the way.
size_t TakeBufferedLines(TextFile& File, LineSpan* Lines, size_t Max);

// TakeBufferedLines for a reader that keeps each line in a place of its own, Stride bytes after the
// one before, starting at To: the one pass that finds a line copies it there. Line I goes to
// To + I * Stride; of a plain line its first min(Length, Room) bytes are copied, of one that is not
// plain a first part of them or none, and nothing else is written there. The lines are handed out as
// TakeBufferedLines hands them out, except that it stops after the first line that is not plain or
// whose copy is shorter than Least, where Least rises to each copy's length as lines are handed
// out: every line but the last one handed out is plain and no shorter than any before it.
// When it stops before a line that it has started to copy (one that is not whole in the buffer,
// or that a Ctrl-Z ends), Tail is how many of that line's first bytes were written at its place
// (To + Count * Stride; 0 when none); otherwise 0. Never reads the file, so the characters of the
// lines it hands out stay valid until the file is next read.
size_t TakeBufferedLinesCopying(TextFile& File, LineSpan* Lines, size_t Max, uint8_t* To, size_t Stride,
                                size_t Room, size_t Least, size_t& Tail);

namespace detail {
// TakeBufferedLinesCopying as it runs on a machine without AVX2, wherever it runs: the same lines,
// copies and Tail. For tests.
size_t TakeBufferedLinesCopyingNarrow(TextFile& File, LineSpan* Lines, size_t Max, uint8_t* To, size_t Stride,
                                      size_t Room, size_t Least, size_t& Tail);
}  // namespace detail

// What TakeLine found.
enum class LineRead : uint8_t {
  Whole,    // the next line, which the reader has moved past
  Partial,  // the line so far: its end is not read yet
  Waiting,  // no data right now, and no line started
  End,      // nothing more comes
};

// Reads the next line without ever waiting for data, and without looking at the stop request.
//   Whole: Line is the next line, by the line rules above, with Plain false.
//   Partial: a line has started but its end is not read yet, and either the file has no more data
//     right now or this call has read TextBufferSize bytes of the line (so that an endless line
//     still gives the caller a turn between calls). Line holds the first min(so far, MaxRawLine)
//     bytes of it; the next call goes on with the same line, giving Partial again or Whole.
//   Waiting: no data right now, and no line started: the caller waits for File.Handle to poll
//     readable (or, for a Live regular file, for a timer of its own) and calls again.
//   End: the physical end (of a file that is not Live), a Ctrl-Z, or a failed read (IoResult set).
//     A last line without a line end has been handed out Whole before.
// "No data right now" is a poll with no timeout on a file that may wait, and the physical end of a
// Live regular file; a regular file's read never waits. A CR that is the last byte of the data so
// far ends its line at once, and an LF that turns out to be the next byte is then skipped, so that a
// CR LF pair split between two writes is one line end. The characters stay valid until the next
// call on File. TakeBufferedLines and TakeBufferedLinesCopying may be called between calls.
LineRead TakeLine(TextFile& File, LineSpan& Line);

// Whether the physical end of a regular file is final. A Live file's data may grow: at its end
// TakeLine gives Partial (a line started) or Waiting, and a later call reads on from where it
// stopped. Turned on for a file that has reached its physical end, that end is undone (not one at
// a Ctrl-Z or a failed read). It has no effect on a file that may wait (a pipe ends when its
// writer closes). Every file is opened not Live.
void SetLive(TextFile& File, bool Live);

// The file offset of the next byte the reader hands out: every byte read into a line (a Partial
// one too) or skipped as a line end is behind it, a Ctrl-Z is not. -1 when the file is not open or
// its descriptor cannot seek.
int64_t TextFilePosition(TextFile& File);

// Whether every byte the file holds now has been handed out: its size is at most the position,
// or, for a compressed file, its end has been read and all of its text handed out.
bool TextFileAllRead(TextFile& File);

// Whether the file is now shorter than what has been read of it (cut short, to be read again).
bool TextFileShrank(TextFile& File);

// Whether the file is read decompressed (known at the open for a regular file, once its first
// bytes are read for any other).
bool TextFileDecompressing(const TextFile& File);

// The damage of a compressed file's stream: null when there is none, else the reason, with At the
// compressed byte where it lies. AtRest: the end is not waited at, so a stream that it cuts short
// is damaged too (while followed, an unfinished tail only waits for more).
const char* TextFileDamage(const TextFile& File, bool AtRest, uint64_t& At);

// Moves a regular file's reading to Offset: the buffer, the line in progress and the end are
// dropped, and reading goes on from Offset. False, with IoResult set, when the file is not open,
// is not a regular file, or the seek fails (a negative Offset). A compressed file goes back to
// its start only (Offset 0).
bool SeekText(TextFile& File, int64_t Offset);

// True when Path names the open file itself (the same device and inode), false when it names
// another or nothing. Sets IoResult only when the file is not open.
bool IsSameFile(TextFile& File, const std::string& Path);

// The file's size in bytes, leaving the read position alone; -1 when it is not open or on error.
int64_t TextFileSize(TextFile& File);

// Closes the file. False, with IoResult set, when the close fails.
bool CloseText(TextFile& File);

}  // namespace platform

#endif  // QUILBY_PLATFORM_OS_TEXTFILE_H_
