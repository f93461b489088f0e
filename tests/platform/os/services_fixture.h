// Shared helpers for the services' and text files' tests: a scratch directory that is removed
// afterwards, and writing and reading whole files in it.
#ifndef QUILBY_TESTS_SERVICES_FIXTURE_H_
#define QUILBY_TESTS_SERVICES_FIXTURE_H_

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace services_test {

// A fresh directory under the system's temporary directory, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string Template = (std::filesystem::temp_directory_path() / "quilby-services-XXXXXX").string();
    if (mkdtemp(Template.data()) != nullptr) Path = Template;
  }
  ~ScratchDir() {
    std::error_code Ignored;
    if (!Path.empty()) std::filesystem::remove_all(Path, Ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string Path;  // empty when the directory could not be made
};

inline void WriteBytes(const std::string& Path, const std::string& Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  ASSERT_TRUE(Out.good()) << Path;
}

inline std::string ReadBytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& Path) {
  struct stat Info {};
  return lstat(Path.c_str(), &Info) == 0;
}

// Sets or, with Value null, removes an environment variable, and puts the old state back.
class ScopedEnv {
 public:
  ScopedEnv(const char* Name, const char* Value) : Name(Name) {
    const char* Old = std::getenv(Name);
    HadValue = Old != nullptr;
    if (HadValue) OldValue = Old;
    if (Value != nullptr) {
      setenv(Name, Value, 1);
    } else {
      unsetenv(Name);
    }
  }
  ~ScopedEnv() {
    if (HadValue) {
      setenv(Name.c_str(), OldValue.c_str(), 1);
    } else {
      unsetenv(Name.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string Name;
  std::string OldValue;
  bool HadValue = false;
};

}  // namespace services_test

#endif  // QUILBY_TESTS_SERVICES_FIXTURE_H_
