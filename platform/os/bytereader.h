// A descriptor's bytes as text: decompressed as they are read when the input starts with the magic
// of gzip (1F 8B), xz (FD '7zXZ' 00), zstd (28 B5 2F FD) or bzip2 ('BZh' and a digit), handed out as
// they are otherwise. The first bytes decide, never the file's name. Concatenated gzip members,
// xz and bzip2 streams and zstd frames read as one text.
//
// No read waits: on a descriptor that may wait (a pipe) a read is made only when it polls
// readable, and on a regular file that is Live its end is "no data now", so that members or frames
// appended to a growing file are read when they come and an unfinished one at the end waits. A
// stream that cannot be read on stops the text where it went wrong: the damage (a corrupt stream,
// or a stream cut short at an end that is final) is told with the compressed byte where it lies
// and the library's reason, and everything before it has been handed out.
//
// Memory: a decompressor takes at most DecompressMemoryBytes (and its input buffer), so that --all
// with its index and buffers stays within 64 MB; a zstd frame whose window is larger than
// ZstdWindowMaxBytes, or an xz stream that needs more, is refused as damage, saying so. The libraries' state
// is taken when a stream begins and given back by CloseByteReader.
#ifndef QUILBY_PLATFORM_OS_BYTEREADER_H_
#define QUILBY_PLATFORM_OS_BYTEREADER_H_

#include <cstddef>
#include <cstdint>

namespace platform {

enum class Compression : uint8_t { None, Gzip, Xz, Zstd, Bzip2 };

// The longest magic.
constexpr size_t MagicBytes = 6;

// The format whose magic the Count bytes at Bytes start with. Undecided is set when they are too
// few to tell: a proper start of a magic (none of them is a start of plain text).
Compression CompressionOf(const uint8_t* Bytes, size_t Count, bool& Undecided);

// The format of the regular file open as Handle, from its bytes at Offset, read without moving the
// descriptor; None when it is not a regular file or cannot be read there.
Compression CompressionOfFile(int Handle, int64_t Offset);

constexpr uint64_t DecompressMemoryBytes = uint64_t{40} << 20;
constexpr uint64_t ZstdWindowMaxBytes = uint64_t{32} << 20;  // the window, and its buffers beside it
constexpr size_t ByteReaderInputBytes = 65536;

struct ByteReader {
  int Handle = -1;
  bool MayWait = false;  // not a regular file: read only when it polls readable
  bool Live = false;     // a regular file whose end is not final: more may come
  bool AsBytes = false;  // never decompressed
  bool Sniffed = false;  // the format is known
  Compression Format = Compression::None;
  void* Codec = nullptr;         // the library's stream, while a format has one
  bool InStream = false;         // a member or frame has begun and not ended
  bool MoreOut = false;          // the last step filled all the room: more text may come without input
  bool RawAtEnd = false;         // the last read of the descriptor found its end
  bool Broken = false;           // a corrupt stream: nothing more is read
  int FailedNumber = 0;          // the system's number for a read that failed
  uint64_t RawRead = 0;          // bytes read from the descriptor
  uint64_t RawTaken = 0;         // of them, the bytes the decompressor has taken
  uint64_t DamagedAt = 0;        // the compressed byte where the damage lies
  const char* Damage = nullptr;  // why the stream stops there; null while it is whole so far
  char Reason[96] = {};          // a reason of the reader's own words, when Damage is one
  size_t InPos = 0;
  size_t InFilled = 0;
  uint8_t In[ByteReaderInputBytes];
};

enum class ByteRead : uint8_t {
  Data,     // Got bytes of text
  NoneNow,  // no data right now; the caller waits for the descriptor (or its own timer) and asks again
  End,      // the end: of the input, or of the text at a damage (Damage set)
  Failed,   // a read failed: FailedNumber and IoResult say why
};

// Starts reading Handle from where it stands, forgetting what was read before; the descriptor
// stays the caller's.
void OpenByteReader(ByteReader& Reader, int Handle, bool MayWait, bool AsBytes);

// For a regular file: the format from its bytes at Offset, told now, before any read (a file
// whose first bytes are still to be written is plain text).
void SniffFile(ByteReader& Reader, int64_t Offset);

// Up to Room bytes of text into To, never waiting. The format is known from the first bytes once
// they are read, unless SniffFile told it.
ByteRead ReadBytesNow(ByteReader& Reader, uint8_t* To, size_t Room, size_t& Got);

// Text may be ready without another read of the descriptor: a wait for it to poll readable would
// keep that text back.
bool BytesPending(const ByteReader& Reader);

// The stream's damage, if any: a corrupt stream, or (AtRest: its end is not waited at) one whose
// last member or frame the end cuts short. Null when there is none; else the reason, with At the
// compressed byte where it lies.
const char* ByteDamage(const ByteReader& Reader, bool AtRest, uint64_t& At);

// Whether the reader decompresses what it reads (known once the first bytes are read).
inline bool Decompressing(const ByteReader& Reader) { return Reader.Format != Compression::None; }

// Gives the library's state back; the descriptor stays open. The reader may be opened again.
void CloseByteReader(ByteReader& Reader);

}  // namespace platform

#endif  // QUILBY_PLATFORM_OS_BYTEREADER_H_
