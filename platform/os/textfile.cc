#include "platform/os/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstring>

#include "platform/os/bytecopy.h"
#include "platform/os/linerules.h"
#include "platform/os/readat.h"
#include "platform/os/status.h"

// The reader keeps one buffer of the file at a time; Pos..Filled is what is still unread. A line is
// found by scanning for the first of the three bytes that stop a line (CR, LF, Ctrl-Z), a vector
// step at a time (platform/os/linerules.h). A line that lies whole in the buffer is handed out where it lies;
// only one that a refill would overwrite is copied, to Spill, in one piece per buffer it spans. A Ctrl-Z is
// never consumed: it shrinks Filled to its own position and sets AtEnd, so that every later call sees the end
// at once.
//
// TakeLine keeps a line whose end is not read yet in Spill (Carried bytes of it) and always leaves
// the buffer used up when it returns with such a line, or with a line feed still to be skipped:
// the batch readers, which start at Pos, then find nothing to take until TakeLine has read on.

namespace platform {
namespace {

// The first byte in [P, End) that stops a line, or End. A step of bytes is tested at a time, the
// last few bytes one at a time.
const uint8_t* FindLineStop(const uint8_t* P, const uint8_t* End) {
  while (End - P >= static_cast<ptrdiff_t>(NarrowStep)) {
    const uint32_t Stops = LineStopBits<NarrowStep>(P);
    if (Stops != 0) return P + std::countr_zero(Stops);
    P += NarrowStep;
  }
  while (P < End && !IsLineStop(*P)) ++P;
  return P;
}

bool IsOpen(const TextFile& File) {
  if (File.Handle >= 0) return true;
  SetIoResult(IoFileNotOpen);
  return false;
}

// Empties the buffer, keeping BufferAt the offset of Buffer[0].
void DropBuffer(TextFile& File) {
  if (File.BufferAt >= 0) File.BufferAt += static_cast<int64_t>(File.Filled);
  File.Pos = 0;
  File.Filled = 0;
}

// Appends what still fits of Run bytes at Piece to the Length characters of the line kept in
// File.Spill; beyond MaxRawLine the line is still scanned for its end, but no longer kept. Returns
// the new length.
size_t KeepInSpill(TextFile& File, size_t Length, const uint8_t* Piece, size_t Run) {
  const size_t Room = MaxRawLine - Length;
  const size_t Kept = Run < Room ? Run : Room;
  std::memcpy(File.Spill + Length, Piece, Kept);
  return Length + Kept;
}

// What a read that never waits found.
enum class Fill : uint8_t { Data, NoneNow, End };

// Reads the next piece of the file into the buffer, which must be used up, without waiting: on a
// file that may wait only when its descriptor polls readable (or hung up, when the read tells the
// end), and on a Live regular file its physical end is no data yet.
Fill RefillNow(TextFile& File) {
  DropBuffer(File);
  if (File.AtEnd) return Fill::End;
  File.Reader.Live = File.Live;
  size_t Got = 0;
  switch (ReadBytesNow(File.Reader, File.Buffer, sizeof File.Buffer, Got)) {
    case ByteRead::Data:
      File.Filled = Got;
      return Fill::Data;
    case ByteRead::NoneNow:
      return Fill::NoneNow;
    case ByteRead::Failed:
      File.AtEnd = true;
      File.EndIsFinal = true;
      return Fill::End;
    case ByteRead::End:
      break;
  }
  File.AtEnd = true;
  // A damaged stream is not undone by more data.
  if (File.Reader.Broken) File.EndIsFinal = true;
  return Fill::End;
}

// Leaves the reading state as a freshly opened file has it, with no descriptor.
void ForgetState(TextFile& File) {
  File.Handle = -1;
  File.Pos = 0;
  File.Filled = 0;
  File.BufferAt = -1;
  File.Carried = 0;
  File.AtEnd = false;
  File.EndIsFinal = false;
  File.Live = false;
  File.SkipLineFeed = false;
  CloseByteReader(File.Reader);
  File.Reader.Handle = -1;
}

// Closes File if it is still open and leaves it as a file never opened, for an open to start from.
void CloseAndForget(TextFile& File) {
  if (File.Handle >= 0) close(File.Handle);
  ForgetState(File);
  File.MayWait = false;
}

// Where reading starts on a descriptor just opened; -1 when it cannot seek.
int64_t StartOffset(int Handle) { return static_cast<int64_t>(lseek(Handle, 0, SEEK_CUR)); }

// Starts the reader on a descriptor just opened; a compressed file's positions count its text.
void StartReading(TextFile& File, int Handle, bool Regular, bool AsBytes) {
  File.Handle = Handle;
  File.MayWait = !Regular;
  File.BufferAt = StartOffset(Handle);
  OpenByteReader(File.Reader, Handle, File.MayWait, AsBytes);
  if (Regular) SniffFile(File.Reader, File.BufferAt);
  if (Decompressing(File.Reader)) File.BufferAt = 0;
}

// Ends the file at the Ctrl-Z in the buffer at File.Pos.
void StopAtMark(TextFile& File) {
  File.Filled = File.Pos;
  File.AtEnd = true;
  File.EndIsFinal = true;
}

}  // namespace

bool OpenText(TextFile& File, const std::string& Path, bool AsBytes) {
  CloseAndForget(File);
  if (Path.empty() || Path.find('\0') != std::string::npos) {
    SetIoResult(IoFileNotFound);
    return false;
  }
  // A FIFO with no writer would hold a blocking open until one comes, where nothing could end
  // the wait; it is opened without waiting, and TakeLine polls it before every read.
  const int Handle = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (Handle < 0) {
    SetIoResult(LastSystemError());
    return false;
  }
  struct stat Info {};
  const bool Known = fstat(Handle, &Info) == 0;
  const int Flags = Known ? fcntl(Handle, F_GETFL) : -1;
  if (!Known || S_ISDIR(Info.st_mode) || Flags < 0 || fcntl(Handle, F_SETFL, Flags & ~O_NONBLOCK) != 0) {
    SetIoResult(Known && S_ISDIR(Info.st_mode) ? uint16_t{IoAccessDenied} : LastSystemError());
    close(Handle);
    return false;
  }
  StartReading(File, Handle, S_ISREG(Info.st_mode), AsBytes);
  return true;
}

bool OpenStandardInput(TextFile& File, bool AsBytes) {
  CloseAndForget(File);
  // A copy of the descriptor, so that closing the file leaves standard input in place and no file
  // opened later takes its number.
  const int Handle = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  if (Handle < 0) {
    SetIoResult(LastSystemError());
    return false;
  }
  struct stat Info {};
  const bool Known = fstat(Handle, &Info) == 0;
  if (!Known || S_ISDIR(Info.st_mode)) {
    SetIoResult(Known ? uint16_t{IoAccessDenied} : LastSystemError());
    close(Handle);
    return false;
  }
  // A pipe above all; a redirected file may have been read partly, and is read from where it stands.
  StartReading(File, Handle, S_ISREG(Info.st_mode), AsBytes);
  return true;
}

LineRead TakeLine(TextFile& File, LineSpan& Line) {
  Line = {File.Spill, 0, false};
  if (!IsOpen(File)) return LineRead::End;
  size_t Scanned = 0;  // bytes of this line that this call has read
  while (true) {
    if (File.Pos >= File.Filled) {
      const Fill Got = RefillNow(File);
      if (Got == Fill::NoneNow) {
        Line.Length = File.Carried;
        return File.Carried != 0 ? LineRead::Partial : LineRead::Waiting;
      }
      if (Got == Fill::End) {
        File.SkipLineFeed = false;
        if (File.Carried == 0) return LineRead::End;
        Line.Length = File.Carried;
        File.Carried = 0;
        File.LineEnded = false;
        return LineRead::Whole;
      }
    }
    if (File.SkipLineFeed) {
      File.SkipLineFeed = false;
      if (File.Buffer[File.Pos] == LineFeed) {
        ++File.Pos;
        continue;
      }
    }
    const uint8_t* Start = File.Buffer + File.Pos;
    const uint8_t* End = File.Buffer + File.Filled;
    const uint8_t* Stop = FindLineStop(Start, End);
    const size_t Run = static_cast<size_t>(Stop - Start);
    File.Pos += Run;
    if (Stop == End) {  // the line goes on in the next piece of the file, if any has come
      File.Carried = KeepInSpill(File, File.Carried, Start, Run);
      Scanned += Run;
      if (Scanned < TextBufferSize) continue;
      Line.Length = File.Carried;
      return LineRead::Partial;
    }
    const bool Started = File.Carried != 0 || Run != 0;
    if (File.Carried != 0) {
      Line.Length = KeepInSpill(File, File.Carried, Start, Run);
      File.Carried = 0;
    } else {
      Line.Text = Start;
      Line.Length = Run < MaxRawLine ? Run : MaxRawLine;
    }
    const uint8_t Ending = *Stop;
    if (Ending == EndOfFileMark) {
      StopAtMark(File);
      File.LineEnded = false;
      return Started ? LineRead::Whole : LineRead::End;
    }
    File.LineEnded = true;
    ++File.Pos;
    if (Ending == CarriageReturn) {
      // Whether a line feed follows is known only once the next byte is read, and the read
      // overwrites the buffer the line may lie in.
      if (File.Pos >= File.Filled) {
        if (Line.Text != File.Spill) std::memcpy(File.Spill, Line.Text, Line.Length);
        Line.Text = File.Spill;
        if (RefillNow(File) == Fill::NoneNow) File.SkipLineFeed = true;
      }
      if (File.Pos < File.Filled && File.Buffer[File.Pos] == LineFeed) ++File.Pos;
    }
    return LineRead::Whole;
  }
}

void SetLive(TextFile& File, bool Live) {
  File.Live = Live;
  if (Live && !File.MayWait && File.AtEnd && !File.EndIsFinal) File.AtEnd = false;
}

int64_t TextFilePosition(TextFile& File) {
  if (!IsOpen(File) || File.BufferAt < 0) return -1;
  return File.BufferAt + static_cast<int64_t>(File.Pos);
}

bool SeekText(TextFile& File, int64_t Offset) {
  if (!IsOpen(File)) return false;
  if (File.MayWait) {
    SetIoResult(IoInvalidHandle);
    return false;
  }
  const bool Decompressed = Decompressing(File.Reader);
  if (Decompressed && Offset != 0) {
    SetIoResult(IoInvalidHandle);
    return false;
  }
  if (lseek(File.Handle, static_cast<off_t>(Offset), SEEK_SET) < 0) {
    SetIoResult(LastSystemError());
    return false;
  }
  if (Decompressed) {
    OpenByteReader(File.Reader, File.Handle, false, File.Reader.AsBytes);
    SniffFile(File.Reader, 0);
  } else {
    File.Reader.InPos = File.Reader.InFilled = 0;
  }
  File.Pos = 0;
  File.Filled = 0;
  File.BufferAt = Offset;
  File.Carried = 0;
  File.SkipLineFeed = false;
  File.AtEnd = false;
  File.EndIsFinal = false;
  return true;
}

bool TextFileAllRead(TextFile& File) {
  const int64_t Size = TextFileSize(File);
  if (!Decompressing(File.Reader)) return Size <= TextFilePosition(File);
  return File.Pos >= File.Filled && File.Reader.RawAtEnd && !BytesPending(File.Reader);
}

bool TextFileShrank(TextFile& File) {
  const int64_t Size = TextFileSize(File);
  if (Size < 0) return false;
  const int64_t Read =
      Decompressing(File.Reader) ? static_cast<int64_t>(File.Reader.RawRead) : TextFilePosition(File);
  return Read >= 0 && Size < Read;
}

bool TextFileDecompressing(const TextFile& File) { return Decompressing(File.Reader); }

const char* TextFileDamage(const TextFile& File, bool AtRest, uint64_t& At) {
  return ByteDamage(File.Reader, AtRest, At);
}

bool IsSameFile(TextFile& File, const std::string& Path) {
  return IsOpen(File) && NamesHandle(Path, File.Handle);
}

// The buffer is taken a step at a time from the first line's start, and each step's special bytes
// (anything but printable ASCII) are found with one comparison; their kinds come from a few more, as
// bit masks. Lines are then cut by walking the special bytes' bits in order, so that finding where
// one line ends and the next starts needs no load. A CR at a step's last byte looks at the next
// byte itself.
size_t TakeBufferedLines(TextFile& File, LineSpan* Lines, size_t Max) {
  constexpr unsigned Step = NarrowStep;
  constexpr uint32_t LastBit = uint32_t{1} << (Step - 1);
  const uint8_t* const End = File.Buffer + File.Filled;
  const uint8_t* LineStart = File.Buffer + File.Pos;
  size_t Count = 0;
  bool Marked = false;  // the line so far holds a tab or a byte at or above 80h
  uint32_t Taken = 0;   // the first byte of this step is the LF of a CR LF already taken
  for (const uint8_t* Block = LineStart; Count < Max; Block += Step) {
    if (Taken == 0) {  // runs of printable ASCII are passed over two steps at a time
      while (End - Block >= 2 * Step && IsPrintable<Step, 2 * Step>(Block)) Block += 2 * Step;
    }
    if (End - Block < Step) break;
    uint32_t Special = SpecialBits<Step>(Block) & ~Taken;
    Taken = 0;
    if (Special == 0) continue;
    const uint32_t Crs = EqualBits<Step>(Block, CarriageReturn);
    const uint32_t Lfs = EqualBits<Step>(Block, LineFeed);
    const uint32_t Marks = EqualBits<Step>(Block, EndOfFileMark);
    const uint32_t Odd = TabOrHighBits<Step>(Block);
    while (Special != 0) {
      const uint32_t Bit = Special & (0u - Special);
      Special ^= Bit;
      if ((Bit & Odd) != 0) {
        Marked = true;
        continue;
      }
      if ((Bit & Marks) != 0) goto Done;       // a line that a Ctrl-Z ends is TakeLine's
      if ((Bit & (Crs | Lfs)) == 0) continue;  // another control character, part of the line
      const uint8_t* const Stop = Block + std::countr_zero(Bit);
      const uint8_t* Next = Stop + 1;
      if ((Bit & Crs) != 0) {
        if (Bit != LastBit) {
          if ((Lfs & (Bit << 1)) != 0) {
            ++Next;
            Special &= ~(Bit << 1);
          }
        } else {
          if (Next == End) goto Done;  // the byte after the CR is not in the buffer yet
          if (*Next == LineFeed) {
            ++Next;
            Taken = 1;
          }
        }
      }
      const size_t Run = static_cast<size_t>(Stop - LineStart);
      Lines[Count++] = {LineStart, Run < MaxRawLine ? Run : MaxRawLine, !Marked};
      LineStart = Next;
      Marked = false;
      if (Count == Max) goto Done;
    }
  }
Done:
  File.Pos = static_cast<size_t>(LineStart - File.Buffer);
  return Count;
}

namespace {

// Copies the printable ASCII at Block to To, a block at a time while the blocks lie before Fence,
// and returns where it stopped: at Fence's last block or at the block that holds a special byte.
template <unsigned Width>
[[gnu::always_inline]] inline const uint8_t* CopyPrintable(const uint8_t* Block, const uint8_t* Fence,
                                                           uint8_t* To) {
  for (; Fence - Block >= BlockBytes; Block += BlockBytes, To += BlockBytes) {
    if (!IsPrintable<Width, BlockBytes>(Block)) break;
    CopySteps<Width, BlockBytes>(To, Block);
  }
  return Block;
}

// Each line is taken a narrow step at a time from its start; a step without special bytes is
// stored at once where the caller wants the line, a block at a time while they fit, and the step
// that ends the line is finished with one store of the line's last step of bytes (overlapping the
// store before it), so that nothing past the line's end is written. Once a tab or a high byte is
// seen copying stops: the caller makes such a line into text from its raw bytes. Width is the step
// the bulk of each line is copied in.
template <unsigned Width>
[[gnu::always_inline]] inline size_t TakeLinesCopying(TextFile& File, LineSpan* Lines, size_t Max,
                                                      uint8_t* To, size_t Stride, size_t Room, size_t Least,
                                                      size_t& Tail) {
  constexpr unsigned Step = NarrowStep;
  size_t Count = 0;
  size_t Started = 0;  // what is written of a line that is not handed out
  const uint8_t* const End = File.Buffer + File.Filled;
  const uint8_t* Start = File.Buffer + File.Pos;
  while (Count < Max) {
    uint8_t* const Copy = To + Count * Stride;
    bool Plain = true;
    // The bulk of a long line, up to where the buffer or the copy's room ends.
    const uint8_t* const Fence = static_cast<size_t>(End - Start) < Room ? End : Start + Room;
    const uint8_t* Block = CopyPrintable<Width>(Start, Fence, Copy);
    size_t Copied = static_cast<size_t>(Block - Start);  // the line's first Copied bytes are at Copy
    const uint8_t* Stop = nullptr;
    for (; End - Block >= Step; Block += Step) {
      const size_t At = static_cast<size_t>(Block - Start);
      if (SpecialBits<Step>(Block) != 0) {
        const uint32_t Ends = LineStopBits<Step>(Block);
        // A tab or a high byte before the line's end makes the line other than plain; other control
        // characters are part of it.
        const uint32_t Before = Ends == 0 ? ~uint32_t{0} : (Ends & (0u - Ends)) - 1;
        if ((TabOrHighBits<Step>(Block) & Before) != 0) Plain = false;
        if (Ends != 0) {
          Stop = Block + std::countr_zero(Ends);
          break;
        }
      }
      if (Plain && At + Step <= Room) {
        CopySteps<Step, Step>(Copy + At, Block);
        Copied = At + Step;
      }
    }
    Started = Copied;
    if (Stop == nullptr || *Stop == EndOfFileMark) break;  // the line is TakeLine's
    const uint8_t* Next = Stop + 1;
    if (*Stop == CarriageReturn) {
      if (Next == End) break;  // the byte after the CR is not in the buffer yet
      if (*Next == LineFeed) ++Next;
    }
    Started = 0;
    const size_t Run = static_cast<size_t>(Stop - Start);
    const size_t Kept = Run < Room ? Run : Room;
    if (Plain) {
      if (Kept >= Step) {
        CopySteps<Step, Step>(Copy + Kept - Step, Start + Kept - Step);
      } else {
        CopyInPieces(Copy, Start, Kept);
      }
    }
    Lines[Count++] = {Start, Run < MaxRawLine ? Run : MaxRawLine, Plain};
    Start = Next;
    if (!Plain || Kept < Least) break;
    Least = Kept;
  }
  File.Pos = static_cast<size_t>(Start - File.Buffer);
  Tail = Started;
  return Count;
}

#if defined(QUILBY_WIDE_STEPS)
// Everything inlined, so that the wide steps' instructions come in where the machine has them.
[[gnu::target("avx2"), gnu::flatten]] size_t TakeLinesCopyingWide(TextFile& File, LineSpan* Lines, size_t Max,
                                                                  uint8_t* To, size_t Stride, size_t Room,
                                                                  size_t Least, size_t& Tail) {
  return TakeLinesCopying<WideStep>(File, Lines, Max, To, Stride, Room, Least, Tail);
}
#endif

}  // namespace

size_t TakeBufferedLinesCopying(TextFile& File, LineSpan* Lines, size_t Max, uint8_t* To, size_t Stride,
                                size_t Room, size_t Least, size_t& Tail) {
#if defined(QUILBY_WIDE_STEPS)
  if (HasWideSteps()) return TakeLinesCopyingWide(File, Lines, Max, To, Stride, Room, Least, Tail);
#endif
  return detail::TakeBufferedLinesCopyingNarrow(File, Lines, Max, To, Stride, Room, Least, Tail);
}

size_t detail::TakeBufferedLinesCopyingNarrow(TextFile& File, LineSpan* Lines, size_t Max, uint8_t* To,
                                              size_t Stride, size_t Room, size_t Least, size_t& Tail) {
  return TakeLinesCopying<NarrowStep>(File, Lines, Max, To, Stride, Room, Least, Tail);
}

int64_t TextFileSize(TextFile& File) {
  if (!IsOpen(File)) return -1;
  struct stat Info {};
  if (fstat(File.Handle, &Info) != 0) {
    SetIoResult(LastSystemError());
    return -1;
  }
  return static_cast<int64_t>(Info.st_size);
}

bool CloseText(TextFile& File) {
  if (!IsOpen(File)) return false;
  const int Handle = File.Handle;
  ForgetState(File);
  // The descriptor is released even when close reports a failure, so it is never closed twice.
  if (close(Handle) != 0) {
    SetIoResult(LastSystemError());
    return false;
  }
  return true;
}

}  // namespace platform
