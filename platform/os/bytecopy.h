// Copying the few bytes of a line or an element, as the loader and the line store do for every line,
// without a call: whole 16-byte pieces first, then 8, 4, 2 and 1 bytes by the bits of what is left,
// in that order and never overlapping. A copy that reads bytes which another copy of the same size
// has just written reads them in the pieces they were written in, and so gets each piece straight
// from its write; a read that spans two recent writes has to wait until both reach the cache.
#ifndef QUILBY_PLATFORM_OS_BYTECOPY_H_
#define QUILBY_PLATFORM_OS_BYTECOPY_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform {

inline void CopyInPieces(uint8_t* To, const uint8_t* From, size_t Size) {
  struct Piece16 {
    uint64_t Halves[2];
  };
  const auto Move = [&](auto Piece) {
    std::memcpy(&Piece, From, sizeof Piece);
    std::memcpy(To, &Piece, sizeof Piece);
    To += sizeof Piece;
    From += sizeof Piece;
  };
  for (; Size >= 2 * sizeof(Piece16); Size -= 2 * sizeof(Piece16)) {
    Move(Piece16{});
    Move(Piece16{});
  }
  if (Size & 16) Move(Piece16{});
  if (Size & 8) Move(uint64_t{});
  if (Size & 4) Move(uint32_t{});
  if (Size & 2) Move(uint16_t{});
  if (Size & 1) Move(uint8_t{});
}

}  // namespace platform

#endif  // QUILBY_PLATFORM_OS_BYTECOPY_H_
