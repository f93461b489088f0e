#include "platform/os/bytereader.h"

#include <bzlib.h>
#include <lzma.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/os/status.h"

// The reader keeps the descriptor's bytes not yet decompressed in In[InPos, InFilled); plain text
// is read straight into the caller's room, after the few bytes that the format was told from. The
// four libraries sit behind one step (bytes in, text out, and whether a member or frame ended),
// so that concatenation, a growing file, damage and the memory bound are handled once for all.

namespace platform {
namespace {

struct Magic {
  Compression Format;
  uint8_t Bytes[MagicBytes];
  size_t Length;
};

constexpr Magic Magics[] = {
    {Compression::Gzip, {0x1F, 0x8B}, 2},
    {Compression::Xz, {0xFD, '7', 'z', 'X', 'Z', 0x00}, 6},
    {Compression::Zstd, {0x28, 0xB5, 0x2F, 0xFD}, 4},
    {Compression::Bzip2, {'B', 'Z', 'h'}, 3},  // and a block size digit, 1 to 9
};

constexpr unsigned ZstdWindowLogMax = 25;  // ZstdWindowMaxBytes
constexpr int GzipWindowBits = 15 + 16;    // a gzip header and trailer, not zlib's

const char* const CutShortReason = "the compressed stream is cut short";

// What one step of a library did.
struct Step {
  size_t Taken = 0;
  size_t Made = 0;
  bool Ended = false;             // a member, stream or frame ended with this step
  const char* Failure = nullptr;  // the stream is corrupt, or refused
};

void EndCodec(ByteReader& R) {
  if (R.Codec == nullptr) return;
  switch (R.Format) {
    case Compression::Gzip: {
      auto* Z = static_cast<z_stream*>(R.Codec);
      inflateEnd(Z);
      delete Z;
      break;
    }
    case Compression::Xz: {
      auto* X = static_cast<lzma_stream*>(R.Codec);
      lzma_end(X);
      delete X;
      break;
    }
    case Compression::Zstd:
      ZSTD_freeDStream(static_cast<ZSTD_DStream*>(R.Codec));
      break;
    case Compression::Bzip2: {
      auto* B = static_cast<bz_stream*>(R.Codec);
      BZ2_bzDecompressEnd(B);
      delete B;
      break;
    }
    case Compression::None:
      break;
  }
  R.Codec = nullptr;
}

// Makes the library's state for R.Format, or starts it again for the next member or stream. False
// with no memory.
bool StartCodec(ByteReader& R) {
  switch (R.Format) {
    case Compression::Gzip: {
      if (R.Codec != nullptr) return inflateReset(static_cast<z_stream*>(R.Codec)) == Z_OK;
      auto* Z = new (std::nothrow) z_stream{};
      if (Z == nullptr) return false;
      if (inflateInit2(Z, GzipWindowBits) != Z_OK) {
        delete Z;
        return false;
      }
      R.Codec = Z;
      return true;
    }
    case Compression::Xz: {
      auto* X = static_cast<lzma_stream*>(R.Codec);
      if (X == nullptr) {
        X = new (std::nothrow) lzma_stream;
        if (X == nullptr) return false;
        *X = LZMA_STREAM_INIT;
        R.Codec = X;
      }
      // A stream's own end, not concatenation's, so that each stream's end is known.
      return lzma_stream_decoder(X, DecompressMemoryBytes, 0) == LZMA_OK;
    }
    case Compression::Zstd: {
      if (R.Codec != nullptr) return true;  // frames follow each other in one stream
      ZSTD_DStream* Z = ZSTD_createDStream();
      if (Z == nullptr) return false;
      R.Codec = Z;
      return !ZSTD_isError(ZSTD_DCtx_setParameter(Z, ZSTD_d_windowLogMax, ZstdWindowLogMax));
    }
    case Compression::Bzip2: {
      auto* B = static_cast<bz_stream*>(R.Codec);
      if (B != nullptr) {
        BZ2_bzDecompressEnd(B);
      } else {
        B = new (std::nothrow) bz_stream{};
        if (B == nullptr) return false;
        R.Codec = B;
      }
      *B = bz_stream{};
      return BZ2_bzDecompressInit(B, 0, 0) == BZ_OK;
    }
    case Compression::None:
      break;
  }
  return false;
}

// The window a zstd frame at In asks for, from its header; 0 when the header is not all there.
uint64_t ZstdWindow(const uint8_t* In, size_t Count) {
  if (Count < 6) return 0;
  const uint8_t Descriptor = In[4];
  if ((Descriptor & 0x20) == 0) {  // a window descriptor: an exponent and a mantissa of eighths
    const uint64_t Base = uint64_t{1} << (10 + (In[5] >> 3));
    return Base + Base / 8 * (In[5] & 7);
  }
  // A single segment: the window is the frame's content, whose size follows the dictionary's id.
  constexpr size_t IdBytes[] = {0, 1, 2, 4};
  constexpr size_t SizeBytes[] = {1, 2, 4, 8};
  const size_t At = 5 + IdBytes[Descriptor & 3];
  const size_t Length = SizeBytes[Descriptor >> 6];
  if (Count < At + Length) return 0;
  uint64_t Size = 0;
  for (size_t I = 0; I < Length; ++I) Size |= uint64_t{In[At + I]} << (8 * I);
  return Length == 2 ? Size + 256 : Size;
}

// The reason a zstd frame at In is refused for its window: its size and the bound.
const char* ZstdRefusal(ByteReader& R, const uint8_t* In, size_t Count, const char* Library) {
  const uint64_t Window = ZstdWindow(In, Count);
  if (Window <= ZstdWindowMaxBytes) return Library;
  std::snprintf(R.Reason, sizeof R.Reason, "the zstd window of %llu MiB is over the %llu MiB bound",
                static_cast<unsigned long long>(Window >> 20),
                static_cast<unsigned long long>(ZstdWindowMaxBytes >> 20));
  return R.Reason;
}

Step RunCodec(ByteReader& R, const uint8_t* In, size_t Count, uint8_t* Out, size_t Room) {
  Step S;
  switch (R.Format) {
    case Compression::Gzip: {
      auto* Z = static_cast<z_stream*>(R.Codec);
      Z->next_in = const_cast<uint8_t*>(In);
      Z->avail_in = static_cast<uInt>(Count);
      Z->next_out = Out;
      Z->avail_out = static_cast<uInt>(Room);
      const int Result = inflate(Z, Z_NO_FLUSH);
      S.Taken = Count - Z->avail_in;
      S.Made = Room - Z->avail_out;
      if (Result == Z_STREAM_END) {
        S.Ended = true;
      } else if (Result == Z_MEM_ERROR) {
        S.Failure = "no memory to decompress";
      } else if (Result != Z_OK && Result != Z_BUF_ERROR) {
        S.Failure = Z->msg != nullptr ? Z->msg : "corrupt gzip data";
      }
      break;
    }
    case Compression::Xz: {
      auto* X = static_cast<lzma_stream*>(R.Codec);
      X->next_in = In;
      X->avail_in = Count;
      X->next_out = Out;
      X->avail_out = Room;
      const lzma_ret Result = lzma_code(X, LZMA_RUN);
      S.Taken = Count - X->avail_in;
      S.Made = Room - X->avail_out;
      switch (Result) {
        case LZMA_OK:
        case LZMA_BUF_ERROR:
          break;
        case LZMA_STREAM_END:
          S.Ended = true;
          break;
        case LZMA_MEMLIMIT_ERROR:
          S.Failure = "the xz stream needs more than the 40 MiB bound";
          break;
        case LZMA_MEM_ERROR:
          S.Failure = "no memory to decompress";
          break;
        case LZMA_FORMAT_ERROR:
          S.Failure = "not an xz stream";
          break;
        case LZMA_OPTIONS_ERROR:
          S.Failure = "unsupported xz options";
          break;
        default:
          S.Failure = "corrupt xz data";
          break;
      }
      break;
    }
    case Compression::Zstd: {
      auto* Z = static_cast<ZSTD_DStream*>(R.Codec);
      ZSTD_inBuffer Input{In, Count, 0};
      ZSTD_outBuffer Output{Out, Room, 0};
      const size_t Result = ZSTD_decompressStream(Z, &Output, &Input);
      S.Taken = Input.pos;
      S.Made = Output.pos;
      if (ZSTD_isError(Result)) {
        // The output's room is never too small for a stream: that error can only mean a frame
        // with more text than its header says, which is corrupt data.
        const ZSTD_ErrorCode Code = ZSTD_getErrorCode(Result);
        S.Failure = Code == ZSTD_error_frameParameter_windowTooLarge
                        ? ZstdRefusal(R, In, Count, ZSTD_getErrorName(Result))
                    : Code == ZSTD_error_dstSize_tooSmall
                        ? ZSTD_getErrorString(ZSTD_error_corruption_detected)
                        : ZSTD_getErrorName(Result);
      } else if (Result == 0) {
        S.Ended = true;
      }
      break;
    }
    case Compression::Bzip2: {
      auto* B = static_cast<bz_stream*>(R.Codec);
      B->next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(In));
      B->avail_in = static_cast<unsigned>(Count);
      B->next_out = reinterpret_cast<char*>(Out);
      B->avail_out = static_cast<unsigned>(Room);
      const int Result = BZ2_bzDecompress(B);
      S.Taken = Count - B->avail_in;
      S.Made = Room - B->avail_out;
      if (Result == BZ_STREAM_END) {
        S.Ended = true;
      } else if (Result == BZ_MEM_ERROR) {
        S.Failure = "no memory to decompress";
      } else if (Result == BZ_DATA_ERROR_MAGIC) {
        S.Failure = "not a bzip2 stream";
      } else if (Result != BZ_OK) {
        S.Failure = "corrupt bzip2 data";
      }
      break;
    }
    case Compression::None:
      break;
  }
  return S;
}

// What a read of the descriptor that never waits found.
enum class Raw : uint8_t { Data, NoneNow, End, Failed };

Raw ReadRawNow(ByteReader& R, uint8_t* To, size_t Room, size_t& Got) {
  Got = 0;
  if (R.MayWait) {
    pollfd Poll{R.Handle, POLLIN, 0};
    int Ready;
    do {
      Ready = poll(&Poll, 1, 0);
    } while (Ready < 0 && LastCallInterrupted());
    if (Ready < 0) {
      R.FailedNumber = LastSystemErrorNumber();
      SetIoResult(LastSystemError());
      return Raw::Failed;
    }
    if (Ready == 0) return Raw::NoneNow;
  }
  ssize_t Count;
  do {
    Count = read(R.Handle, To, Room);
  } while (Count < 0 && LastCallInterrupted());
  if (Count < 0) {
    // Standard input may have been made non-blocking by another program sharing it.
    const int Number = LastSystemErrorNumber();
    if (Number == EAGAIN || Number == EWOULDBLOCK) return Raw::NoneNow;
    R.FailedNumber = Number;
    SetIoResult(LastSystemError());
    return Raw::Failed;
  }
  R.RawAtEnd = Count == 0;
  if (Count == 0) return Raw::End;
  Got = static_cast<size_t>(Count);
  R.RawRead += Got;
  return Raw::Data;
}

// The end of the descriptor's data: while a Live file may grow it is no data yet; else the end, at
// which a member or frame begun and not ended is damage (until more comes, if it may).
ByteRead AtRawEnd(ByteReader& R) {
  if (R.Live && !R.MayWait) return ByteRead::NoneNow;
  if (R.InStream || R.InPos < R.InFilled) {
    R.Damage = CutShortReason;
    R.DamagedAt = R.RawRead;
  }
  return ByteRead::End;
}

// Learns the format from the first bytes, which are read into In. NoneNow while there are too few
// to tell and more may come.
ByteRead Sniff(ByteReader& R) {
  bool Undecided = true;
  while (Undecided) {
    (void)CompressionOf(R.In, R.InFilled, Undecided);
    if (!Undecided) break;
    size_t Got;
    const Raw Read = ReadRawNow(R, R.In + R.InFilled, MagicBytes - R.InFilled, Got);
    if (Read == Raw::Failed) return ByteRead::Failed;
    if (Read == Raw::NoneNow) return ByteRead::NoneNow;
    if (Read == Raw::End) {
      if (R.Live && !R.MayWait && R.InFilled > 0) return ByteRead::NoneNow;
      break;  // too short for a magic: plain text
    }
    R.InFilled += Got;
  }
  R.Format = R.AsBytes ? Compression::None : CompressionOf(R.In, R.InFilled, Undecided);
  R.Sniffed = true;
  return ByteRead::Data;
}

ByteRead ReadDecompressed(ByteReader& R, uint8_t* To, size_t Room, size_t& Got) {
  for (;;) {
    if (R.Broken) return ByteRead::End;
    if (R.InPos < R.InFilled || (R.InStream && R.MoreOut)) {
      if (!R.InStream) {
        // The next member, stream or frame of a concatenation.
        if (!StartCodec(R)) {
          R.Damage = "no memory to decompress";
          R.DamagedAt = R.RawTaken;
          R.Broken = true;
          return ByteRead::End;
        }
        R.InStream = true;
      }
      const Step S = RunCodec(R, R.In + R.InPos, R.InFilled - R.InPos, To, Room);
      R.InPos += S.Taken;
      R.RawTaken += S.Taken;
      R.MoreOut = S.Made == Room;
      if (S.Ended) R.InStream = false;
      if (S.Failure != nullptr) {
        R.Damage = S.Failure;
        R.DamagedAt = R.RawTaken;
        R.Broken = true;
        R.InStream = false;
        Got = S.Made;
        return S.Made > 0 ? ByteRead::Data : ByteRead::End;
      }
      if (S.Made > 0) {
        Got = S.Made;
        return ByteRead::Data;
      }
      if (R.InPos < R.InFilled && S.Taken == 0 && !S.Ended) {
        // No step forward with input and room: the library holds it for good.
        R.Damage = "the decompressor makes no progress";
        R.DamagedAt = R.RawTaken;
        R.Broken = true;
        return ByteRead::End;
      }
      if (R.InPos < R.InFilled) continue;
      R.MoreOut = false;
    }
    R.InPos = R.InFilled = 0;
    size_t Read;
    const Raw Came = ReadRawNow(R, R.In, sizeof R.In, Read);
    if (Came == Raw::Failed) return ByteRead::Failed;
    if (Came == Raw::NoneNow) return ByteRead::NoneNow;
    if (Came == Raw::End) return AtRawEnd(R);
    R.Damage = nullptr;  // a stream cut short goes on once more of it has come
    R.InFilled = Read;
  }
}

}  // namespace

Compression CompressionOf(const uint8_t* Bytes, size_t Count, bool& Undecided) {
  Undecided = false;
  for (const Magic& M : Magics) {
    const size_t Length = M.Format == Compression::Bzip2 ? M.Length + 1 : M.Length;
    const size_t Compared = Count < M.Length ? Count : M.Length;
    if (std::memcmp(Bytes, M.Bytes, Compared) != 0) continue;
    if (Count < Length) {
      Undecided = true;
      continue;
    }
    if (M.Format == Compression::Bzip2 && (Bytes[3] < '1' || Bytes[3] > '9')) continue;
    return M.Format;
  }
  return Compression::None;
}

void SniffFile(ByteReader& Reader, int64_t Offset) {
  Reader.Format = Reader.AsBytes ? Compression::None : CompressionOfFile(Reader.Handle, Offset);
  Reader.Sniffed = true;
}

Compression CompressionOfFile(int Handle, int64_t Offset) {
  struct stat Info {};
  if (Offset < 0 || fstat(Handle, &Info) != 0 || !S_ISREG(Info.st_mode)) return Compression::None;
  uint8_t Start[MagicBytes];
  ssize_t Count;
  do {
    Count = pread(Handle, Start, sizeof Start, static_cast<off_t>(Offset));
  } while (Count < 0 && LastCallInterrupted());
  if (Count <= 0) return Compression::None;
  bool Undecided;
  return CompressionOf(Start, static_cast<size_t>(Count), Undecided);
}

void OpenByteReader(ByteReader& Reader, int Handle, bool MayWait, bool AsBytes) {
  CloseByteReader(Reader);
  Reader.Handle = Handle;
  Reader.MayWait = MayWait;
  Reader.Live = false;
  Reader.AsBytes = AsBytes;
  Reader.Sniffed = false;
  Reader.Format = Compression::None;
  Reader.InStream = Reader.MoreOut = Reader.RawAtEnd = Reader.Broken = false;
  Reader.FailedNumber = 0;
  Reader.RawRead = Reader.RawTaken = Reader.DamagedAt = 0;
  Reader.Damage = nullptr;
  Reader.InPos = Reader.InFilled = 0;
}

ByteRead ReadBytesNow(ByteReader& Reader, uint8_t* To, size_t Room, size_t& Got) {
  Got = 0;
  if (Room == 0) return ByteRead::NoneNow;
  if (!Reader.Sniffed) {
    const ByteRead Sniffed = Sniff(Reader);
    if (Sniffed != ByteRead::Data) return Sniffed;
  }
  if (Reader.Format != Compression::None) return ReadDecompressed(Reader, To, Room, Got);
  if (Reader.InPos < Reader.InFilled) {  // the bytes the format was told from
    const size_t Left = Reader.InFilled - Reader.InPos;
    Got = Left < Room ? Left : Room;
    std::memcpy(To, Reader.In + Reader.InPos, Got);
    Reader.InPos += Got;
    return ByteRead::Data;
  }
  const Raw Came = ReadRawNow(Reader, To, Room, Got);
  if (Came == Raw::Data) return ByteRead::Data;
  if (Came == Raw::NoneNow) return ByteRead::NoneNow;
  if (Came == Raw::Failed) return ByteRead::Failed;
  return Reader.Live && !Reader.MayWait ? ByteRead::NoneNow : ByteRead::End;
}

bool BytesPending(const ByteReader& Reader) {
  return Reader.InPos < Reader.InFilled || (Reader.InStream && Reader.MoreOut);
}

const char* ByteDamage(const ByteReader& Reader, bool AtRest, uint64_t& At) {
  At = Reader.DamagedAt;
  if (Reader.Damage != nullptr) return Reader.Damage;
  if (AtRest && Reader.RawAtEnd && Reader.Format != Compression::None &&
      (Reader.InStream || BytesPending(Reader))) {
    At = Reader.RawRead;
    return CutShortReason;
  }
  return nullptr;
}

void CloseByteReader(ByteReader& Reader) {
  EndCodec(Reader);
  Reader.InStream = false;
}

}  // namespace platform
