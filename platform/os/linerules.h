// The line rules of a text file, and the byte masks that find the bytes they turn on a vector step
// at a time.
//
// The rules: a CR, a CR LF pair or a LF alone ends a line; in the default mode the first Ctrl-Z
// ends the file, and nothing after it is read; a UTF-8 byte order mark at the very start of a file
// read as UTF-8 is no part of its first line; a tab moves to the next of the stops that stand every
// TabStopColumns columns.
//
// The masks: bit I of a mask stands for byte I. A step is Width bytes at a time, NarrowStep (16,
// SSE2; byte by byte on a machine without it) or WideStep (32, AVX2); a block is BlockBytes at a
// time, in BlockBytes / Width steps. Only StepOps differs between the widths; everything built on
// it is one template over the width, always inlined. The wide instantiation compiles only into a
// function with [[gnu::target("avx2")]] (and [[gnu::flatten]], so that the step's own functions come
// in too), which runs where HasWideSteps() says so; QUILBY_WIDE_STEPS is defined where the wide
// steps exist at all.
//
// Its users:
//  - platform/os/textfile.cc finds the stop of a line (CR, LF or Ctrl-Z) with LineStopBits; the
//    batch readers test each step for SpecialBits, then sort its special bytes into CR, LF, Ctrl-Z
//    (EqualBits) and the ones that make a line other than plain (TabOrHighBits), and pass over or
//    copy runs of printable text with IsPrintable, at the narrow width or, copying, the wide one.
//  - lines/lineindex.cc counts a block's line ends from the Cr and Lf of MasksOfBlock at either
//    width, with LineEndBits carrying a CR from one block to the next.
//  - lines/filefind.cc finds the end of a line with the EqualBits of CR and LF, and marks the
//    places a match may start at with the EqualBits of the needle's first bytes, and those whose
//    character only the decoded line tells with TabOrHighBits (and HighBits).
//  Both read the whole file, in which a Ctrl-Z is an ordinary character: the line stops with it
//  are the default mode's reader's alone.
// The tab rule (NextTabStop) is the one tab expansion (platform/charset/textrules.h) and the line
// text (lines/linetext.cc) keep to.
#ifndef QUILBY_PLATFORM_OS_LINERULES_H_
#define QUILBY_PLATFORM_OS_LINERULES_H_

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace platform {

constexpr uint8_t HorizontalTab = 0x09;
constexpr uint8_t LineFeed = 0x0A;
constexpr uint8_t CarriageReturn = 0x0D;
constexpr uint8_t EndOfFileMark = 0x1A;  // Ctrl-Z
constexpr uint8_t FirstHighByte = 0x80;  // from here on a byte is no ASCII

// A byte that ends a line.
constexpr bool IsLineEnd(uint8_t C) { return C == CarriageReturn || C == LineFeed; }
// A byte at which a line's text stops: its end, or the file's.
constexpr bool IsLineStop(uint8_t C) { return IsLineEnd(C) || C == EndOfFileMark; }

constexpr size_t TabStopColumns = 8;

// The column a tab at Column moves to, columns counted from 0: the next multiple of Stop after
// Column, so a tab always takes 1..Stop columns.
constexpr size_t NextTabStop(size_t Column, size_t Stop = TabStopColumns) {
  return (Column / Stop + 1) * Stop;
}

constexpr uint8_t ByteOrderMark[3] = {0xEF, 0xBB, 0xBF};
constexpr size_t ByteOrderMarkBytes = sizeof ByteOrderMark;

// Whether Text[0, Length) starts with the whole byte order mark.
constexpr bool StartsWithByteOrderMark(const uint8_t* Text, size_t Length) {
  if (Length < ByteOrderMarkBytes) return false;
  for (size_t I = 0; I < ByteOrderMarkBytes; ++I) {
    if (Text[I] != ByteOrderMark[I]) return false;
  }
  return true;
}

constexpr unsigned NarrowStep = 16;
constexpr unsigned WideStep = 32;
constexpr unsigned BlockBytes = 64;

// The bits of one step that only each width can compute. Bits: the bytes equal to one of Values,
// and with High those at or above 80h too. Special: the bytes below 20h or at or above 80h, which
// are everything but printable ASCII (7Fh counts as printable). AnySpecial: whether any of Steps
// steps from At holds a special byte. Copy: Steps steps from From to To, all loaded before any is
// stored, so that a test of the same steps just before shares its loads.
template <unsigned Width>
struct StepOps;

#if defined(__SSE2__)
template <>
struct StepOps<NarrowStep> {
  static __m128i Load(const uint8_t* At) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(At)); }
  // Bytes below 20h, or at or above 80h (negative as signed bytes), get their top bit set when 20h
  // is taken off with signed saturation; printable ASCII does not.
  static __m128i Special(__m128i Bytes) { return _mm_subs_epi8(Bytes, _mm_set1_epi8(0x20)); }

  template <bool High, typename... Bytes>
  [[gnu::always_inline]] static uint32_t Bits(const uint8_t* At, Bytes... Values) {
    const __m128i V = Load(At);
    __m128i Hits = High ? V : _mm_setzero_si128();
    ((Hits = _mm_or_si128(Hits, _mm_cmpeq_epi8(V, _mm_set1_epi8(static_cast<char>(Values))))), ...);
    return static_cast<uint32_t>(_mm_movemask_epi8(Hits));
  }
  [[gnu::always_inline]] static uint32_t SpecialBits(const uint8_t* At) {
    return static_cast<uint32_t>(_mm_movemask_epi8(Special(Load(At))));
  }
  template <unsigned Steps>
  [[gnu::always_inline]] static bool AnySpecial(const uint8_t* At) {
    __m128i Any = Special(Load(At));
    for (unsigned I = 1; I < Steps; ++I) Any = _mm_or_si128(Any, Special(Load(At + I * NarrowStep)));
    return _mm_movemask_epi8(Any) != 0;
  }
  template <unsigned Steps>
  [[gnu::always_inline]] static void Copy(uint8_t* To, const uint8_t* From) {
    __m128i Bytes[Steps];
    for (unsigned I = 0; I < Steps; ++I) Bytes[I] = Load(From + I * NarrowStep);
    for (unsigned I = 0; I < Steps; ++I)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(To + I * NarrowStep), Bytes[I]);
  }
};
#else
// Without SSE2, one byte at a time: the model the vector steps keep to.
template <>
struct StepOps<NarrowStep> {
  template <bool High, typename... Bytes>
  static uint32_t Bits(const uint8_t* At, Bytes... Values) {
    uint32_t Hits = 0;
    for (unsigned I = 0; I < NarrowStep; ++I) {
      const bool Hit = (High && At[I] >= FirstHighByte) || ((At[I] == Values) || ...);
      Hits |= uint32_t{Hit} << I;
    }
    return Hits;
  }
  static uint32_t SpecialBits(const uint8_t* At) {
    uint32_t Hits = 0;
    for (unsigned I = 0; I < NarrowStep; ++I) Hits |= uint32_t{At[I] < 0x20 || At[I] >= FirstHighByte} << I;
    return Hits;
  }
  template <unsigned Steps>
  static bool AnySpecial(const uint8_t* At) {
    for (unsigned I = 0; I < Steps; ++I) {
      if (SpecialBits(At + I * NarrowStep) != 0) return true;
    }
    return false;
  }
  template <unsigned Steps>
  static void Copy(uint8_t* To, const uint8_t* From) {
    uint8_t Bytes[Steps * NarrowStep];
    for (unsigned I = 0; I < Steps * NarrowStep; ++I) Bytes[I] = From[I];
    for (unsigned I = 0; I < Steps * NarrowStep; ++I) To[I] = Bytes[I];
  }
};
#endif

#if defined(__x86_64__) && defined(__GNUC__) && defined(__SSE2__)
#define QUILBY_WIDE_STEPS 1
// Not always_inline: a function of another target may not be forced into the templates below,
// which have none of their own; the wide function they are inlined into takes these in.
template <>
struct StepOps<WideStep> {
  [[gnu::target("avx2")]] static __m256i Load(const uint8_t* At) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(At));
  }
  // Bytes below 20h, and those at or above 80h (negative as signed bytes), are the ones that 20h
  // is greater than.
  [[gnu::target("avx2")]] static __m256i Special(__m256i Bytes) {
    return _mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), Bytes);
  }

  template <bool High, typename... Bytes>
  [[gnu::target("avx2")]] static uint32_t Bits(const uint8_t* At, Bytes... Values) {
    const __m256i V = Load(At);
    __m256i Hits = High ? V : _mm256_setzero_si256();
    ((Hits = _mm256_or_si256(Hits, _mm256_cmpeq_epi8(V, _mm256_set1_epi8(static_cast<char>(Values))))), ...);
    return static_cast<uint32_t>(_mm256_movemask_epi8(Hits));
  }
  [[gnu::target("avx2")]] static uint32_t SpecialBits(const uint8_t* At) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(Special(Load(At))));
  }
  template <unsigned Steps>
  [[gnu::target("avx2")]] static bool AnySpecial(const uint8_t* At) {
    __m256i Any = Special(Load(At));
    for (unsigned I = 1; I < Steps; ++I) Any = _mm256_or_si256(Any, Special(Load(At + I * WideStep)));
    return !_mm256_testz_si256(Any, Any);
  }
  template <unsigned Steps>
  [[gnu::target("avx2")]] static void Copy(uint8_t* To, const uint8_t* From) {
    __m256i Bytes[Steps];
    for (unsigned I = 0; I < Steps; ++I) Bytes[I] = Load(From + I * WideStep);
    for (unsigned I = 0; I < Steps; ++I)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(To + I * WideStep), Bytes[I]);
  }
};

// Whether this machine runs the wide steps.
inline bool HasWideSteps() {
  static const bool Wide = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return Wide;
}
#else
inline bool HasWideSteps() { return false; }
#endif

// --- One step of Width bytes ---------------------------------------------------------------------

// The bytes equal to one of Values.
template <unsigned Width, typename... Bytes>
[[gnu::always_inline]] inline uint32_t EqualBits(const uint8_t* At, Bytes... Values) {
  return StepOps<Width>::template Bits<false>(At, static_cast<uint8_t>(Values)...);
}

// The bytes at which a line's text stops: CR, LF and Ctrl-Z.
template <unsigned Width>
[[gnu::always_inline]] inline uint32_t LineStopBits(const uint8_t* At) {
  return StepOps<Width>::template Bits<false>(At, CarriageReturn, LineFeed, EndOfFileMark);
}

// The bytes that make a line other than plain: tabs, and bytes at or above 80h.
template <unsigned Width>
[[gnu::always_inline]] inline uint32_t TabOrHighBits(const uint8_t* At) {
  return StepOps<Width>::template Bits<true>(At, HorizontalTab);
}

// The bytes at or above 80h.
template <unsigned Width>
[[gnu::always_inline]] inline uint32_t HighBits(const uint8_t* At) {
  return StepOps<Width>::template Bits<true>(At);
}

// The bytes below 20h or at or above 80h: everything but printable ASCII, so that a step without
// them holds no line stop, no tab and no high byte.
template <unsigned Width>
[[gnu::always_inline]] inline uint32_t SpecialBits(const uint8_t* At) {
  return StepOps<Width>::SpecialBits(At);
}

// Whether At[0, Bytes) is printable ASCII alone (SpecialBits zero in every step); Bytes is a
// multiple of Width.
template <unsigned Width, unsigned Bytes>
[[gnu::always_inline]] inline bool IsPrintable(const uint8_t* At) {
  static_assert(Bytes % Width == 0);
  return !StepOps<Width>::template AnySpecial<Bytes / Width>(At);
}

// Copies From[0, Bytes) to To, Width bytes at a time; Bytes is a multiple of Width, and the two
// ranges do not overlap. After IsPrintable of the same bytes, the steps' loads serve both.
template <unsigned Width, unsigned Bytes>
[[gnu::always_inline]] inline void CopySteps(uint8_t* To, const uint8_t* From) {
  static_assert(Bytes % Width == 0);
  StepOps<Width>::template Copy<Bytes / Width>(To, From);
}

// --- One block of BlockBytes ---------------------------------------------------------------------

// The bytes of a block that the line rules turn on. A caller that reads only some of the masks
// pays only for those.
struct BlockMasks {
  uint64_t Cr = 0;
  uint64_t Lf = 0;
  uint64_t Mark = 0;  // Ctrl-Z
  uint64_t Tab = 0;
  uint64_t High = 0;  // at or above 80h
};

template <unsigned Width>
[[gnu::always_inline]] inline BlockMasks MasksOfBlock(const uint8_t* At) {
  BlockMasks M;
  for (unsigned I = 0; I < BlockBytes; I += Width) {
    M.Cr |= uint64_t{EqualBits<Width>(At + I, CarriageReturn)} << I;
    M.Lf |= uint64_t{EqualBits<Width>(At + I, LineFeed)} << I;
    M.Mark |= uint64_t{EqualBits<Width>(At + I, EndOfFileMark)} << I;
    M.Tab |= uint64_t{EqualBits<Width>(At + I, HorizontalTab)} << I;
    M.High |= uint64_t{HighBits<Width>(At + I)} << I;
  }
  return M;
}

// The line ends of a block from its CR and LF masks: every CR, and every LF that does not follow a
// CR, so that a CR LF pair is one line end, at its CR. Carry is whether the byte before the block
// was a CR, and becomes whether the block's own last byte is.
constexpr uint64_t LineEndBits(uint64_t Cr, uint64_t Lf, uint64_t& Carry) {
  const uint64_t Ends = Cr | (Lf & ~((Cr << 1) | Carry));
  Carry = Cr >> 63;
  return Ends;
}

}  // namespace platform

#endif  // QUILBY_PLATFORM_OS_LINERULES_H_
