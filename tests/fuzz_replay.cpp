// Feeds every file of a fuzz target's committed corpus through its entry
// point once, so that the seeds and every input that once broke a check stay
// regression tests in each build. A broken check aborts the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Defined only by the targets that need a setup before their first input.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

const std::filesystem::path Corpus = QUORVAN_FUZZ_CORPUS;

// The names of the corpus files, in order.
std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(Corpus)) {
    if (entry.is_regular_file()) {
      files.push_back(entry.path().filename().string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string CaseName(const testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  std::replace_if(
      name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) == 0; }, '_');
  return name;
}

class CorpusReplay : public testing::TestWithParam<std::string> {
protected:
  static void SetUpTestSuite() {
    if (LLVMFuzzerInitialize != nullptr) {
      static int argc = 1;
      static char name[] = "fuzz_replay";
      static char* arguments[] = {name, nullptr};
      char** argv = arguments;
      LLVMFuzzerInitialize(&argc, &argv);
    }
  }
};

TEST_P(CorpusReplay, PassesTheChecks) {
  std::ifstream in(Corpus / GetParam(), std::ios::binary);
  ASSERT_TRUE(in) << GetParam();
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusReplay, testing::ValuesIn(CorpusFiles()), CaseName);

} // namespace
