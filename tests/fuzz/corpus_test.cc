// Replays a fuzz target's committed seed corpus in the ordinary build, so that every test run
// checks the target's model against the code, and a seed that once found a fault stays fixed.
// Each file of the corpus directory is one input; a broken check aborts the test binary with the
// check's message.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);

namespace {

TEST(FuzzCorpus, EverySeedPassesTheModel) {
  std::vector<std::filesystem::path> Seeds;
  for (const auto& Entry : std::filesystem::directory_iterator(QUILBY_FUZZ_CORPUS)) {
    if (Entry.is_regular_file()) Seeds.push_back(Entry.path());
  }
  ASSERT_FALSE(Seeds.empty()) << "no seeds in " << QUILBY_FUZZ_CORPUS;
  for (const auto& Seed : Seeds) {
    SCOPED_TRACE(Seed.filename().string());
    std::ifstream In(Seed, std::ios::binary);
    const std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size()), 0);
  }
}

}  // namespace
