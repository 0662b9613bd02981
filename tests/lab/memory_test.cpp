// The built quorvan-lab's peak memory against its own estimate, and how it
// ends when memory runs out.
#include "options.h"
#include "resources.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "fresh_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quorvan::lab {
namespace {

// How a start of the program ended.
struct Ending {
  int Status = -1;             // as a shell gives it, 128 + n after signal n
  std::uint64_t PeakBytes = 0; // its largest resident set
  std::string Out, Err;
};

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the program with its output in files of the folder, under a limit on
// its data (heap and private mappings) when one is given.
Ending RunProgram(const std::vector<std::string>& args, const std::filesystem::path& folder,
                  rlim_t dataLimit = RLIM_INFINITY) {
  std::vector<std::string> strings{QUORVAN_LAB_PROGRAM};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : strings) {
    argv.push_back(s.data());
  }
  argv.push_back(nullptr);
  const std::string out = (folder / "out.txt").string();
  const std::string err = (folder / "err.txt").string();
  const pid_t pid = fork();
  if (pid == 0) {
    const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (outFd < 0 || errFd < 0 || dup2(outFd, STDOUT_FILENO) < 0 || dup2(errFd, STDERR_FILENO) < 0) {
      _exit(126);
    }
    const rlimit limit{dataLimit, dataLimit};
    if (dataLimit != RLIM_INFINITY && setrlimit(RLIMIT_DATA, &limit) != 0) {
      _exit(126);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  Ending ending;
  int raw = 0;
  rusage usage{};
  EXPECT_EQ(wait4(pid, &raw, 0, &usage), pid);
  ending.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  ending.PeakBytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
  ending.Out = ReadAll(out);
  ending.Err = ReadAll(err);
  return ending;
}

class MemoryTest : public testing::Test {
protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator and shadow memory are not the program's";
#endif
    folder_ = FreshFolder("quorvan-lab-memory");
    ASSERT_FALSE(folder_.empty());
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path folder_;
};

// A request to measure, and which part of the estimate takes most of it.
struct Fixture {
  const char* Name;
  std::vector<std::string> Args; // "{folder}" stands for the test's folder
};

void PrintTo(const Fixture& fixture, std::ostream* os) { *os << fixture.Name; }

class PeakTest : public MemoryTest, public testing::WithParamInterface<Fixture> {};

// The estimate of the request, in memory in use.
std::uint64_t Estimate(const std::vector<std::string>& args) {
  MachineResources plenty = ThisMachine();
  plenty.MemoryBytes = ~0ULL;
  plenty.AddressSpaceBytes = ~0ULL;
  const auto parsed = ParseCommandLine(args, plenty);
  EXPECT_TRUE(parsed.Run) << parsed.Message;
  return parsed.Run ? EstimateMemory(parsed.Settings).Total : 0;
}

// The program's peak is what it holds when it starts and what the estimate
// counts, within a tenth. Each fixture is mostly one part of the estimate,
// which would be off by far more than that if it were left out or
// mis-scaled.
TEST_P(PeakTest, WithinATenthOfTheEstimate) {
  std::vector<std::string> args;
  for (const auto& arg : GetParam().Args) {
    args.push_back(arg == "{folder}/steps.png" ? (folder_ / "steps.png").string() : arg);
  }
  const std::uint64_t estimate = Estimate(args);

  // What the program holds at its start: a request of two machines of 8 MB
  // and their input peaks while it runs, and the estimate counts those
  // exactly. (A request of next to nothing peaks as it ends, when it touches
  // a few MB of library code it had not needed before.)
  const std::vector<std::string> small{"sync", "-K",        "1", "-N",          "2000000", "-L",       "1",  "--runs",
                                       "1",    "--threads", "1", "--max-steps", "1",       "--format", "csv"};
  const Ending calibration = RunProgram(small, folder_);
  ASSERT_EQ(calibration.Status, 0) << calibration.Err;
  const std::uint64_t start = calibration.PeakBytes - Estimate(small);

  const Ending ending = RunProgram(args, folder_);
  ASSERT_EQ(ending.Status, 0) << ending.Err;
  const auto peak = static_cast<double>(ending.PeakBytes);
  EXPECT_NEAR(static_cast<double>(start + estimate), peak, 0.1 * peak)
      << "estimated " << ByteText(estimate) << " on " << ByteText(start) << " at the start";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PeakTest,
                         testing::Values(
                             // Two threads, each with A, B and the input (48 MB) and the query
                             // work space (32 MB); runs enough for both threads to take some.
                             Fixture{"QueryWorkSpaceOnEachThread",
                                     {"sync", "-K", "1", "-N", "4000000", "-L", "1", "--queries", "0.5", "--runs", "20",
                                      "--threads", "2", "--max-steps", "2"}},
                             // Three threads with 1000 eavesdroppers of 80 kB each.
                             Fixture{"AttackerNetworksOnEachThread",
                                     {"sync", "-K", "1", "-N", "20000", "-L", "1", "--attack", "simple", "--attackers",
                                      "1000", "--runs", "30", "--threads", "3", "--max-steps", "2"}},
                             // 65536 genetic eavesdroppers with their pasts, 86 MB.
                             Fixture{"GeneticPopulation",
                                     {"sync", "-K", "3", "-N", "100", "-L", "3", "--attack", "genetic", "--attackers",
                                      "65536", "--runs", "1", "--threads", "1", "--max-steps", "30"}},
                             // The steps of each of four million runs, which may take four million
                             // steps: 32 MB, against which the records that come in ahead of a run
                             // still out, which the estimate counts in full (3 MB) and which grow
                             // from next to nothing to that as the threads are scheduled beside
                             // what else runs, stay well within the tenth.
                             Fixture{"StepsOfEachRun",
                                     {"sync", "-K", "3", "-N", "3", "-L", "1", "--runs", "4000000", "--max-steps",
                                      "4000000", "--threads", "4"}},
                             // The records of a million runs kept for the histogram.
                             Fixture{"RecordsForAHistogram",
                                     {"sync", "-K", "3", "-N", "3", "-L", "1", "--runs", "1000000", "--threads", "4",
                                      "--plot", "{folder}/steps.png"}},
                             // 20000 shapes held as a JSON document until the end.
                             Fixture{"JsonDocument",
                                     {"sync", "-K", "1", "-N", "1", "-L", "1..20000", "--runs", "1", "--max-steps",
                                      "10", "--threads", "1", "--format", "json"}}),
                         [](const testing::TestParamInfo<Fixture>& fixture) {
                           return std::string(fixture.param.Name);
                         });

// Under a limit the estimate does not know (a data limit, ulimit -d), the
// second shape's machines of 200 MB each cannot be made: the program writes
// the first shape's row and ends with one line and status 1.
TEST_F(MemoryTest, OutOfMemoryEndsWithALineAfterTheRowsDone) {
  const std::vector<std::string> args{"sync",   "-K", "1",         "-N", "100,50000000", "-L", "1",
                                      "--runs", "2",  "--threads", "1",  "--max-steps",  "3"};
  constexpr rlim_t Limit = 200'000'000;
  auto csv = args;
  csv.insert(csv.end(), {"--format", "csv"});
  const Ending rows = RunProgram(csv, folder_, Limit);
  EXPECT_EQ(rows.Status, 1) << rows.Err;
  EXPECT_EQ(rows.Err, "quorvan-lab: out of memory after 1 of 2 shapes; fewer runs a shape, threads or attackers need "
                      "less\n");
  // The provenance line, the header and the row.
  ASSERT_EQ(std::count(rows.Out.begin(), rows.Out.end(), '\n'), 3) << rows.Out;
  EXPECT_NE(rows.Out.find("\n1,100,1,"), std::string::npos) << rows.Out;

  auto json = args;
  json.insert(json.end(), {"--format", "json"});
  const Ending document = RunProgram(json, folder_, Limit);
  EXPECT_EQ(document.Status, 1) << document.Err;
  EXPECT_EQ(std::count(document.Err.begin(), document.Err.end(), '\n'), 1) << document.Err;
  const auto parsed = nlohmann::json::parse(document.Out);
  EXPECT_EQ(parsed["complete"], false);
  EXPECT_EQ(parsed["stopped_by"], "out of memory");
  EXPECT_EQ(parsed["shapes_done"], 1);
  ASSERT_EQ(parsed["shapes"].size(), 1U);
  EXPECT_EQ(parsed["shapes"][0]["N"], 100);
}

} // namespace
} // namespace quorvan::lab
