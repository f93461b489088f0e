// Text files, read line by line through a buffer.
//
// The line rules: a carriage return, a carriage return followed by a line feed, or a line feed alone
// ends a line. A Ctrl-Z (1Ah) ends the file: the line in progress ends before it and nothing after it
// is read; the physical end of the file does the same, so a last line without a line end is still a
// line, and a file that ends in a line end has no empty line after it. Of a line longer than
// MaxRawLine characters the first MaxRawLine are returned and the rest, up to and including its line
// end, is skipped.
//
// Failures set the file services' result (IoResult in platform/os/status.h) and never stop the program.
#ifndef QUILBY_PLATFORM_OS_TEXTFILE_H_
#define QUILBY_PLATFORM_OS_TEXTFILE_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {

// 255 characters of up to four bytes each, so that a line of UTF-8 text keeps as many characters
// as one in a one-byte character set.
constexpr size_t MaxRawLine = 4 * 255;
constexpr size_t TextBufferSize = 65536;

struct TextFile {
  int Handle = -1;
  size_t Pos = 0;      // next unread byte in Buffer
  size_t Filled = 0;   // bytes of Buffer that hold file data
  bool AtEnd = false;  // the physical end or a Ctrl-Z has been reached
  uint8_t Buffer[TextBufferSize];
  uint8_t Spill[MaxRawLine];  // a line that a refill of Buffer would overwrite
};

// Opens Path for reading; a File that is still open is closed first. False, with IoResult set, when
// it cannot be opened (a directory cannot).
bool OpenText(TextFile& File, const std::string& Path);

// Opens standard input for reading, as OpenText opens a file: a pipe, a FIFO, a terminal or a
// redirected file. Closing File leaves standard input itself open. False, with IoResult set, when
// it cannot be opened (it is closed, or a directory).
bool OpenStandardInput(TextFile& File);

// True when no further line can be read: at the physical end, or at a Ctrl-Z. It may have to read
// ahead to know; a failed read sets IoResult and counts as the end.
bool EofText(TextFile& File);

// When the file's unread bytes start with Prefix[0, Count) (Count far below TextBufferSize), moves past them;
// otherwise nothing changes. Meant for a mark at the very start of a file. It may have to read
// ahead to know; a failed read sets IoResult and counts as the end.
void SkipLeadingBytes(TextFile& File, const uint8_t* Prefix, size_t Count);

// Reads the next raw line (without its line end) and moves to the start of the following line.
// Returns the line's length and points Line at its characters, which stay valid until the next call
// on File: they lie in File.Buffer when the line lies whole in it, and are copied to File.Spill only
// when the buffer has to be refilled before the line is done. A failed read sets IoResult.
size_t ReadLine(TextFile& File, const uint8_t*& Line);

// EofText and ReadLine in one call, for a reader that takes every line in turn: false, with nothing
// read, when EofText would be true; otherwise reads the next line as ReadLine does and returns true.
// Plain is true only when the line holds no tab and no byte at or above 80h; it may be false for
// such a line too (one that does not lie whole in the buffer), so false means "look for yourself".
// Called for every line of a file, so its common case (defined below) is inline.
inline bool NextLine(TextFile& File, const uint8_t*& Line, size_t& Length, bool& Plain);

// NextLine by way of EofText and ReadLine, with Plain false.
bool NextLineSlowly(TextFile& File, const uint8_t*& Line, size_t& Length, bool& Plain);

// The file's size in bytes, leaving the read position alone; -1 when it is not open or on error.
int64_t TextFileSize(TextFile& File);

// Closes the file. False, with IoResult set, when the close fails.
bool CloseText(TextFile& File);

// NextLine's common case: the line lies whole in the buffer, and so does the byte after its stop,
// which tells a CR alone from a CR LF. It is found in one pass of sixteen bytes at a time, in which a
// single comparison finds the blocks that hold anything but printable ASCII; only those are looked
// at closely, for the stop and for tabs and high bytes. Anything else (a Ctrl-Z, a line that
// reaches the buffer's end, a closed file, whose buffer is empty) goes the general way, from the
// line's start.
inline bool NextLine(TextFile& File, const uint8_t*& Line, size_t& Length, bool& Plain) {
#if defined(__SSE2__)
  const uint8_t* const Start = File.Buffer + File.Pos;
  const uint8_t* const End = File.Buffer + File.Filled;
  if (End - Start >= 16) {
    // Bytes below 20h, or at or above 80h (negative as signed bytes), get their top bit set when 20h
    // is taken off with signed saturation; printable ASCII does not.
    const auto Special = [](__m128i Bytes) { return _mm_subs_epi8(Bytes, _mm_set1_epi8(0x20)); };
    const auto Load = [](const uint8_t* At) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(At)); };
    unsigned Marked = 0;  // tabs and high bytes met in the blocks before the stop's
    // A block that holds a special byte: true when the line's stop is in it, with Stop set.
    const uint8_t* Stop = nullptr;
    const auto LookClosely = [&](const uint8_t* At, __m128i Bytes) {
      const __m128i StopBytes = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(Bytes, _mm_set1_epi8(0x0D)), _mm_cmpeq_epi8(Bytes, _mm_set1_epi8(0x0A))),
          _mm_cmpeq_epi8(Bytes, _mm_set1_epi8(0x1A)));
      const unsigned Stops = static_cast<unsigned>(_mm_movemask_epi8(StopBytes));
      // A byte's top bit is its own mask bit: high bytes need no comparison.
      const unsigned Odd = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(Bytes, _mm_set1_epi8(0x09)), Bytes)));
      if (Stops == 0) {
        Marked |= Odd;
        return false;
      }
      Plain = Marked == 0 && (Odd & ((Stops & (0u - Stops)) - 1)) == 0;
      Stop = At + std::countr_zero(Stops);
      return true;
    };
    // A block with a special byte: most often the first one is the line's CR or LF, which settles
    // the line with no closer look.
    const auto Settle = [&](const uint8_t* At, __m128i Bytes, unsigned Specials) {
      const uint8_t* const First = At + std::countr_zero(Specials);
      if (*First == 0x0A || *First == 0x0D) {
        Plain = Marked == 0;
        Stop = First;
        return true;
      }
      return LookClosely(At, Bytes);
    };
    const uint8_t* const LastBlock = End - 16;
    const uint8_t* P = Start;
    // The first block alone, since a short line ends in it.
    __m128i Bytes = Load(P);
    unsigned Specials = static_cast<unsigned>(_mm_movemask_epi8(Special(Bytes)));
    if (Specials == 0 || !Settle(P, Bytes, Specials)) {
      for (P += 16; P + 16 <= LastBlock; P += 32) {  // then two blocks at a time while two fit
        const __m128i Second = Load(P + 16);
        Bytes = Load(P);
        if (_mm_movemask_epi8(_mm_or_si128(Special(Bytes), Special(Second))) == 0) continue;
        Specials = static_cast<unsigned>(_mm_movemask_epi8(Special(Bytes)));
        if (Specials != 0 && Settle(P, Bytes, Specials)) break;
        Specials = static_cast<unsigned>(_mm_movemask_epi8(Special(Second)));
        if (Specials != 0 && Settle(P + 16, Second, Specials)) break;
      }
      if (Stop == nullptr && P <= LastBlock) {
        Bytes = Load(P);
        Specials = static_cast<unsigned>(_mm_movemask_epi8(Special(Bytes)));
        if (Specials != 0) Settle(P, Bytes, Specials);
      }
    }
    if (Stop != nullptr && End - Stop >= 2 && *Stop != 0x1A) {
      const size_t Run = static_cast<size_t>(Stop - Start);
      Line = Start;
      Length = Run < MaxRawLine ? Run : MaxRawLine;
      const bool Pair = *Stop == 0x0D && Stop[1] == 0x0A;
      File.Pos = static_cast<size_t>(Stop - File.Buffer) + (Pair ? 2 : 1);
      return true;
    }
  }
#endif
  return NextLineSlowly(File, Line, Length, Plain);
}

}  // namespace platform

#endif  // QUILBY_PLATFORM_OS_TEXTFILE_H_
