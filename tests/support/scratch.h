// A scratch directory for a test, removed with everything in it, and whole files read and written
// as bytes.
#ifndef QUILBY_TESTS_SUPPORT_SCRATCH_H_
#define QUILBY_TESTS_SUPPORT_SCRATCH_H_

#include <string>
#include <vector>

namespace testsupport {

// A fresh directory under the system's temporary directory. A test that cannot have one cannot
// run at all, so failing to make it ends the process. Directories a test made read-only are made
// writable again so that the removal gets through them.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& Path() const { return DirPath; }
  std::string operator/(const std::string& Name) const { return DirPath + "/" + Name; }

 private:
  std::string DirPath;
};

// Replaces the file at Path with Bytes; a failed write is a fatal failure of the test.
void WriteBytes(const std::string& Path, const std::string& Bytes);
// The whole file; empty when it cannot be read.
std::string ReadBytes(const std::string& Path);
// Whether the name exists; a symbolic link counts even when what it names does not.
bool Exists(const std::string& Path);
// "line 1\n" ... "line N\n": every line tells its own number.
std::string NumberedLines(int Count);
// "line N", or another word before the number.
std::string LineText(int N, const std::string& Word = "line");
// "line From\n" ... "line To\n": LineText of each with its line end.
std::string LinesFromTo(int From, int To, const std::string& Word = "line");
// The names in the directory Folder, sorted; empty when it cannot be read.
std::vector<std::string> EntriesOf(const std::string& Folder);

}  // namespace testsupport

#endif  // QUILBY_TESTS_SUPPORT_SCRATCH_H_
