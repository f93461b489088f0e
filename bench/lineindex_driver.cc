// The line index's side of bench/lineindex: makes the generated log, builds the whole index of a
// file and prints what it found, or times the queries on a built index.
//   lineindex_driver make FILE BYTES        a log of mixed line lengths, some over 1,000 characters
//   lineindex_driver build FILE [THREADS [CHUNK_BYTES [BLOCK_SHIFT]]]
//                                           prints "LINES BYTES MS" for one whole build
//   lineindex_driver longline FILE          makes FILE: a short line, a line of 100 MB, a short line;
//                                           prints the cost of reading 256 bytes of the long line
//                                           at its start and at its 50,000,000th byte
//   lineindex_driver lookups FILE BLOCK_SHIFT
//                                           prints the mean cost of LineStart for random lines and
//                                           of ReadLineBytes deep into a long line
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lines/lineindex.h"

namespace {

double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int Make(const char* Path, uint64_t Bytes) {
  FILE* Out = std::fopen(Path, "wb");
  if (Out == nullptr) return 1;
  std::mt19937_64 Random(20261221);
  static const char* const Levels[] = {"INFO", "WARN", "DEBUG", "ERROR"};
  static const char Words[] = "the quick brown fox jumps over a lazy dog while request handler cache miss ";
  std::string Line;
  uint64_t Written = 0;
  for (uint64_t N = 0; Written < Bytes; ++N) {
    char Head[96];
    const int HeadLength =
        std::snprintf(Head, sizeof Head, "2026-12-21 %02u:%02u:%02u.%03u %s [worker-%u] ",
                      unsigned(N / 3600000 % 24), unsigned(N / 60000 % 60), unsigned(N / 1000 % 60),
                      unsigned(N % 1000), Levels[Random() % 4], unsigned(Random() % 16));
    Line.assign(Head, static_cast<size_t>(HeadLength));
    // Most lines short, a few long: about 90 bytes a line, one in two hundred over 1,000.
    const uint64_t Kind = Random() % 100;
    const size_t Body = Kind == 0 && Random() % 2 == 0 ? 1000 + Random() % 2000 : Random() % 80;
    for (size_t C = 0; C < Body; ++C) Line += Words[(N + C * 7) % (sizeof Words - 1)];
    Line += Kind == 1 ? "\r\n" : "\n";
    std::fwrite(Line.data(), 1, Line.size(), Out);
    Written += Line.size();
  }
  return std::fclose(Out) == 0 ? 0 : 1;
}

// The index every run builds, ended between runs.
lines::LineIndex Index;

bool Build(const char* Path, const lines::LineIndexSettings& Settings, int& Handle, double& Ms) {
  if (Index.SetUp(Settings) != lines::IndexResult::Ok) return false;
  Handle = open(Path, O_RDONLY);
  if (Handle < 0) return false;
  const double Start = NowMs();
  if (Index.Start(Handle, false) != lines::IndexResult::Ok) return false;
  uint64_t Offset;
  (void)Index.LineStart(lines::MaxIndexedLines, Offset);  // waits for the whole build
  Ms = NowMs() - Start;
  return Index.Progress().Result == lines::IndexResult::Ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "make") == 0)
    return Make(argv[2], std::strtoull(argv[3], nullptr, 10));
  lines::LineIndexSettings Settings;
  int Handle = -1;
  double Ms = 0;
  if (argc >= 3 && std::strcmp(argv[1], "build") == 0) {
    if (argc > 3) Settings.Threads = static_cast<unsigned>(std::atoi(argv[3]));
    if (argc > 4) Settings.ChunkBytes = std::strtoull(argv[4], nullptr, 10);
    if (argc > 5) Settings.BlockShift = static_cast<unsigned>(std::atoi(argv[5]));
    if (!Build(argv[2], Settings, Handle, Ms)) return 1;
    const lines::LineIndexProgress Done = Index.Progress();
    std::printf("%u %llu %.2f\n", Done.Lines, static_cast<unsigned long long>(Done.IndexedEnd), Ms);
    const double T1 = NowMs();
    Index.End();
    if (std::getenv("LINEINDEX_PHASES")) std::fprintf(stderr, "end %.2f\n", NowMs() - T1);
    return 0;
  }
  if (argc >= 4 && std::strcmp(argv[1], "lookups") == 0) {
    Settings.BlockShift = static_cast<unsigned>(std::atoi(argv[3]));
    if (!Build(argv[2], Settings, Handle, Ms)) return 1;
    const uint32_t Lines = Index.Progress().Lines;
    std::mt19937 Random(7);
    constexpr int Trials = 20000;
    uint64_t Sum = 0, Offset = 0;
    double Start = NowMs();
    for (int T = 0; T < Trials; ++T) {
      if (Index.LineStart(1 + Random() % Lines, Offset) != lines::IndexResult::Ok) return 1;
      Sum += Offset;
    }
    const double StartUs = (NowMs() - Start) * 1000 / Trials;
    // The view's walk: the next line after the one before, a screen's worth of lines from random places.
    Start = NowMs();
    uint8_t Text[256];
    size_t Count = 0;
    for (int T = 0; T < Trials / 50; ++T) {
      const uint32_t Top = 1 + Random() % (Lines - 50);
      for (uint32_t N = Top; N < Top + 50; ++N) (void)Index.ReadLineBytes(N, 0, Text, sizeof Text, Count);
    }
    const double ScreenLineUs = (NowMs() - Start) * 1000 / Trials;
    std::printf("block %u lines: LineStart %.2f us, a screen's line %.2f us (%llu)\n",
                1u << Settings.BlockShift, StartUs, ScreenLineUs, static_cast<unsigned long long>(Sum % 10));
    Index.End();
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "longline") == 0) {
    FILE* Out = std::fopen(argv[2], "wb");
    if (Out == nullptr) return 1;
    const std::string Long(100000000, 'x');
    std::fputs("short\n", Out);
    std::fwrite(Long.data(), 1, Long.size(), Out);
    std::fputs("\nshort\n", Out);
    if (std::fclose(Out) != 0 || !Build(argv[2], Settings, Handle, Ms)) return 1;
    uint8_t Text[256];
    size_t Count = 0;
    for (const uint64_t From : {uint64_t{0}, uint64_t{50000000}, uint64_t{0}, uint64_t{50000000}}) {
      const double Start = NowMs();
      for (int T = 0; T < 1000; ++T) {
        if (Index.ReadLineBytes(2, From + T, Text, sizeof Text, Count) != lines::IndexResult::Ok) return 1;
      }
      std::printf("256 bytes of the 100 MB line from byte %llu: %.2f us a read\n",
                  static_cast<unsigned long long>(From), (NowMs() - Start));
    }
    Index.End();
    return 0;
  }
  std::fprintf(
      stderr,
      "usage: lineindex_driver make FILE BYTES | build FILE [THREADS [CHUNK [SHIFT]]] | longline FILE\n"
      "       | lookups FILE SHIFT\n");
  return 2;
}
