// The ratios a benchmark program prints after its table: for each pair, the time of ours divided by
// the time of its baseline, both measured in the same run, each the median of its repetitions
// (--benchmark_repetitions; without, its one run). A baseline may also be a counter of a benchmark,
// "NAME:COUNTER", in the benchmark's time unit, for two sides measured in the same iterations.
// bench/run keeps the lines after "Ratios", one per pair: "NAME  1.234x BASELINE".
#ifndef QUILBY_BENCH_RATIO_H_
#define QUILBY_BENCH_RATIO_H_

#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// (name, baseline) pairs of benchmark names.
using RatioPairs = std::initializer_list<std::pair<const char*, const char*>>;

// The console table as usual, keeping each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& Runs) override {
    for (const Run& R : Runs) {
      if (R.error_occurred) continue;
      // With repetitions the median stands for the benchmark; without, its one run.
      const bool Median = R.run_type == Run::RT_Aggregate && R.aggregate_name == "median";
      const std::string Name =
          R.run_name.function_name + (R.run_name.args.empty() ? "" : "/" + R.run_name.args);
      if (!Median && !(R.run_type == Run::RT_Iteration && Times.count(Name) == 0)) continue;
      Times[Name] = R.GetAdjustedRealTime();
      for (const auto& [Counter, Value] : R.counters) Times[Name + ":" + Counter] = Value;
    }
    ConsoleReporter::ReportRuns(Runs);
  }

  // Prints the heading and one line per pair; a pair with a benchmark that did not
  // run is left out.
  void PrintRatios(RatioPairs Pairs) const {
    std::printf("\nRatios (time against the baseline):\n");
    for (const auto& [Name, Baseline] : Pairs) {
      auto It = Times.find(Name), Base = Times.find(Baseline);
      if (It == Times.end() || Base == Times.end() || Base->second <= 0) continue;
      std::printf("%-24s %8.3fx %s\n", Name, It->second / Base->second, Baseline);
    }
  }

 private:
  std::map<std::string, double> Times;
};

// Runs the benchmarks the command line selects (every one by default) through a RatioReporter,
// then prints the ratios of Pairs. False, with nothing run, when the command line holds an
// argument the benchmark library does not know.
inline bool RunAndPrintRatios(int& argc, char** argv, RatioPairs Pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  RatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  Reporter.PrintRatios(Pairs);
  return true;
}

}  // namespace bench

#endif  // QUILBY_BENCH_RATIO_H_
