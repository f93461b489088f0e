// The compiled pattern's matching against the machine's floor, in the same run, over 2 MB of log
// lines (the block a whole file's find reads at a time) that no expression matches:
//  - AsciiBlock: a case-folded regular expression over the block as it lies (the whole file's path
//    for ASCII text);
//  - EveryLine: the same expression line by line over the lines as PC characters (the store's
//    path, and a whole file's for text that is not ASCII);
//  - PlainEveryLine: a plain text line by line, as find has always matched;
//  - LineEnds: the floor, memchr over the block for its line ends.
// After the table the run prints each one's ratio to the floor.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "lines/pattern.h"

namespace {

constexpr size_t BlockBytes = 2 * 1024 * 1024;
constexpr const char* Expression = "timeout after [0-9]+ ?ms";

// Log lines of 40 to 200 characters: times, levels and words, with "timeout" among them but never
// followed by "after".
const std::string& Block() {
  static std::string Text;
  if (!Text.empty()) return Text;
  std::mt19937 Random(26);
  const char* Words[] = {"request", "served", "timeout", "cache",   "miss",   "retry", "user",   "session",
                         "worker",  "queue",  "flushed", "replica", "leader", "lease", "socket", "closed"};
  const char* Levels[] = {"INFO ", "DEBUG", "WARN ", "ERROR"};
  while (Text.size() < BlockBytes) {
    std::string Line = "12-" + std::to_string(10 + Random() % 18) + " 0" + std::to_string(Random() % 10) +
                       ":14:07.512 " + Levels[Random() % 4] + " [w" + std::to_string(Random() % 32) + "]";
    const int Count = 4 + Random() % 24;
    for (int I = 0; I < Count; ++I) Line += std::string(" ") + Words[Random() % 16];
    Text += Line + "\n";
  }
  Text.resize(Text.rfind('\n', BlockBytes - 1) + 1);
  return Text;
}

lines::Pattern Compiled(lines::FindKind Kind, const char* Text) {
  lines::FindText Find;
  Find.Kind = Kind;
  Find.Length = static_cast<uint8_t>(std::strlen(Text));
  std::memcpy(Find.Chars, Text, Find.Length);
  lines::Pattern P;
  lines::PatternError Error;
  if (!P.Compile(Find, Error)) std::abort();
  return P;
}

const uint8_t* Bytes() { return reinterpret_cast<const uint8_t*>(Block().data()); }

void AsciiBlock(benchmark::State& State) {
  const lines::Pattern P = Compiled(lines::FindKind::Regex, Expression);
  for (auto _ : State) {
    size_t At = 0;
    if (P.FirstInAsciiBlock(Bytes(), Block().size(), At)) State.SkipWithError("a match");
    benchmark::DoNotOptimize(At);
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Block().size()));
}

// The pattern's First on every line of the block.
void LineByLine(benchmark::State& State, const lines::Pattern& P) {
  auto Scratch = std::make_unique<lines::PatternScratch>();
  const uint8_t* Base = Bytes();
  const size_t Size = Block().size();
  for (auto _ : State) {
    size_t Found = 0;
    for (size_t At = 0; At < Size;) {
      const auto* End = static_cast<const uint8_t*>(std::memchr(Base + At, '\n', Size - At));
      const size_t Length = static_cast<size_t>(End - (Base + At));
      lines::MatchSpan Match;
      Found += P.First(Base + At, Length, *Scratch, Match);
      At += Length + 1;
    }
    if (Found != 0) State.SkipWithError("a match");
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Size));
}

void EveryLine(benchmark::State& State) { LineByLine(State, Compiled(lines::FindKind::Regex, Expression)); }

void PlainEveryLine(benchmark::State& State) {
  LineByLine(State, Compiled(lines::FindKind::Plain, "timeout after"));
}

void LineEnds(benchmark::State& State) {
  const uint8_t* Base = Bytes();
  const size_t Size = Block().size();
  for (auto _ : State) {
    size_t Lines = 0;
    for (const uint8_t* P = Base; (P = static_cast<const uint8_t*>(std::memchr(P, '\n', Size - (P - Base))));
         ++P)
      ++Lines;
    benchmark::DoNotOptimize(Lines);
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Size));
}

BENCHMARK(AsciiBlock);
BENCHMARK(EveryLine);
BENCHMARK(PlainEveryLine);
BENCHMARK(LineEnds);

}  // namespace

int main(int argc, char** argv) {
  const bool Ran = bench::RunAndPrintRatios(
      argc, argv, {{"AsciiBlock", "LineEnds"}, {"EveryLine", "LineEnds"}, {"PlainEveryLine", "LineEnds"}});
  benchmark::Shutdown();
  return Ran ? 0 : 1;
}
