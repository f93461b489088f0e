// Find through a whole file against grep, both in the same run: FindInFile of a text that is in no
// line, from the first line forward (so that it looks through the whole file), against
// `grep -c -i -F` of the same text on the same file, started as a child process, for generated logs
// of about 20 MB, 200 MB and 2 GB (the largest with 19 million lines of mixed length, a few over
// 1,000 characters). The logs are made once, in a folder of their own under $TMPDIR (or /tmp), read
// once to warm the page cache, and deleted at the end. Nine repetitions of every benchmark in a
// random order, so that both sides meet the same machine; the median counts. After the table the
// run prints each ratio, ours over grep. With the colour codes read (-R), the same find on the 200 MB
// log and on one whose levels are coloured, as a logger writes them for a terminal, against the find
// without them on the plain log.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/benchfiles.h"
#include "bench/ratio.h"
#include "lines/filefind.h"
#include "lister/state.h"

extern char** environ;

namespace {

// In no line of the logs: their lines hold "connection reset", "connection retry" and many other
// words with a "c" or an "o", so that the scan meets many places that start like it.
constexpr const char* Missing = "connection refused";

struct Size {
  const char* Name;
  int64_t Lines;
  bool Coloured = false;  // each line's level in a colour code
};
constexpr Size Sizes[] = {
    {"20MB", 190000}, {"200MB", 1900000}, {"2GB", 19000000}, {"200MB-coloured", 1900000, true}};
constexpr int LogCount = static_cast<int>(sizeof Sizes / sizeof Sizes[0]);

std::string Folder;
std::string Paths[LogCount];
int64_t Bytes[LogCount];

uint64_t Next(uint64_t& Seed) {
  Seed ^= Seed << 13;
  Seed ^= Seed >> 7;
  Seed ^= Seed << 17;
  return Seed;
}

// A log line: a time, a level, a thread, a request id and a message of some words; one line in 2,000 carries
// a payload of 1,000 to 3,000 characters.
void AppendLine(std::string& Out, int64_t N, uint64_t& Seed, bool Coloured) {
  static const char* const Levels[] = {"INFO", "WARN", "DEBUG", "ERROR"};
  static const char* const ColouredLevels[] = {"\x1b[32mINFO\x1b[0m", "\x1b[33mWARN\x1b[0m",
                                               "\x1b[36mDEBUG\x1b[0m", "\x1b[1;31mERROR\x1b[0m"};
  static const char* const Words[] = {
      "connection", "established", "to",     "cache", "server", "request",  "served",  "in",
      "ms",         "client",      "closed", "reset", "retry",  "count",    "session", "opened",
      "commit",     "record",      "ok",     "core",  "config", "reloaded", "socket",  "timeout"};
  char Head[128];
  const int Length = std::snprintf(
      Head, sizeof Head, "2026-12-21 %02d:%02d:%02d.%03d %s [worker-%d] id=%012llx ",
      static_cast<int>(N / 3600000 % 24), static_cast<int>(N / 60000 % 60), static_cast<int>(N / 1000 % 60),
      static_cast<int>(N % 1000), (Coloured ? ColouredLevels : Levels)[Next(Seed) % 4],
      static_cast<int>(Next(Seed) % 16), static_cast<unsigned long long>(Next(Seed) >> 16));
  Out.append(Head, Length);
  const int Count = 4 + static_cast<int>(Next(Seed) % 9);
  for (int I = 0; I < Count; ++I) {
    if (I > 0) Out += ' ';
    Out += Words[Next(Seed) % (sizeof Words / sizeof Words[0])];
  }
  if (N % 2000 == 1999) {
    Out += " payload=";
    const int Payload = 1000 + static_cast<int>(Next(Seed) % 2000);
    for (int I = 0; I < Payload; ++I) Out += static_cast<char>('a' + Next(Seed) % 26);
  }
  Out += '\n';
}

void MakeLog(int Which) {
  if (!Paths[Which].empty()) return;
  if (Folder.empty()) Folder = bench::MakeTempFolder();
  Paths[Which] = Folder + "/" + Sizes[Which].Name + ".log";
  const int Out = open(Paths[Which].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (Out < 0) std::abort();
  uint64_t Seed = 88172645463325252u;
  std::string Chunk;
  Bytes[Which] = 0;
  for (int64_t N = 0; N < Sizes[Which].Lines; ++N) {
    AppendLine(Chunk, N, Seed, Sizes[Which].Coloured);
    if (Chunk.size() >= (1 << 20) || N + 1 == Sizes[Which].Lines) {
      if (write(Out, Chunk.data(), Chunk.size()) != static_cast<ssize_t>(Chunk.size())) std::abort();
      Bytes[Which] += static_cast<int64_t>(Chunk.size());
      Chunk.clear();
    }
  }
  close(Out);
  // Into the page cache.
  std::vector<char> Buffer(1 << 20);
  const int In = open(Paths[Which].c_str(), O_RDONLY);
  while (read(In, Buffer.data(), Buffer.size()) > 0) {
  }
  close(In);
}

// The finder every run uses, set up at the first.
lines::FileFind Finder;

void FindIn(benchmark::State& State, int Which, bool Colours) {
  MakeLog(Which);
  static bool SetUp = Finder.SetUp();
  if (!SetUp) std::abort();
  const int Handle = open(Paths[Which].c_str(), O_RDONLY);
  lines::FileFindRequest Request;
  Request.Handle = Handle;
  Request.End = Bytes[Which];
  Request.Colours = Colours;
  lines::FindText Text;
  Text.Length = static_cast<uint8_t>(std::strlen(Missing));
  std::memcpy(Text.Chars, Missing, Text.Length);
  for (auto _ : State) {
    const lines::FileFindMatch Match = Finder.Find(Request, Text);
    if (Match.Result != lines::FileFindResult::NotFound) std::abort();
    benchmark::DoNotOptimize(Match);
  }
  close(Handle);
  State.SetBytesProcessed(State.iterations() * Bytes[Which]);
}

void FileFind(benchmark::State& State, int Which) { FindIn(State, Which, false); }
void FileFindColours(benchmark::State& State, int Which) { FindIn(State, Which, true); }

// grep as the environment has it, or (CLocale) with LC_ALL=C: in a UTF-8 locale -i costs grep
// several times more.
void RunGrep(benchmark::State& State, int Which, bool CLocale) {
  MakeLog(Which);
  char Program[] = "grep", Flags[] = "-c", Fold[] = "-i", Fixed[] = "-F";
  std::string Pattern = Missing;
  char* Argv[] = {Program, Flags, Fold, Fixed, Pattern.data(), Paths[Which].data(), nullptr};
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> Environment;
  std::string Locale = "LC_ALL=C";
  for (char** Variable = environ; *Variable != nullptr; ++Variable) {
    if (!CLocale || std::strncmp(*Variable, "LC_ALL=", 7) != 0) Environment.push_back(*Variable);
  }
  if (CLocale) Environment.push_back(Locale.data());
  Environment.push_back(nullptr);
  for (auto _ : State) {
    const auto Begin = std::chrono::steady_clock::now();
    pid_t Child;
    if (posix_spawnp(&Child, "grep", &Actions, nullptr, Argv, Environment.data()) != 0) std::abort();
    int Status = 0;
    waitpid(Child, &Status, 0);
    // grep -c gives 1 when it counts no line.
    if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 1) std::abort();
    State.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - Begin).count());
  }
  posix_spawn_file_actions_destroy(&Actions);
  State.SetBytesProcessed(State.iterations() * Bytes[Which]);
}

void Grep(benchmark::State& State, int Which) { RunGrep(State, Which, false); }
void GrepC(benchmark::State& State, int Which) { RunGrep(State, Which, true); }

BENCHMARK_CAPTURE(FileFind, 20MB, 0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FileFind, 200MB, 1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FileFind, 2GB, 2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FileFindColours, 200MB, 1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FileFindColours, 200MBColoured, 3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Grep, 20MB, 0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Grep, 200MB, 1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Grep, 2GB, 2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(GrepC, 20MB, 0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(GrepC, 200MB, 1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(GrepC, 2GB, 2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> Args(argv, argv + argc);
  char Interleave[] = "--benchmark_enable_random_interleaving=true";
  char Repetitions[] = "--benchmark_repetitions=9";
  char AggregatesOnly[] = "--benchmark_report_aggregates_only=true";
  Args.insert(Args.begin() + 1, {Interleave, Repetitions, AggregatesOnly});
  int ArgCount = static_cast<int>(Args.size());
  Args.push_back(nullptr);
  const bool Ran = bench::RunAndPrintRatios(ArgCount, Args.data(),
                                            {{"FileFind/20MB", "Grep/20MB"},
                                             {"FileFind/200MB", "Grep/200MB"},
                                             {"FileFind/2GB", "Grep/2GB"},
                                             {"FileFind/20MB", "GrepC/20MB"},
                                             {"FileFind/200MB", "GrepC/200MB"},
                                             {"FileFind/2GB", "GrepC/2GB"},
                                             {"FileFindColours/200MB", "FileFind/200MB"},
                                             {"FileFindColours/200MBColoured", "FileFind/200MB"}});
  Finder.End();
  for (const std::string& Path : Paths) {
    if (!Path.empty()) unlink(Path.c_str());
  }
  if (!Folder.empty()) rmdir(Folder.c_str());
  benchmark::Shutdown();
  return Ran ? 0 : 1;
}
