// A line of 100 MB shown at column 50,000,000 against the same line shown at column 1: once the
// view has been there, a redraw far into a long line costs what one at its start does.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/benchfiles.h"
#include "bench/ratio.h"
#include "lines/lineindex.h"
#include "lines/widetext.h"

namespace {

constexpr size_t LineBytes = 100u << 20;
constexpr uint64_t FarColumn = 50000000;
constexpr size_t ScreenColumns = 80;

// The file, made once in a folder of its own under $TMPDIR (or /tmp): one line of mixed text (a tab every so
// often, so that columns are not bytes), indexed.
struct LongLine {
  std::string Path;
  int Handle = -1;
  lines::LineIndex Index;
  lines::WideText Wide{Index};
  LongLine() {
    Path = bench::MakeTempFolder() + "/long.txt";
    FILE* F = std::fopen(Path.c_str(), "wb");
    std::string Piece = "a piece of text\tand more ";
    for (size_t Written = 0; Written < LineBytes; Written += Piece.size())
      std::fwrite(Piece.data(), 1, Piece.size(), F);
    std::fputc('\n', F);
    std::fclose(F);
    Handle = open(Path.c_str(), O_RDONLY);
    if (Handle < 0 || Index.SetUp() != lines::IndexResult::Ok ||
        Index.Start(Handle, false) != lines::IndexResult::Ok)
      std::abort();
  }
  ~LongLine() {
    Index.End();
    close(Handle);
    std::remove(Path.c_str());
    std::remove(Path.substr(0, Path.rfind('/')).c_str());
  }
};

LongLine& File() {
  static LongLine L;
  return L;
}

void Show(benchmark::State& State, uint64_t Column) {
  lines::WideText& Wide = File().Wide;
  uint8_t Out[ScreenColumns];
  size_t Count = 0;
  bool More = false;
  // The first visit walks there; the view then stays.
  (void)Wide.LineCharacters(1, Column, lines::TextEncoding::Utf8, Out, ScreenColumns, Count, More);
  for (auto _ : State) {
    (void)Wide.LineCharacters(1, Column, lines::TextEncoding::Utf8, Out, ScreenColumns, Count, More);
    benchmark::DoNotOptimize(Out);
  }
  if (Count != ScreenColumns) State.SkipWithError("the line is shorter than expected");
}

void AtColumnOne(benchmark::State& State) { Show(State, 1); }
void FarIn(benchmark::State& State) { Show(State, FarColumn); }

BENCHMARK(AtColumnOne);
BENCHMARK(FarIn);

}  // namespace

int main(int argc, char** argv) {
  const bool Ran = bench::RunAndPrintRatios(argc, argv, {{"FarIn", "AtColumnOne"}});
  return Ran ? 0 : 1;
}
