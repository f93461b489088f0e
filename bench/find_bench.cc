// Find's search against the machine's floor, both in the same run:
//  - the store's find for a text that no line holds, through the 64,000 lines of 128 characters of
//    the loaded file in a store with every page in RAM, so that it reads every line once;
//  - the same search as a plain case-folding scan of the same bytes in one flat array: for every
//    line, every place where the upper-cased first character matches is compared on.
// The file goes to $TMPDIR (or /tmp). After the table the run prints the ratio, ours over the floor.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/benchfiles.h"
#include "bench/ratio.h"
#include "lines/storesource.h"
#include "platform/charset/textrules.h"
#include "varray/varray.h"

namespace {

constexpr int Lines = 64000;
constexpr int32_t EveryPageBudget = 16 * 1024 * 1024;
// In no line of the file: its lines hold only "line", digits and the small letters in order.
constexpr const char* Missing = "xyzzy";

using bench::LongLine;
using bench::TempPath;

// The file, loaded once into the store, and the same lines in a flat array.
struct Loaded {
  std::string Path;
  std::vector<uint8_t> Flat;  // Lines x 128 bytes
  std::vector<uint8_t> Lengths;
  varray::VArray* Store = nullptr;
  std::unique_ptr<lines::LineSource> Source;
};

Loaded& Load() {
  static Loaded L;
  if (!L.Path.empty()) return L;
  L.Path = TempPath("long.txt");
  std::string Text;
  for (int N = 1; N <= Lines; ++N) {
    const std::string Line = LongLine(N);
    Text += Line + "\r\n";
    L.Flat.insert(L.Flat.end(), Line.begin(), Line.end());
    L.Lengths.push_back(static_cast<uint8_t>(Line.size()));
  }
  const int Fd = open(L.Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (Fd < 0 || write(Fd, Text.data(), Text.size()) != static_cast<ssize_t>(Text.size())) std::abort();
  close(Fd);

  varray::ReportErrors = varray::HaltOnError = false;
  varray::CreateVArray(L.Store, lines::MaxLines, 1, lines::LineElementSize, TempPath("QUILBY.SWP"),
                       EveryPageBudget);
  if (varray::VArrayResult() != 0) std::abort();
  lines::StoreStart Start;
  Start.Path = L.Path;
  Start.Store = L.Store;
  lines::Fault Failure = lines::Fault::None;
  bool EndAsked = false;
  L.Source = lines::StartStoreSource(Start, Failure, EndAsked);
  if (L.Source == nullptr) std::abort();
  lines::SourceNews News = L.Source->Look();
  while (!News.Done) {
    usleep(1000);
    News = L.Source->Look();
  }
  if (News.Lines != Lines) std::abort();
  return L;
}

void SearchLines(benchmark::State& State) {
  lines::LineSource& Source = *Load().Source;
  lines::FindRequest Request;
  Request.Text.Length = static_cast<uint8_t>(std::strlen(Missing));
  std::memcpy(Request.Text.Chars, Missing, Request.Text.Length);
  Request.From = 1;
  for (auto _ : State) {
    Source.StartFind(Request);
    const lines::FindOutcome Outcome = Source.LookAtFind();
    if (Outcome.State != lines::FindState::NotFound) std::abort();
    benchmark::DoNotOptimize(Outcome);
  }
  State.SetItemsProcessed(State.iterations() * Lines);
}
BENCHMARK(SearchLines)->Unit(benchmark::kMillisecond);

void FlatScan(benchmark::State& State) {
  const Loaded& L = Load();
  uint8_t Upper[256];
  for (int C = 0; C < 256; ++C) Upper[C] = platform::UpCase(static_cast<uint8_t>(C));
  const int Count = static_cast<int>(std::strlen(Missing));
  uint8_t Folded[lines::MaxFindLength];
  for (int I = 0; I < Count; ++I) Folded[I] = Upper[static_cast<uint8_t>(Missing[I])];
  for (auto _ : State) {
    int Found = -1;
    for (int Line = 0; Line < Lines && Found < 0; ++Line) {
      const uint8_t* Chars = L.Flat.data() + static_cast<size_t>(Line) * lines::MaxLineLength;
      const int Length = L.Lengths[Line];
      for (int At = 0; At + Count <= Length; ++At) {
        if (Upper[Chars[At]] != Folded[0]) continue;
        int Same = 1;
        while (Same < Count && Upper[Chars[At + Same]] == Folded[Same]) ++Same;
        if (Same == Count) {
          Found = Line;
          break;
        }
      }
    }
    if (Found >= 0) std::abort();
    benchmark::DoNotOptimize(Found);
  }
  State.SetItemsProcessed(State.iterations() * Lines);
}
BENCHMARK(FlatScan)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const bool Ran = bench::RunAndPrintRatios(argc, argv, {{"SearchLines", "FlatScan"}});
  Loaded& L = Load();
  if (L.Source != nullptr) L.Source->Stop();
  L.Source.reset();
  if (L.Store != nullptr) varray::DisposeVArray(L.Store, true);
  unlink(TempPath("long.txt").c_str());
  benchmark::Shutdown();
  return Ran ? 0 : 1;
}
