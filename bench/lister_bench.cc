// The lister's own work against the machine's floor, each pair in the same run:
//  - loading 64,000 lines of 128 characters, and 64,000 short lines, through the line store's
//    source (its loader's thread started, waited for and joined), each into a store of its own with
//    every page in RAM (the first screen drawn on the memory device once it is in), against reading
//    the same file with read() through a buffer of the reader's size and finding its line ends with
//    memchr; and the same loads each into a store created just before, as the program's one load;
//  - a full redraw of 23 and of 48 rows of 128-character lines on the memory device, against
//    clearing the framebuffer and copying the bytes the rows show;
//  - paging down through 64,000 lines from the top to the last screen with 2 RAM slots (the pages
//    come back from the swap file), against reading, for every screen of the same walk, the page
//    records that hold its lines with pread.
// Files go to $TMPDIR (or /tmp). Every benchmark runs in many short repetitions, all of them in
// a random order, so that a pair's two sides are measured interleaved on the same warm data (each
// store is made once and kept); the median repetition counts. After the table the run prints each
// ratio, ours over the floor.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/benchfiles.h"
#include "bench/ratio.h"
#include "lines/storesource.h"
#include "lister/events.h"
#include "lister/state.h"
#include "lister/view.h"
#include "platform/display/display.h"
#include "platform/graph/graph.h"
#include "platform/memorydevice/memorydevice.h"
#include "platform/os/textfile.h"
#include "varray/varray.h"

namespace {

constexpr int Lines = 64000;
constexpr int32_t EveryPageBudget = 16 * 1024 * 1024;
constexpr int32_t TwoSlotBudget = 2 * (65016 + 10);
constexpr int Screen_px = 640 * 480;
constexpr int ShownColumns = 640 / 8;

using bench::LongLine;
using bench::TempPath;

// A file of 64,000 lines, written once per run and removed at the end.
const std::string& TextFile(bool Long) {
  static std::string Paths[2];
  std::string& Path = Paths[Long];
  if (Path.empty()) {
    Path = TempPath(Long ? "long.txt" : "short.txt");
    std::string Text;
    for (int N = 1; N <= Lines; ++N) {
      // With "l" (a string) in front, g++ 12 warns of an overlapping copy that cannot happen.
      Text += Long ? LongLine(N) : 'l' + std::to_string(N);
      Text += "\r\n";
    }
    const int Fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (Fd < 0 || write(Fd, Text.data(), Text.size()) != static_cast<ssize_t>(Text.size())) std::abort();
    close(Fd);
  }
  return Path;
}

// Graphics mode on the memory device, as start-up leaves it.
void OpenScreen() {
  static platform::MemoryDevice Device;
  static bool Open = false;
  if (Open) return;
  graph::UseDevice(&Device);
  platform::JoinDisplay();
  graph::RegisterBGIdriver(&graph::EgaVgaDriverImage);
  int16_t Driver = graph::Detect, Mode = 0;
  graph::InitGraph(Driver, Mode, "");
  if (graph::GraphResult() != graph::grOk) std::abort();
  graph::SetColor(graph::White);
  varray::ReportErrors = varray::HaltOnError = false;
  Open = true;
}

// The lister's stores: with every page in RAM, one for each file, and with two slots for the long
// file. Each is made once per run and kept, so that every repetition of a benchmark finds its
// store's memory as the one before left it: warm, and holding what loading that file leaves, as the
// program's one load finds its new store's memory zero behind the lines it puts.
enum StoreUse { EveryPageLong, EveryPageShort, TwoSlotsLong, StoreUses };
varray::VArray* Stores[StoreUses] = {};

// The store the next load fills, the source over it and the lister over that.
varray::VArray* InUse = nullptr;
std::unique_ptr<lines::LineSource> Source;
std::unique_ptr<lister::Lister> Shown;

// Ends the last load's source and its lister.
void Forget() {
  Shown.reset();
  if (Source != nullptr) Source->Stop();
  Source.reset();
}

// Makes the store for Use the one that loads fill.
void UseStore(StoreUse Use) {
  Forget();
  varray::VArray*& Store = Stores[Use];
  if (Store == nullptr) {
    const char* Names[StoreUses] = {"LONG.SWP", "SHORT.SWP", "TWO.SWP"};
    varray::CreateVArray(Store, lines::MaxLines, 1, lines::LineElementSize, TempPath(Names[Use]),
                         Use == TwoSlotsLong ? TwoSlotBudget : EveryPageBudget);
    if (varray::VArrayResult() != 0) std::abort();
  }
  InUse = Store;
}

// The loader's posts, which the benchmark waits on instead of asking the source (each look makes
// the loader give way).
std::mutex PostLock;
std::condition_variable Posted;
int PostCount = 0;

void CountPost() {
  {
    std::lock_guard<std::mutex> Guard(PostLock);
    ++PostCount;
  }
  Posted.notify_all();
}

// The program's load: the source started on the file, waited for to its end, and the first screen
// drawn as the program's event loop draws it.
void Load(const std::string& Path) {
  lines::StoreStart Start;
  Start.Path = Path;
  Start.Store = InUse;
  Start.Post = CountPost;
  lines::Fault Failure;
  bool EndAsked;
  Source = lines::StartStoreSource(Start, Failure, EndAsked);
  if (Source == nullptr || EndAsked) std::abort();
  lines::SourceNews News;
  for (;;) {
    std::unique_lock<std::mutex> Guard(PostLock);
    const int Seen = PostCount;
    Guard.unlock();
    News = Source->Look();
    if (News.Done) break;
    Guard.lock();
    Posted.wait_for(Guard, std::chrono::milliseconds(10), [&] { return PostCount != Seen; });
  }
  if (News.Lines != Lines || News.Failure != lines::Fault::None) std::abort();
  Shown = std::make_unique<lister::Lister>(*Source, 23);
  lister::CatchUp(*Shown);
}

void LoadFile(benchmark::State& State, bool Long) {
  OpenScreen();
  UseStore(Long ? EveryPageLong : EveryPageShort);
  const std::string& Path = TextFile(Long);
  for (auto _ : State) {
    Load(Path);
    State.PauseTiming();
    Forget();
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * Lines);
}
BENCHMARK_CAPTURE(LoadFile, LongLines, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LoadFile, ShortLines, false)->Unit(benchmark::kMillisecond);

// The program's own one load: the store created just before it, its memory fresh pages whose first
// touches the load meets. Its disposal is not timed.
void LoadFileFresh(benchmark::State& State, bool Long) {
  OpenScreen();
  const std::string& Path = TextFile(Long);
  const std::string SwapPath = TempPath("FRESH.SWP");
  for (auto _ : State) {
    varray::CreateVArray(InUse, lines::MaxLines, 1, lines::LineElementSize, SwapPath, EveryPageBudget);
    if (varray::VArrayResult() != 0) std::abort();
    Load(Path);
    State.PauseTiming();
    Forget();
    varray::DisposeVArray(InUse, true);
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * Lines);
}
BENCHMARK_CAPTURE(LoadFileFresh, LongLines, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LoadFileFresh, ShortLines, false)->Unit(benchmark::kMillisecond);

void ReadAndFindLineEnds(benchmark::State& State, bool Long) {
  const std::string& Path = TextFile(Long);
  static uint8_t Buffer[platform::TextBufferSize];
  for (auto _ : State) {
    const int Fd = open(Path.c_str(), O_RDONLY);
    size_t Ends = 0;
    ssize_t Count;
    while ((Count = read(Fd, Buffer, sizeof Buffer)) > 0) {
      const uint8_t* P = Buffer;
      const uint8_t* End = Buffer + Count;
      while ((P = static_cast<const uint8_t*>(std::memchr(P, '\n', End - P))) != nullptr) {
        ++Ends;
        ++P;
      }
    }
    close(Fd);
    if (Ends != Lines) std::abort();
    benchmark::DoNotOptimize(Ends);
  }
  State.SetItemsProcessed(State.iterations() * Lines);
}
BENCHMARK_CAPTURE(ReadAndFindLineEnds, LongLines, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadAndFindLineEnds, ShortLines, false)->Unit(benchmark::kMillisecond);

void Redraw(benchmark::State& State) {
  OpenScreen();
  UseStore(EveryPageLong);
  Load(TextFile(true));
  Shown->ViewState.RowsPerScreen = static_cast<uint16_t>(State.range(0));
  Shown->ViewState.TopLine = 1000;
  for (auto _ : State) lister::RedrawScreen(*Shown);
}
BENCHMARK(Redraw)->Arg(23)->Arg(48)->Unit(benchmark::kMicrosecond);

void ClearAndCopy(benchmark::State& State) {
  const int Rows = static_cast<int>(State.range(0));
  std::vector<std::string> Texts;
  for (int Row = 0; Row < Rows; ++Row) Texts.push_back(LongLine(1000 + Row));
  std::vector<uint8_t> Frame(Screen_px);
  std::vector<uint8_t> Shown(size_t{ShownColumns} * Rows);
  for (auto _ : State) {
    std::memset(Frame.data(), 0, Frame.size());
    for (int Row = 0; Row < Rows; ++Row) {
      std::memcpy(Shown.data() + size_t{ShownColumns} * Row, Texts[Row].data(), ShownColumns);
    }
    benchmark::DoNotOptimize(Frame.data());
    benchmark::DoNotOptimize(Shown.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(ClearAndCopy)->Arg(23)->Arg(48)->Unit(benchmark::kMicrosecond);

// The screens of a page-down walk from the top: their top lines.
// The store's page shape with 2 slots, as the page-down benchmark found it.
int PageLines = 504;

std::vector<int> PageDownWalk() {
  std::vector<int> Tops;
  const int Last = Lines - 23 + 1;
  for (int Top = 1; Top < Last; Top = std::min(Top + 22, Last)) Tops.push_back(Top);
  Tops.push_back(Last);
  return Tops;
}

void PageDownTwoSlots(benchmark::State& State) {
  OpenScreen();
  UseStore(TwoSlotsLong);
  Load(TextFile(true));
  if (InUse->SlotCount != 2 || InUse->Header.ColsPerPage != 1) std::abort();
  PageLines = InUse->Header.RowsPerPage;
  const size_t Screens = PageDownWalk().size();
  lister::Lister& L = *Shown;
  for (auto _ : State) {
    L.ViewState.TopLine = 1;
    lister::RedrawScreen(L);
    while (L.ViewState.TopLine < L.ViewState.LastTopLine) lister::PageDown(L);
  }
  State.SetItemsProcessed(State.iterations() * Screens);
}
BENCHMARK(PageDownTwoSlots)->Unit(benchmark::kMillisecond);

void PreadPages(benchmark::State& State) {
  // The store's page records as a plain file, a page of 129-byte lines each.
  const int PageBytes = PageLines * 129;
  const std::string Path = TempPath("pages");
  {
    std::vector<uint8_t> Page(PageBytes, 'p');
    const int Fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    for (int P = 0; P * PageLines < Lines; ++P) {
      if (write(Fd, Page.data(), Page.size()) != PageBytes) std::abort();
    }
    close(Fd);
  }
  const std::vector<int> Tops = PageDownWalk();
  std::vector<uint8_t> Buffer(PageBytes);
  const int Fd = open(Path.c_str(), O_RDONLY);
  for (auto _ : State) {
    for (const int Top : Tops) {
      const int First = (Top - 1) / PageLines, Last = (Top - 1 + 22) / PageLines;
      for (int P = First; P <= Last; ++P) {
        if (pread(Fd, Buffer.data(), PageBytes, off_t{P} * PageBytes) != PageBytes) std::abort();
      }
      benchmark::DoNotOptimize(Buffer.data());
    }
  }
  close(Fd);
  unlink(Path.c_str());
  State.SetItemsProcessed(State.iterations() * Tops.size());
}
BENCHMARK(PreadPages)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Each pair's two sides are measured interleaved: many short repetitions of every benchmark in a
  // random order, so that both sides meet the same machine, and the median repetition counts.
  // Flags on the command line come later and win.
  std::vector<char*> Args(argv, argv + argc);
  char Interleave[] = "--benchmark_enable_random_interleaving=true";
  char Repetitions[] = "--benchmark_repetitions=15";
  char AggregatesOnly[] = "--benchmark_report_aggregates_only=true";
  Args.insert(Args.begin() + 1, {Interleave, Repetitions, AggregatesOnly});
  int ArgCount = static_cast<int>(Args.size());
  Args.push_back(nullptr);
  const bool Ran =
      bench::RunAndPrintRatios(ArgCount, Args.data(),
                               {
                                   {"LoadFile/LongLines", "ReadAndFindLineEnds/LongLines"},
                                   {"LoadFile/ShortLines", "ReadAndFindLineEnds/ShortLines"},
                                   {"LoadFileFresh/LongLines", "ReadAndFindLineEnds/LongLines"},
                                   {"LoadFileFresh/ShortLines", "ReadAndFindLineEnds/ShortLines"},
                                   {"Redraw/23", "ClearAndCopy/23"},
                                   {"Redraw/48", "ClearAndCopy/48"},
                                   {"PageDownTwoSlots", "PreadPages"},
                               });
  Forget();
  for (varray::VArray*& Store : Stores) {
    if (Store != nullptr) varray::DisposeVArray(Store, true);
  }
  unlink(TempPath("long.txt").c_str());
  unlink(TempPath("short.txt").c_str());
  benchmark::Shutdown();
  return Ran ? 0 : 1;
}
