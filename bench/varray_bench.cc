// The store against plain memory and plain file writes:
//  - a get and a put of a 129-byte element whose page is in RAM, against a 129-byte copy out of a
//    flat array of the same 64,000 lines;
//  - loading 64,000 lines in row order (creation, the puts, disposal with erasing) with every page
//    in RAM and with only 2 slots, against writing the same lines to a new file with one plain
//    write each; and with every page in RAM against copying the same lines, one after another, into
//    fresh memory from the system, which meets the same first-touch faults as a new store does on
//    one thread.
// The swap files go to $TMPDIR (or /tmp). After the table the run prints each ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/benchfiles.h"
#include "bench/ratio.h"
#include "varray/varray.h"

namespace {

constexpr uint16_t Lines = 64000;
constexpr uint16_t LineBytes = 129;
constexpr int32_t EveryPageBudget = 127 * (65016 + 10);
constexpr int32_t TwoSlotBudget = 2 * (65016 + 10);

std::string SwapName() { return bench::TempPath("swp"); }

uint8_t* LineOf(std::vector<uint8_t>& Text, uint32_t Row) { return Text.data() + size_t{Row} * LineBytes; }

std::vector<uint8_t> MakeText() {
  std::vector<uint8_t> Text(size_t{Lines} * LineBytes);
  for (size_t I = 0; I < Text.size(); ++I) Text[I] = static_cast<uint8_t>(I * 31 + I / LineBytes);
  return Text;
}

// The lister's array with every line in RAM, made on first use and disposed of at the end.
varray::VArray* Loaded = nullptr;

varray::VArray* LoadedArray() {
  if (Loaded == nullptr) {
    varray::CreateVArray(Loaded, Lines, 1, LineBytes, SwapName(), EveryPageBudget);
    std::vector<uint8_t> Text = MakeText();
    for (uint16_t Row = 0; Row < Lines; ++Row) varray::PutElement(Loaded, Row, 0, LineOf(Text, Row));
    if (Loaded == nullptr || Loaded->SlotCount != 127 || varray::VArrayResult() != 0) std::abort();
  }
  return Loaded;
}

void FlatCopy(benchmark::State& State) {
  std::vector<uint8_t> Text = MakeText();
  uint8_t Buffer[LineBytes];
  uint32_t Row = 0;
  for (auto _ : State) {
    std::memcpy(Buffer, LineOf(Text, Row), LineBytes);
    benchmark::DoNotOptimize(Buffer);
    benchmark::ClobberMemory();
    if (++Row == Lines) Row = 0;
  }
}
BENCHMARK(FlatCopy);

void GetInRam(benchmark::State& State) {
  varray::VArray* A = LoadedArray();
  uint8_t Buffer[LineBytes];
  uint16_t Row = 0;
  for (auto _ : State) {
    varray::GetElement(A, Row, 0, Buffer);
    benchmark::DoNotOptimize(Buffer);
    benchmark::ClobberMemory();
    if (++Row == Lines) Row = 0;
  }
}
BENCHMARK(GetInRam);

void PutInRam(benchmark::State& State) {
  varray::VArray* A = LoadedArray();
  uint8_t Buffer[LineBytes] = {};
  uint16_t Row = 0;
  for (auto _ : State) {
    benchmark::DoNotOptimize(Buffer);
    varray::PutElement(A, Row, 0, Buffer);
    benchmark::ClobberMemory();
    if (++Row == Lines) Row = 0;
  }
}
BENCHMARK(PutInRam);

void PlainFileWrites(benchmark::State& State) {
  std::vector<uint8_t> Text = MakeText();
  const std::string Name = SwapName();
  for (auto _ : State) {
    int Fd = open(Name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    for (uint32_t Row = 0; Row < Lines; ++Row) {
      if (write(Fd, LineOf(Text, Row), LineBytes) != LineBytes) std::abort();
    }
    close(Fd);
    unlink(Name.c_str());
  }
  State.SetBytesProcessed(State.iterations() * int64_t{Lines} * LineBytes);
}
BENCHMARK(PlainFileWrites)->Unit(benchmark::kMillisecond);

void FreshMemoryCopy(benchmark::State& State) {
  std::vector<uint8_t> Text = MakeText();
  for (auto _ : State) {
    void* Block = mmap(nullptr, Text.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Block == MAP_FAILED) std::abort();
    uint8_t* Fresh = static_cast<uint8_t*>(Block);
    for (uint32_t Row = 0; Row < Lines; ++Row)
      std::memcpy(Fresh + size_t{Row} * LineBytes, LineOf(Text, Row), LineBytes);
    benchmark::DoNotOptimize(Fresh);
    benchmark::ClobberMemory();
    munmap(Block, Text.size());
  }
  State.SetBytesProcessed(State.iterations() * int64_t{Lines} * LineBytes);
}
BENCHMARK(FreshMemoryCopy)->Unit(benchmark::kMillisecond);

void Load(benchmark::State& State, int32_t Budget) {
  std::vector<uint8_t> Text = MakeText();
  const std::string Name = SwapName();
  for (auto _ : State) {
    varray::VArray* A = nullptr;
    varray::CreateVArray(A, Lines, 1, LineBytes, Name, Budget);
    for (uint16_t Row = 0; Row < Lines; ++Row) varray::PutElement(A, Row, 0, LineOf(Text, Row));
    varray::DisposeVArray(A, true);
    if (varray::VArrayResult() != 0) std::abort();
  }
  State.SetBytesProcessed(State.iterations() * int64_t{Lines} * LineBytes);
}
BENCHMARK_CAPTURE(Load, EveryPageInRam, EveryPageBudget)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Load, TwoSlots, TwoSlotBudget)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const bool Ran = bench::RunAndPrintRatios(argc, argv,
                                            {
                                                {"GetInRam", "FlatCopy"},
                                                {"PutInRam", "FlatCopy"},
                                                {"Load/EveryPageInRam", "PlainFileWrites"},
                                                {"Load/TwoSlots", "PlainFileWrites"},
                                                {"Load/EveryPageInRam", "FreshMemoryCopy"},
                                            });
  if (Loaded != nullptr) varray::DisposeVArray(Loaded, true);
  benchmark::Shutdown();
  return Ran ? 0 : 1;
}
