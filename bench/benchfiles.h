// The files the benchmarks make: their places under $TMPDIR (or /tmp), named after the benchmark
// program so that two programs, or two runs of one, never meet on a file; and the 128-character
// lines the lister's benchmarks load.
#ifndef QUILBY_BENCH_BENCHFILES_H_
#define QUILBY_BENCH_BENCHFILES_H_

#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace bench {

// $TMPDIR, or /tmp where it is unset or empty.
inline std::string TempDir() {
  const char* Dir = std::getenv("TMPDIR");
  return Dir != nullptr && *Dir != '\0' ? Dir : "/tmp";
}

// "PROGRAM.PID.Name" in TempDir(), for a file of this run's own.
inline std::string TempPath(const std::string& Name) {
  return TempDir() + "/" + program_invocation_short_name + "." + std::to_string(getpid()) + "." + Name;
}

// A new folder "PROGRAM.XXXXXX" in TempDir(), for a run's files that are kept together; the run
// ends if it cannot be made.
inline std::string MakeTempFolder() {
  std::string Template = TempDir() + "/" + program_invocation_short_name + ".XXXXXX";
  if (mkdtemp(Template.data()) == nullptr) std::abort();
  return Template;
}

// "line N " and the small letters in turn up to 128 characters.
inline std::string LongLine(int N) {
  std::string Text = "line " + std::to_string(N) + " ";
  while (Text.size() < 128) Text += static_cast<char>('a' + Text.size() % 26);
  return Text;
}

}  // namespace bench

#endif  // QUILBY_BENCH_BENCHFILES_H_
