#include "platform/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstring>

#include "platform/status.h"

// The reader keeps one buffer of the file at a time; Pos..Filled is what is still unread. A line is
// found by scanning for the first of the three bytes that stop a line (CR, LF, Ctrl-Z), eight bytes
// at a time, and copied out in one piece per buffer it spans. A Ctrl-Z is never consumed: it shrinks
// Filled to its own position and sets AtEnd, so that every later call sees the end at once.

namespace platform {
namespace {

constexpr uint8_t CarriageReturn = 0x0D;
constexpr uint8_t LineFeed = 0x0A;
constexpr uint8_t EndOfFileMark = 0x1A;

constexpr bool IsLineStop(uint8_t C) {
  return C == CarriageReturn || C == LineFeed || C == EndOfFileMark;
}

// The high bit of each byte of Word that equals the byte repeated in Pattern (the classic zero-byte
// test on Word ^ Pattern). Bytes above a match may be flagged too, but the lowest flag is always a
// true match.
constexpr uint64_t MatchBits(uint64_t Word, uint64_t Pattern) {
  constexpr uint64_t Ones = 0x0101010101010101ULL;
  constexpr uint64_t Highs = 0x8080808080808080ULL;
  const uint64_t X = Word ^ Pattern;
  return (X - Ones) & ~X & Highs;
}

// The first byte in [P, End) that stops a line, or End. Eight bytes are tested at a time; on a
// little-endian machine the lowest flag gives the byte's place at once.
const uint8_t* FindLineStop(const uint8_t* P, const uint8_t* End) {
  constexpr uint64_t Ones = 0x0101010101010101ULL;
  while (End - P >= 8) {
    uint64_t Word;
    std::memcpy(&Word, P, sizeof Word);
    const uint64_t Found = MatchBits(Word, Ones * CarriageReturn) |
                           MatchBits(Word, Ones * LineFeed) | MatchBits(Word, Ones * EndOfFileMark);
    if (Found != 0) {
      if constexpr (std::endian::native == std::endian::little) return P + std::countr_zero(Found) / 8;
      break;
    }
    P += 8;
  }
  while (P < End && !IsLineStop(*P)) ++P;
  return P;
}

bool IsOpen(const TextFile& File) {
  if (File.Handle >= 0) return true;
  SetIoResult(IoFileNotOpen);
  return false;
}

// Reads the next piece of the file into the buffer, which must be used up. False at the physical
// end or on a failed read (IoResult set); either way the file is then at its end.
bool Refill(TextFile& File) {
  File.Pos = 0;
  File.Filled = 0;
  if (File.AtEnd) return false;
  ssize_t Count;
  do {
    Count = read(File.Handle, File.Buffer, sizeof File.Buffer);
  } while (Count < 0 && LastCallInterrupted());  // a signal's handler ran: the read itself did not fail
  if (Count < 0) SetIoResult(LastSystemError());
  if (Count <= 0) {
    File.AtEnd = true;
    return false;
  }
  File.Filled = static_cast<size_t>(Count);
  return true;
}

// Ends the file at the Ctrl-Z in the buffer at File.Pos.
void StopAtMark(TextFile& File) {
  File.Filled = File.Pos;
  File.AtEnd = true;
}

}  // namespace

bool OpenText(TextFile& File, const std::string& Path) {
  if (File.Handle >= 0) close(File.Handle);
  File.Handle = -1;
  File.Pos = 0;
  File.Filled = 0;
  File.AtEnd = false;
  if (Path.empty() || Path.find('\0') != std::string::npos) {
    SetIoResult(IoFileNotFound);
    return false;
  }
  const int Handle = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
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
  return true;
}

bool EofText(TextFile& File) {
  if (!IsOpen(File)) return true;
  if (File.Pos >= File.Filled && !Refill(File)) return true;
  if (File.Buffer[File.Pos] != EndOfFileMark) return false;
  StopAtMark(File);
  return true;
}

size_t ReadLine(TextFile& File, uint8_t* Line) {
  if (!IsOpen(File)) return 0;
  size_t Length = 0;
  while (true) {
    if (File.Pos >= File.Filled && !Refill(File)) return Length;
    const uint8_t* Start = File.Buffer + File.Pos;
    const uint8_t* End = File.Buffer + File.Filled;
    const uint8_t* Stop = FindLineStop(Start, End);
    const size_t Run = static_cast<size_t>(Stop - Start);
    // Beyond MaxRawLine the line is still scanned for its end, but no longer copied.
    const size_t Room = MaxRawLine - Length;
    const size_t Copied = Run < Room ? Run : Room;
    std::memcpy(Line + Length, Start, Copied);
    Length += Copied;
    File.Pos += Run;
    if (Stop == End) continue;  // the line goes on in the next piece of the file

    if (*Stop == EndOfFileMark) {
      StopAtMark(File);
      return Length;
    }
    ++File.Pos;
    if (*Stop == CarriageReturn) {
      // The line feed of a CR LF pair may be the first byte of the next piece.
      if (File.Pos >= File.Filled) Refill(File);
      if (File.Pos < File.Filled && File.Buffer[File.Pos] == LineFeed) ++File.Pos;
    }
    return Length;
  }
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
  File.Handle = -1;
  File.Pos = 0;
  File.Filled = 0;
  File.AtEnd = false;
  // The descriptor is released even when close reports a failure, so it is never closed twice.
  if (close(Handle) != 0) {
    SetIoResult(LastSystemError());
    return false;
  }
  return true;
}

}  // namespace platform
