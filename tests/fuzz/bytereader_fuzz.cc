// Arbitrary bytes through the reader of an input's bytes, which decompresses gzip, xz, zstd and
// bzip2 by their magic. Nothing it is given may crash it or make it read out of bounds, and what it
// hands out does not depend on how much room each call gives:
//   - input that starts with no magic is handed out as it is, byte for byte;
//   - read with the room the first input byte chooses (1 to 4,096 bytes a call) and read with
//     room for a whole buffer, the same input gives the same end (the input's, or a damage within
//     the input, though the library may name it differently by how far it had read), and the same
//     text, of which, before a damage, one may have a little more than the other.
// The text is looked at up to TextLimit bytes (a small stream may hold a great deal of text).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/os/bytereader.h"
#include "tests/fuzz/fuzz_check.h"

// The checks need no coverage of their own: the fuzzer should steer by the code under test.
#if defined(__clang__)
#define NOT_STEERING __attribute__((no_sanitize("coverage")))
#else
#define NOT_STEERING
#endif

namespace {

constexpr size_t TextLimit = 4 << 20;

struct Reading {
  std::string Text;
  platform::ByteRead End = platform::ByteRead::End;
  std::string Damage;
  uint64_t DamagedAt = 0;
};

NOT_STEERING Reading ReadAll(int Handle, size_t Room) {
  static platform::ByteReader Reader;
  static uint8_t Buffer[65536];
  FUZZ_CHECK(lseek(Handle, 0, SEEK_SET) == 0);
  platform::OpenByteReader(Reader, Handle, false, false);
  Reading Out;
  for (;;) {
    size_t Got = 0;
    const platform::ByteRead Result = platform::ReadBytesNow(Reader, Buffer, Room, Got);
    FUZZ_CHECK(Got <= Room);
    Out.Text.append(reinterpret_cast<const char*>(Buffer), Got);
    // A file on disk that is not live always has data or its end: never "none now".
    FUZZ_CHECK(Result != platform::ByteRead::NoneNow);
    if (Result != platform::ByteRead::Data || Out.Text.size() >= TextLimit) {
      Out.End = Result;
      break;
    }
  }
  if (Out.Text.size() > TextLimit) Out.Text.resize(TextLimit);
  const char* Damage = platform::ByteDamage(Reader, true, Out.DamagedAt);
  if (Damage != nullptr) Out.Damage = Damage;
  platform::CloseByteReader(Reader);
  return Out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const size_t SmallRoom = 1 + (Data[0] * 37u) % 4096u;
  const uint8_t* File = Data + 1;
  const size_t FileSize = Size - 1;
  const int Handle = memfd_create("bytereader-fuzz", 0);
  FUZZ_CHECK(Handle >= 0);
  FUZZ_CHECK(write(Handle, File, FileSize) == static_cast<ssize_t>(FileSize));

  const Reading Whole = ReadAll(Handle, 65536);
  const Reading Small = ReadAll(Handle, SmallRoom);
  // Where the text stops early (a damage, or the limit), one reading may have more of it than the
  // other: zstd hands a raw block's bytes out as they come only while its room is small. The
  // shorter is then the longer's start.
  const bool Limited = Whole.Text.size() >= TextLimit || Small.Text.size() >= TextLimit;
  if (!Limited) {
    FUZZ_CHECK(Small.End == Whole.End);
    // Both find damage or neither; the library may name it differently by how far it had read.
    FUZZ_CHECK(Small.Damage.empty() == Whole.Damage.empty());
  }
  // The library finds a damage after the bytes it has taken, and how many it takes at a time
  // depends on the room: the byte named is within the input either way.
  FUZZ_CHECK(Small.DamagedAt <= FileSize && Whole.DamagedAt <= FileSize);
  if (Limited || !Whole.Damage.empty()) {
    const size_t Shorter = Whole.Text.size() < Small.Text.size() ? Whole.Text.size() : Small.Text.size();
    FUZZ_CHECK(std::memcmp(Whole.Text.data(), Small.Text.data(), Shorter) == 0);
  } else {
    FUZZ_CHECK_EQ(Small.Text, Whole.Text);
  }

  bool Undecided = false;
  const platform::Compression Format = platform::CompressionOf(File, FileSize, Undecided);
  if (Format == platform::Compression::None && FileSize < TextLimit) {
    FUZZ_CHECK_EQ(Whole.Text, std::string(reinterpret_cast<const char*>(File), FileSize));
    FUZZ_CHECK(Whole.Damage.empty());
  }
  close(Handle);
  return 0;
}
