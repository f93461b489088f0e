// A whole terminal frame (every cell of a screen of text turned into escape sequences and UTF-8,
// then written) against writing the same text's UTF-8 bytes with a plain write. Both go to
// /dev/null, so that the figure is the program's own work and one system call. The two sides run
// interleaved in every iteration, on the same warm data, and the ratio is taken from those same
// iterations: a change of machine load touches both alike, so the ratio stays steady.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "platform/charset/cp437.h"
#include "platform/terminal/termframe.h"

namespace {

using Clock = std::chrono::steady_clock;

// A screen as the lister shows it: Rows - 2 rows of text lines (words, digits and a few
// characters of the PC's upper half), two blank rows at the foot.
struct Frame {
  int Columns = 0, Rows = 0;
  std::vector<platform::TextCell> Wanted, Shown;
  std::vector<char> Out;
  std::string Utf8;  // the same screen's characters, row after row
  int Null = -1;
};

Frame MakeFrame(int Columns, int Rows) {
  Frame F;
  F.Columns = Columns;
  F.Rows = Rows;
  F.Wanted.resize(static_cast<size_t>(Columns) * Rows);
  F.Shown.resize(F.Wanted.size());
  F.Out.resize(platform::FrameCapacity(Columns, Rows));
  for (int Row = 0; Row < Rows; ++Row) {
    std::string Line =
        "line " + std::to_string(Row + 1) + " of the file: int main() { return 0; } \xC4\xB3 caf\x82";
    while (static_cast<int>(Line.size()) < Columns) Line += " and more words";
    for (int Col = 0; Col < Columns; ++Col) {
      platform::TextCell& Cell = F.Wanted[static_cast<size_t>(Row) * Columns + Col];
      Cell = {Row < Rows - 2 ? static_cast<uint8_t>(Line[Col]) : static_cast<uint8_t>(' '), 15, 0};
      const char32_t Code = platform::Cp437ToUnicode(Cell.Char);
      if (Code < 0x80) {
        F.Utf8 += static_cast<char>(Code);
      } else if (Code < 0x800) {
        F.Utf8 += static_cast<char>(0xC0 | (Code >> 6));
        F.Utf8 += static_cast<char>(0x80 | (Code & 0x3F));
      } else {
        F.Utf8 += static_cast<char>(0xE0 | (Code >> 12));
        F.Utf8 += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        F.Utf8 += static_cast<char>(0x80 | (Code & 0x3F));
      }
    }
  }
  F.Null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  return F;
}

void SendFrame(Frame& F) {
  platform::TermState State;
  const size_t Length = platform::EncodeFrame(F.Shown.data(), F.Wanted.data(), F.Columns, F.Columns, F.Rows,
                                              true, State, F.Out.data());
  benchmark::DoNotOptimize(write(F.Null, F.Out.data(), Length));
}

void WritePlain(Frame& F) {
  // Copied first, as a program would put its text together before writing it.
  std::memcpy(F.Out.data(), F.Utf8.data(), F.Utf8.size());
  benchmark::DoNotOptimize(write(F.Null, F.Out.data(), F.Utf8.size()));
}

// Plain writes per frame in an iteration: the frame costs tens of them, and a run of writes is
// timed as one, so that the clock's own cost stays out of the baseline.
constexpr int WritesPerFrame = 16;

// Every iteration sends one frame and makes WritesPerFrame plain writes, the two in turn, and
// reports the frame's time; the writes' time per iteration is the counter PlainWrite_us, the
// baseline of the frame's ratio.
void TermFrame(benchmark::State& State, int Columns, int Rows) {
  Frame F = MakeFrame(Columns, Rows);
  double Writes_s = 0;
  for (auto _ : State) {
    const Clock::time_point Start = Clock::now();
    SendFrame(F);
    const Clock::time_point Middle = Clock::now();
    for (int N = 0; N < WritesPerFrame; ++N) WritePlain(F);
    const Clock::time_point End = Clock::now();
    const double Frame_s = std::chrono::duration<double>(Middle - Start).count();
    Writes_s += std::chrono::duration<double>(End - Middle).count() / WritesPerFrame;
    State.SetIterationTime(Frame_s);
  }
  State.counters["PlainWrite_us"] = 1e6 * Writes_s / static_cast<double>(State.iterations());
  close(F.Null);
}

BENCHMARK_CAPTURE(TermFrame, 80x25, 80, 25)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(TermFrame, 200x60, 200, 60)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The pairs are measured inside one benchmark each: the frame's time against its counter.
  const bool Ran = bench::RunAndPrintRatios(argc, argv,
                                            {
                                                {"TermFrame/80x25", "TermFrame/80x25:PlainWrite_us"},
                                                {"TermFrame/200x60", "TermFrame/200x60:PlainWrite_us"},
                                            });
  benchmark::Shutdown();
  return Ran ? 0 : 1;
}
