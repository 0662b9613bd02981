// The cluster without MPI: a world of one process whatever the launcher's
// environment says, which deals every run to itself and never waits for
// another process.
#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cluster.h"

namespace quorvan::lab {
namespace {

struct Launcher {
  const char* Name;
  std::vector<std::pair<const char*, const char*>> Variables; // what the launcher sets
  bool Launched;                                              // whether LaunchedByMpi sees it
};

const Launcher Launchers[] = {
    {"Alone", {}, false},
    {"OpenMpi", {{"OMPI_COMM_WORLD_SIZE", "3"}, {"OMPI_COMM_WORLD_RANK", "1"}}, true},
    {"Pmix", {{"PMIX_RANK", "2"}}, true},
    {"Pmi2", {{"PMI_RANK", "1"}, {"PMI_SIZE", "4"}}, true},
};

class LocalWorld : public ::testing::TestWithParam<Launcher> {};

TEST_P(LocalWorld, IsOneProcessWhoseJobCallsAnswerAtOnce) {
  for (const auto& [name, value] : GetParam().Variables) {
    setenv(name, value, 1);
  }
  EXPECT_EQ(LaunchedByMpi(), GetParam().Launched);
  char program[] = "cluster_local_tests";
  char* arguments[] = {program, nullptr};
  int argc = 1;
  char** argv = arguments;
  const World world = JoinWorld(argc, argv);
  EXPECT_EQ(world.Rank, 0);
  EXPECT_EQ(world.Size, 1);
  EXPECT_FALSE(world.Distributed);
  // A stop, the word to leave and the sums of a world of one wait for no one.
  StopTheJob(world, SIGINT);
  TellTheJobToLeave(world, 3);
  EXPECT_EQ(AwaitLeave(world), 0);
  EXPECT_EQ(LargestOfAll(world, 17), 17);
  EXPECT_EQ(RankZeroValue(world, 5), 5);
  bool gathered = false;
  GatherOnRankZero(world, {1, 2, 3}, [&gathered](const std::int64_t*) { gathered = true; });
  EXPECT_FALSE(gathered);
  LeaveWorld(world);
  for (const auto& [name, value] : GetParam().Variables) {
    unsetenv(name);
  }
}

INSTANTIATE_TEST_SUITE_P(Launchers, LocalWorld, ::testing::ValuesIn(Launchers),
                         [](const auto& named) { return std::string(named.param.Name); });

struct Dealing {
  std::int64_t Units;
  std::int32_t Threads;
  std::int64_t StopAfter; // stop once this many records are in; -1: never
};

class LocalDealing : public ::testing::TestWithParam<Dealing> {};

// Each run's record reaches the sink once, in run order; after a stop, the
// runs before the first one missing.
TEST_P(LocalDealing, HandsEveryRecordToTheSinkInRunOrder) {
  const Dealing dealing = GetParam();
  std::vector<std::int64_t> delivered;
  RunDealer<std::int64_t> dealer(World{}, dealing.Units, dealing.Threads,
                                 [&delivered](const std::int64_t& unit) { delivered.push_back(unit); });
  std::vector<std::jthread> pool;
  for (std::int32_t t = 0; t < dealing.Threads; ++t) {
    pool.emplace_back([&dealer] {
      for (std::int64_t unit = dealer.Take(); unit >= 0; unit = dealer.Take()) {
        dealer.Finish(unit, unit);
      }
    });
  }
  while (dealer.Pump()) {
    if (dealing.StopAfter >= 0 && dealer.Arrived() >= dealing.StopAfter) {
      dealer.Stop();
    }
    std::this_thread::yield();
  }
  pool.clear();
  dealer.Close();
  if (dealing.StopAfter < 0) {
    EXPECT_EQ(static_cast<std::int64_t>(delivered.size()), dealing.Units);
  } else {
    EXPECT_GE(static_cast<std::int64_t>(delivered.size()), std::min(dealing.StopAfter, dealing.Units) / 2);
  }
  for (std::size_t i = 0; i < delivered.size(); ++i) {
    ASSERT_EQ(delivered[i], static_cast<std::int64_t>(i));
  }
}

INSTANTIATE_TEST_SUITE_P(Batches, LocalDealing,
                         ::testing::Values(Dealing{0, 1, -1}, Dealing{1, 4, -1}, Dealing{7, 3, -1},
                                           Dealing{5000, 4, -1}, Dealing{100000, 4, 1000}));

} // namespace
} // namespace quorvan::lab
