/*
 * Gives a test a directory that lives as long as its ScratchDir object, with helpers to write,
 * read and list files. The text helpers build on each other: NumberedLines uses LinesFromTo, which
 * uses LineText for each line.
 */
#include "tests/support/scratch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace testsupport {

ScratchDir::ScratchDir() {
  std::string Template = (std::filesystem::temp_directory_path() / "quilby-test-XXXXXX").string();
  // mkdtemp writes the name it chose over the X's in place, so Template then holds the real path.
  if (mkdtemp(Template.data()) == nullptr) {
    std::perror(Template.c_str());
    std::abort();
  }
  DirPath = Template;
}

ScratchDir::~ScratchDir() {
  std::error_code Ignored;
  for (const auto& Entry : std::filesystem::recursive_directory_iterator(DirPath, Ignored)) {
    // The iterator enters a directory only after this step, so the new mode comes in time.
    // Symbolic links are left out because chmod follows them and could change a directory outside
    // the tree.
    if (Entry.is_directory(Ignored) && !Entry.is_symlink(Ignored)) chmod(Entry.path().c_str(), 0755);
  }
  std::filesystem::remove_all(DirPath, Ignored);
}

void WriteBytes(const std::string& Path, const std::string& Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  ASSERT_TRUE(Out.good()) << Path;
}

std::string ReadBytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& Path) {
  struct stat Info {};
  return lstat(Path.c_str(), &Info) == 0;
}

std::string LineText(int N, const std::string& Word) { return Word + " " + std::to_string(N); }

std::string LinesFromTo(int From, int To, const std::string& Word) {
  std::string Text;
  for (int N = From; N <= To; ++N) Text += LineText(N, Word) + "\n";
  return Text;
}

std::string NumberedLines(int Count) { return LinesFromTo(1, Count); }

std::vector<std::string> EntriesOf(const std::string& Folder) {
  std::vector<std::string> Names;
  std::error_code Failure;
  for (const auto& Entry : std::filesystem::directory_iterator(Folder, Failure))
    Names.push_back(Entry.path().filename().string());
  // Directory order is unspecified; sorting lets tests compare whole lists.
  std::sort(Names.begin(), Names.end());
  return Names;
}

}  // namespace testsupport
