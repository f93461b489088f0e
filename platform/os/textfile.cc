#include "platform/os/textfile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "platform/os/bytecopy.h"
#include "platform/os/process.h"
#include "platform/os/readat.h"
#include "platform/os/status.h"

// The reader keeps one buffer of the file at a time; Pos..Filled is what is still unread. A line is
// found by scanning for the first of the three bytes that stop a line (CR, LF, Ctrl-Z), sixteen
// bytes at a time. A line that lies whole in the buffer is handed out where it lies; only one that a
// refill would overwrite is copied, to Spill, in one piece per buffer it spans. A Ctrl-Z is never
// consumed: it shrinks Filled to its own position and sets AtEnd, so that every later call sees the
// end at once.
//
// TakeLine keeps a line whose end is not read yet in Spill (Carried bytes of it) and always leaves
// the buffer used up when it returns with such a line, or with a line feed still to be skipped:
// the batch readers, which start at Pos, then find nothing to take until TakeLine has read on.

namespace platform {
namespace {

constexpr uint8_t CarriageReturn = 0x0D;
constexpr uint8_t LineFeed = 0x0A;
constexpr uint8_t EndOfFileMark = 0x1A;
constexpr uint8_t Tab = 0x09;

constexpr bool IsLineStop(uint8_t C) { return C == CarriageReturn || C == LineFeed || C == EndOfFileMark; }

#if defined(__SSE2__)
// Sixteen bytes of the buffer in an SSE2 register, and the tests that the line finders below make
// of them.
inline __m128i LoadBlock(const uint8_t* At) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(At)); }
inline void StoreBlock(uint8_t* At, __m128i Bytes) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(At), Bytes);
}
// Each byte's top bit, as bit I for byte I.
inline unsigned ByteMask(__m128i Bytes) { return static_cast<unsigned>(_mm_movemask_epi8(Bytes)); }
inline __m128i BytesEqual(__m128i Bytes, uint8_t C) {
  return _mm_cmpeq_epi8(Bytes, _mm_set1_epi8(static_cast<char>(C)));
}
// Bytes below 20h, or at or above 80h (negative as signed bytes), get their top bit set when 20h is
// taken off with signed saturation; printable ASCII does not.
inline __m128i SpecialBytes(__m128i Bytes) { return _mm_subs_epi8(Bytes, _mm_set1_epi8(0x20)); }
#endif

// Sixteen bytes of the buffer as one vector. The compiler turns the comparisons below into a few
// SIMD instructions where the machine has them, and into word operations where it has not.
using Block = uint8_t __attribute__((vector_size(16)));

// The first byte in [P, End) that stops a line, or End. Sixteen bytes are tested at a time; the
// last few bytes (and, on a big-endian machine, the block that holds the stop) one at a time.
const uint8_t* FindLineStop(const uint8_t* P, const uint8_t* End) {
  while (End - P >= static_cast<ptrdiff_t>(sizeof(Block))) {
    Block Bytes;
    std::memcpy(&Bytes, P, sizeof Bytes);
    const auto Stops = (Bytes == CarriageReturn) | (Bytes == LineFeed) | (Bytes == EndOfFileMark);
    uint64_t Halves[2];
    std::memcpy(Halves, &Stops, sizeof Halves);
    if ((Halves[0] | Halves[1]) != 0) {
      // A stop's byte is all ones; on a little-endian machine the lowest one is the first.
      if constexpr (std::endian::native == std::endian::little) {
        return P + (Halves[0] != 0 ? std::countr_zero(Halves[0]) / 8 : 8 + std::countr_zero(Halves[1]) / 8);
      }
      break;
    }
    P += sizeof(Block);
  }
  while (P < End && !IsLineStop(*P)) ++P;
  return P;
}

// Reads up to Count bytes into Data, after waiting for data where a read could wait; 0 at the end
// of the file or at a stop request, -1 on failure.
ssize_t ReadSome(TextFile& File, uint8_t* Data, size_t Count) {
  if (StopRequested()) return 0;
  if (File.MayWait && !WaitReadableUnlessStopped(File.Handle)) return 0;
  ssize_t Got;
  do {
    Got = read(File.Handle, Data, Count);
  } while (Got < 0 && LastCallInterrupted());  // a signal's handler ran: the read itself did not fail
  return Got;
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

// A failed read ends the file for good, with its cause in IoResult.
void FailRead(TextFile& File) {
  SetIoResult(LastSystemError());
  File.AtEnd = true;
  File.EndIsFinal = true;
}

// Reads the next piece of the file into the buffer, which must be used up. False at the physical
// end or on a failed read (IoResult set); either way the file is then at its end.
bool Refill(TextFile& File) {
  DropBuffer(File);
  if (File.AtEnd) return false;
  const ssize_t Count = ReadSome(File, File.Buffer, sizeof File.Buffer);
  if (Count < 0) FailRead(File);
  if (Count <= 0) {
    File.AtEnd = true;
    return false;
  }
  File.Filled = static_cast<size_t>(Count);
  return true;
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
  if (File.MayWait) {
    pollfd Poll{File.Handle, POLLIN, 0};
    int Ready;
    do {
      Ready = poll(&Poll, 1, 0);
    } while (Ready < 0 && LastCallInterrupted());
    if (Ready < 0) {
      FailRead(File);
      return Fill::End;
    }
    if (Ready == 0) return Fill::NoneNow;
  }
  ssize_t Count;
  do {
    Count = read(File.Handle, File.Buffer, sizeof File.Buffer);
  } while (Count < 0 && LastCallInterrupted());
  if (Count > 0) {
    File.Filled = static_cast<size_t>(Count);
    return Fill::Data;
  }
  if (Count < 0) {
    // Standard input may have been made non-blocking by another program sharing it.
    const int Number = LastSystemErrorNumber();
    if (Number == EAGAIN || Number == EWOULDBLOCK) return Fill::NoneNow;
    FailRead(File);
    return Fill::End;
  }
  if (File.Live && !File.MayWait) return Fill::NoneNow;
  File.AtEnd = true;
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
}

// Closes File if it is still open and leaves it as a file never opened, for an open to start from.
void CloseAndForget(TextFile& File) {
  if (File.Handle >= 0) close(File.Handle);
  ForgetState(File);
  File.MayWait = false;
}

// Where reading starts on a descriptor just opened; -1 when it cannot seek.
int64_t StartOffset(int Handle) { return static_cast<int64_t>(lseek(Handle, 0, SEEK_CUR)); }

// Ends the file at the Ctrl-Z in the buffer at File.Pos.
void StopAtMark(TextFile& File) {
  File.Filled = File.Pos;
  File.AtEnd = true;
  File.EndIsFinal = true;
}

}  // namespace

bool OpenText(TextFile& File, const std::string& Path) {
  CloseAndForget(File);
  if (Path.empty() || Path.find('\0') != std::string::npos) {
    SetIoResult(IoFileNotFound);
    return false;
  }
  // A FIFO with no writer would hold a blocking open until one comes, where nothing could end
  // the wait; opened without waiting, its first read waits instead, and that wait gives way to a
  // stop request. Reads themselves then block as usual.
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
  File.Handle = Handle;
  File.MayWait = !S_ISREG(Info.st_mode);
  File.BufferAt = StartOffset(Handle);
  return true;
}

bool OpenStandardInput(TextFile& File) {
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
  File.Handle = Handle;
  File.MayWait = !S_ISREG(Info.st_mode);  // a pipe above all
  File.BufferAt = StartOffset(Handle);    // a redirected file may have been read partly
  return true;
}

bool EofText(TextFile& File) {
  if (!IsOpen(File)) return true;
  if (File.Pos >= File.Filled && !Refill(File)) return true;
  if (File.Buffer[File.Pos] != EndOfFileMark) return false;
  StopAtMark(File);
  return true;
}

void SkipLeadingBytes(TextFile& File, const uint8_t* Prefix, size_t Count) {
  if (!IsOpen(File)) return;
  if (File.Pos >= File.Filled && !Refill(File)) return;
  // A pipe may deliver the first bytes in pieces: gather enough of them behind the unread ones.
  if (File.Filled - File.Pos < Count) {
    std::memmove(File.Buffer, File.Buffer + File.Pos, File.Filled - File.Pos);
    File.Filled -= File.Pos;
    if (File.BufferAt >= 0) File.BufferAt += static_cast<int64_t>(File.Pos);
    File.Pos = 0;
    while (File.Filled < Count && !File.AtEnd) {
      const ssize_t Got = ReadSome(File, File.Buffer + File.Filled, sizeof File.Buffer - File.Filled);
      if (Got < 0) FailRead(File);
      if (Got <= 0) File.AtEnd = true;
      if (Got > 0) File.Filled += static_cast<size_t>(Got);
    }
  }
  if (File.Filled - File.Pos >= Count && std::memcmp(File.Buffer + File.Pos, Prefix, Count) == 0) {
    File.Pos += Count;
  }
}

size_t ReadLine(TextFile& File, const uint8_t*& Line) {
  Line = File.Spill;
  if (!IsOpen(File)) return 0;
  size_t Length = 0;
  bool Spilled = false;  // the line began in an earlier piece of the file and is kept in Spill
  while (true) {
    if (File.Pos >= File.Filled && !Refill(File)) return Length;
    const uint8_t* Start = File.Buffer + File.Pos;
    const uint8_t* End = File.Buffer + File.Filled;
    const uint8_t* Stop = FindLineStop(Start, End);
    const size_t Run = static_cast<size_t>(Stop - Start);
    File.Pos += Run;
    if (Stop == End) {  // the line goes on in the next piece of the file
      Length = KeepInSpill(File, Length, Start, Run);
      Spilled = true;
      continue;
    }
    if (Spilled) {
      Length = KeepInSpill(File, Length, Start, Run);
    } else {
      Line = Start;
      Length = Run < MaxRawLine ? Run : MaxRawLine;
    }

    if (*Stop == EndOfFileMark) {
      StopAtMark(File);
      return Length;
    }
    ++File.Pos;
    if (*Stop == CarriageReturn) {
      // The line feed of a CR LF pair may be the first byte of the next piece, and the refill
      // that looks for it overwrites the line.
      if (File.Pos >= File.Filled) {
        if (Line != File.Spill) std::memcpy(File.Spill, Line, Length);
        Line = File.Spill;
        Refill(File);
      }
      if (File.Pos < File.Filled && File.Buffer[File.Pos] == LineFeed) ++File.Pos;
    }
    return Length;
  }
}

bool NextLine(TextFile& File, LineSpan& Line) {
  Line.Plain = false;
  if (EofText(File)) return false;
  Line.Length = ReadLine(File, Line.Text);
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
  if (lseek(File.Handle, static_cast<off_t>(Offset), SEEK_SET) < 0) {
    SetIoResult(LastSystemError());
    return false;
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

bool IsSameFile(TextFile& File, const std::string& Path) {
  return IsOpen(File) && NamesHandle(Path, File.Handle);
}

// The buffer is taken sixteen bytes at a time from the first line's start, and each block's
// special bytes (anything but printable ASCII) are found with one comparison; their kinds come from
// a few more, as bit masks. Lines are then cut by walking the special bytes' bits in order, so that
// finding where one line ends and the next starts needs no load. A CR at a block's last byte looks
// at the next byte itself. Without SSE2 no line is handed out here.
size_t TakeBufferedLines(TextFile& File, LineSpan* Lines, size_t Max) {
  const uint8_t* const End = File.Buffer + File.Filled;
  const uint8_t* LineStart = File.Buffer + File.Pos;
  size_t Count = 0;
#if defined(__SSE2__)
  bool Marked = false;  // the line so far holds a tab or a byte at or above 80h
  unsigned Taken = 0;   // the first byte of this block is the LF of a CR LF already taken
  for (const uint8_t* Block = LineStart; Count < Max; Block += 16) {
    if (Taken == 0) {  // blocks of printable ASCII alone are passed over two at a time
      while (End - Block >= 32 &&
             ByteMask(_mm_or_si128(SpecialBytes(LoadBlock(Block)), SpecialBytes(LoadBlock(Block + 16)))) == 0)
        Block += 32;
    }
    if (End - Block < 16) break;
    const __m128i Bytes = LoadBlock(Block);
    unsigned Special = ByteMask(SpecialBytes(Bytes)) & ~Taken;
    Taken = 0;
    if (Special == 0) continue;
    const unsigned Crs = ByteMask(BytesEqual(Bytes, CarriageReturn));
    const unsigned Lfs = ByteMask(BytesEqual(Bytes, LineFeed));
    const unsigned Marks = ByteMask(BytesEqual(Bytes, EndOfFileMark));
    // A byte's top bit is its own mask bit: high bytes need no comparison.
    const unsigned Odd = ByteMask(_mm_or_si128(BytesEqual(Bytes, Tab), Bytes));
    while (Special != 0) {
      const unsigned Bit = Special & (0u - Special);
      Special ^= Bit;
      if ((Bit & Odd) != 0) {
        Marked = true;
        continue;
      }
      if ((Bit & Marks) != 0) goto Done;       // a line that a Ctrl-Z ends is NextLine's
      if ((Bit & (Crs | Lfs)) == 0) continue;  // another control character, part of the line
      const uint8_t* const Stop = Block + std::countr_zero(Bit);
      const uint8_t* Next = Stop + 1;
      if ((Bit & Crs) != 0) {
        if (Bit != 0x8000) {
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
#else
  (void)Lines, (void)Max, (void)End;
#endif
  File.Pos = static_cast<size_t>(LineStart - File.Buffer);
  return Count;
}

#if defined(__SSE2__)
namespace {

// Copies the printable ASCII at Block to To, 64 bytes at a time while they lie before Fence, and
// returns where it stopped: at Fence's last 64 bytes or at the 64 that hold a special byte.
inline const uint8_t* CopyPrintable(const uint8_t* Block, const uint8_t* Fence, uint8_t* To) {
  for (; Fence - Block >= 64; Block += 64, To += 64) {
    const __m128i B0 = LoadBlock(Block), B1 = LoadBlock(Block + 16), B2 = LoadBlock(Block + 32),
                  B3 = LoadBlock(Block + 48);
    const __m128i Any = _mm_or_si128(_mm_or_si128(SpecialBytes(B0), SpecialBytes(B1)),
                                     _mm_or_si128(SpecialBytes(B2), SpecialBytes(B3)));
    if (ByteMask(Any) != 0) break;
    StoreBlock(To, B0);
    StoreBlock(To + 16, B1);
    StoreBlock(To + 32, B2);
    StoreBlock(To + 48, B3);
  }
  return Block;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define QUILBY_WIDE_COPY 1
// CopyPrintable in 32-byte pieces, for a machine with AVX2. Bytes below 20h, and those at or above
// 80h (negative as signed bytes), are the ones that 1Fh is greater than.
[[gnu::target("avx2")]] inline const uint8_t* CopyPrintableWide(const uint8_t* Block, const uint8_t* Fence,
                                                                uint8_t* To) {
  const __m256i Limit = _mm256_set1_epi8(0x1F);
  for (; Fence - Block >= 64; Block += 64, To += 64) {
    const __m256i B0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Block));
    const __m256i B1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Block + 32));
    const __m256i Any = _mm256_or_si256(_mm256_cmpgt_epi8(Limit, B0), _mm256_cmpgt_epi8(Limit, B1));
    if (!_mm256_testz_si256(Any, Any)) break;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(To), B0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(To + 32), B1);
  }
  return Block;
}
#endif

// Each line is taken sixteen bytes at a time from its start; a block without special bytes is
// stored at once where the caller wants the line, four blocks at a time while they fit, and the
// block that ends the line is finished with one store of the line's last sixteen bytes (overlapping
// the store before it), so that nothing past the line's end is written. Once a tab or a high byte
// is seen copying stops: the caller makes such a line into text from its raw bytes. With Wide, the
// bulk of each line is copied by CopyPrintableWide.
template <bool Wide>
[[gnu::always_inline]] inline size_t TakeLinesCopying(TextFile& File, LineSpan* Lines, size_t Max,
                                                      uint8_t* To, size_t Stride, size_t Room, size_t Least,
                                                      size_t& Tail) {
  size_t Count = 0;
  size_t Started = 0;  // what is written of a line that is not handed out
  const uint8_t* const End = File.Buffer + File.Filled;
  const uint8_t* Start = File.Buffer + File.Pos;
  while (Count < Max) {
    uint8_t* const Copy = To + Count * Stride;
    bool Plain = true;
    // The bulk of a long line, up to where the buffer or the copy's room ends.
    const uint8_t* const Fence = static_cast<size_t>(End - Start) < Room ? End : Start + Room;
    const uint8_t* Block;
#if defined(QUILBY_WIDE_COPY)
    if constexpr (Wide) {
      Block = CopyPrintableWide(Start, Fence, Copy);
    } else {
      Block = CopyPrintable(Start, Fence, Copy);
    }
#else
    Block = CopyPrintable(Start, Fence, Copy);
#endif
    size_t Copied = static_cast<size_t>(Block - Start);  // the line's first Copied bytes are at Copy
    const uint8_t* Stop = nullptr;
    for (; End - Block >= 16; Block += 16) {
      const __m128i Bytes = LoadBlock(Block);
      const size_t At = static_cast<size_t>(Block - Start);
      if (ByteMask(SpecialBytes(Bytes)) != 0) {
        const unsigned Ends = ByteMask(
            _mm_or_si128(_mm_or_si128(BytesEqual(Bytes, CarriageReturn), BytesEqual(Bytes, LineFeed)),
                         BytesEqual(Bytes, EndOfFileMark)));
        // A tab or a high byte before the line's end makes the line other than plain; other control
        // characters are part of it.
        const unsigned Before = Ends == 0 ? 0xFFFFu : (Ends & (0u - Ends)) - 1;
        if ((ByteMask(_mm_or_si128(BytesEqual(Bytes, Tab), Bytes)) & Before) != 0) Plain = false;
        if (Ends != 0) {
          Stop = Block + std::countr_zero(Ends);
          break;
        }
      }
      if (Plain && At + 16 <= Room) {
        StoreBlock(Copy + At, Bytes);
        Copied = At + 16;
      }
    }
    Started = Copied;
    if (Stop == nullptr || *Stop == EndOfFileMark) break;  // the line is NextLine's
    const uint8_t* Next = Stop + 1;
    if (*Stop == CarriageReturn) {
      if (Next == End) break;  // the byte after the CR is not in the buffer yet
      if (*Next == LineFeed) ++Next;
    }
    Started = 0;
    const size_t Run = static_cast<size_t>(Stop - Start);
    const size_t Kept = Run < Room ? Run : Room;
    if (Plain) {
      if (Kept >= 16) {
        StoreBlock(Copy + Kept - 16, LoadBlock(Start + Kept - 16));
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

#if defined(QUILBY_WIDE_COPY)
// Everything inlined, so that the wide copy's instructions come in where the machine has them.
[[gnu::target("avx2"), gnu::flatten]] size_t TakeLinesCopyingWide(TextFile& File, LineSpan* Lines, size_t Max,
                                                                  uint8_t* To, size_t Stride, size_t Room,
                                                                  size_t Least, size_t& Tail) {
  return TakeLinesCopying<true>(File, Lines, Max, To, Stride, Room, Least, Tail);
}

bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif

}  // namespace
#endif

size_t TakeBufferedLinesCopying(TextFile& File, LineSpan* Lines, size_t Max, uint8_t* To, size_t Stride,
                                size_t Room, size_t Least, size_t& Tail) {
#if defined(QUILBY_WIDE_COPY)
  static const bool Wide = HasAvx2();
  if (Wide) return TakeLinesCopyingWide(File, Lines, Max, To, Stride, Room, Least, Tail);
#endif
  return detail::TakeBufferedLinesCopyingNarrow(File, Lines, Max, To, Stride, Room, Least, Tail);
}

size_t detail::TakeBufferedLinesCopyingNarrow(TextFile& File, LineSpan* Lines, size_t Max, uint8_t* To,
                                              size_t Stride, size_t Room, size_t Least, size_t& Tail) {
#if defined(__SSE2__)
  return TakeLinesCopying<false>(File, Lines, Max, To, Stride, Room, Least, Tail);
#else
  (void)File, (void)Lines, (void)Max, (void)To, (void)Stride, (void)Room, (void)Least;
  Tail = 0;
  return 0;
#endif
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
