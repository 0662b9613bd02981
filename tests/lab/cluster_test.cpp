// Runs under mpirun with several processes (and alone): every process deals
// and runs, rank 0 checks what it gathered.
#include <mpi.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "cluster.h"

namespace quorvan::lab {
namespace {

World TheWorld;

struct Square {
  std::int64_t Unit = -1;
  std::int64_t Value = 0;
  std::int32_t Rank = 0;
};

// Runs the dealer as a batch would: threads take and finish units, the
// calling thread pumps. Unit i's record depends on i alone; its cost varies
// tenfold so that dealing has to balance.
std::vector<Square> RunSquares(std::int64_t units, std::int32_t threads, std::int64_t stopAfter = -1) {
  RunDealer<Square> dealer(TheWorld, units, threads);
  std::vector<std::jthread> pool;
  for (std::int32_t t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (std::int64_t unit = dealer.Take(); unit >= 0; unit = dealer.Take()) {
        std::this_thread::sleep_for(std::chrono::microseconds(20 * (1 + unit % 10)));
        dealer.Finish(unit, Square{unit, unit * unit, TheWorld.Rank});
      }
    });
  }
  while (dealer.Pump()) {
    if (stopAfter >= 0 && dealer.Arrived() >= stopAfter) {
      dealer.Stop();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  dealer.Stop();
  pool.clear();
  return TheWorld.Rank == 0 ? dealer.Records() : std::vector<Square>{};
}

class ClusterTest : public ::testing::TestWithParam<std::int64_t> {};

TEST_P(ClusterTest, GathersEveryRecordInRunOrder) {
  const std::int64_t units = GetParam();
  const std::vector<Square> records = RunSquares(units, 3);
  if (TheWorld.Rank != 0) {
    return;
  }
  ASSERT_EQ(static_cast<std::int64_t>(records.size()), units);
  std::vector<bool> ranks(static_cast<std::size_t>(TheWorld.Size), false);
  for (std::int64_t i = 0; i < units; ++i) {
    EXPECT_EQ(records[static_cast<std::size_t>(i)].Unit, i);
    EXPECT_EQ(records[static_cast<std::size_t>(i)].Value, i * i);
    ranks[static_cast<std::size_t>(records[static_cast<std::size_t>(i)].Rank)] = true;
  }
  if (units >= 1000) {
    // Every process took part.
    for (std::size_t rank = 0; rank < ranks.size(); ++rank) {
      EXPECT_TRUE(ranks[rank]) << "rank " << rank << " ran nothing";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Units, ClusterTest, ::testing::Values(0, 1, 2, 7, 1000, 5000));

TEST(ClusterStop, KeepsOnlyTheRecordsBeforeTheFirstMissingRun) {
  // A stop reaches every process of a job as a signal of its own; here only
  // rank 0 would stop, so this is a test of one process.
  if (TheWorld.Size > 1) {
    GTEST_SKIP();
  }
  const std::vector<Square> records = RunSquares(20000, 2, 100);
  if (TheWorld.Rank != 0) {
    return;
  }
  EXPECT_LT(records.size(), 20000U);
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].Unit, static_cast<std::int64_t>(i));
  }
}

// A sink has each record as soon as the records of every run before it are
// in, and in run order, whatever order the runs finish in.
TEST(ClusterSink, TakesEachRecordOnceTheRunsBeforeItAreIn) {
  if (TheWorld.Size > 1) {
    GTEST_SKIP();
  }
  std::vector<std::int64_t> taken;
  RunDealer<Square> dealer(TheWorld, 8, 1, [&](const Square& record) { taken.push_back(record.Unit); });
  for (std::int64_t unit = 0; unit < 8; ++unit) {
    ASSERT_EQ(dealer.Take(), unit);
  }
  EXPECT_EQ(dealer.Take(), -1);
  struct Step {
    std::int64_t Finished;
    std::vector<std::int64_t> Taken; // all the sink has had after it
  };
  const std::vector<Step> steps{{3, {}},
                                {1, {}},
                                {0, {0, 1}},
                                {2, {0, 1, 2, 3}},
                                {7, {0, 1, 2, 3}},
                                {5, {0, 1, 2, 3}},
                                {4, {0, 1, 2, 3, 4, 5}},
                                {6, {0, 1, 2, 3, 4, 5, 6, 7}}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Finished);
    dealer.Finish(step.Finished, Square{step.Finished, 0, 0});
    EXPECT_EQ(taken, step.Taken);
  }
  EXPECT_FALSE(dealer.Pump());
  // Closed, the dealer hands the sink nothing more.
  dealer.Close();
  dealer.Finish(7, Square{7, 0, 0});
  EXPECT_EQ(taken.size(), 8U);
}

// Runs are dealt no further than MostEarlyRecords past the oldest run still
// out, so that the records waiting for it stay few; dealing goes on once it
// is in.
TEST(ClusterSink, DealsNoFurtherAheadOfTheOldestRunStillOut) {
  if (TheWorld.Size > 1) {
    GTEST_SKIP();
  }
  const std::int64_t units = 2 * MostEarlyRecords;
  std::int64_t delivered = 0;
  RunDealer<Square> dealer(TheWorld, units, 2, [&](const Square&) { ++delivered; });
  ASSERT_EQ(dealer.Take(), 0); // held here until the other thread has gone as far as it may
  std::atomic<std::int64_t> done{0};
  std::atomic<bool> released{false};
  std::atomic<bool> beyond{false};
  std::jthread other([&] {
    for (std::int64_t unit = dealer.Take(); unit >= 0; unit = dealer.Take()) {
      if (unit >= MostEarlyRecords && !released.load()) {
        beyond = true;
      }
      dealer.Finish(unit, Square{unit, 0, 0});
      ++done;
    }
  });
  // Runs take microseconds; the minute is only there so that a fault fails
  // rather than hangs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (done.load() < MostEarlyRecords - 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  for (int glance = 0; glance < 10'000 && !beyond.load(); ++glance) {
    std::this_thread::yield();
  }
  EXPECT_FALSE(beyond.load());
  EXPECT_EQ(done.load(), MostEarlyRecords - 1);
  released = true;
  dealer.Finish(0, Square{0, 0, 0});
  other.join();
  EXPECT_EQ(done.load(), units - 1);
  EXPECT_FALSE(dealer.Pump());
  EXPECT_EQ(delivered, units);
}

// Which runs of a stopped batch never finish: every run from 300 on, and in
// some cases runs before it, to leave holes inside the blocks a process sends
// back after the stop. A thread that meets one hangs there until the dealing
// is over, so that the runs after it in its process's block finish out of
// order, or not from the block's start.
struct Hanging {
  const char* Name;
  bool (*Hangs)(std::int64_t unit) noexcept;
};

const Hanging Hangings[] = {
    {"FromRun300", [](std::int64_t unit) noexcept { return unit >= 300; }},
    {"WithHolesInTheBlocks", [](std::int64_t unit) noexcept { return unit >= 300 || (unit >= 150 && unit % 7 == 3); }},
    {"AtTheBlocksStart", [](std::int64_t unit) noexcept { return unit == 0 || unit >= 300; }},
};

class StoppedDealing : public ::testing::TestWithParam<Hanging> {};

void PrintTo(const Hanging& hanging, std::ostream* os) { *os << hanging.Name; }

// After a stop, rank 0 holds every run that any process finished, not only
// those of blocks that happened to be complete, each at its own index: the
// records are those of the runs before the first one that hangs. The stop
// comes once every thread of every process hangs. With other processes
// there, rank 0 runs none itself: all come in blocks.
TEST_P(StoppedDealing, GathersEveryRunAnyProcessFinished) {
  const Hanging hanging = GetParam();
  std::int64_t finishing = 0;
  while (!hanging.Hangs(finishing)) {
    ++finishing;
  }
  constexpr std::int32_t threads = 2;
  const std::int32_t mine = TheWorld.Size > 1 && TheWorld.Rank == 0 ? 0 : threads;
  RunDealer<Square> dealer(TheWorld, 20000, threads);
  std::atomic<int> hung{0};
  std::atomic<bool> over{false};
  {
    std::vector<std::jthread> pool;
    for (std::int32_t t = 0; t < mine; ++t) {
      pool.emplace_back([&] {
        for (std::int64_t unit = dealer.Take(); unit >= 0; unit = dealer.Take()) {
          if (hanging.Hangs(unit)) {
            hung.fetch_add(1);
            while (!over.load()) {
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return;
          }
          dealer.Finish(unit, Square{unit, unit * unit, TheWorld.Rank});
        }
      });
    }
    // Each process says when all its threads hang, in a barrier of the test's own.
    MPI_Comm test = MPI_COMM_NULL;
    MPI_Request allHang = MPI_REQUEST_NULL;
    if (TheWorld.Distributed) {
      MPI_Comm_dup(MPI_COMM_WORLD, &test);
    }
    bool entered = false;
    int passed = 0;
    while (dealer.Pump()) {
      if (!entered && hung.load() == mine) {
        entered = true;
        if (TheWorld.Distributed) {
          MPI_Ibarrier(test, &allHang);
        }
      }
      if (entered && passed == 0 && TheWorld.Distributed) {
        MPI_Test(&allHang, &passed, MPI_STATUS_IGNORE);
      }
      if (TheWorld.Rank == 0 && entered && (passed != 0 || !TheWorld.Distributed)) {
        dealer.Stop(SIGTERM);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    over = true;
    if (TheWorld.Distributed) {
      MPI_Wait(&allHang, MPI_STATUS_IGNORE);
      MPI_Comm_free(&test);
    }
  }
  EXPECT_TRUE(dealer.Stopped());
  EXPECT_EQ(dealer.StopSignal(), SIGTERM);
  if (TheWorld.Rank != 0) {
    return;
  }
  const std::vector<Square> records = dealer.Records();
  ASSERT_EQ(records.size(), static_cast<std::size_t>(finishing));
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].Unit, static_cast<std::int64_t>(i));
    EXPECT_EQ(records[i].Value, records[i].Unit * records[i].Unit);
    EXPECT_EQ(records[i].Rank == 0, TheWorld.Size == 1) << "run " << i << " came from rank " << records[i].Rank;
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, StoppedDealing, ::testing::ValuesIn(Hangings),
                         [](const auto& named) { return std::string(named.param.Name); });

} // namespace
} // namespace quorvan::lab

int main(int argc, char** argv) {
  quorvan::lab::TheWorld = quorvan::lab::JoinWorld(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  if (quorvan::lab::TheWorld.Rank != 0) {
    // Only rank 0 reports; the others run the same tests silently.
    delete ::testing::UnitTest::GetInstance()->listeners().Release(
        ::testing::UnitTest::GetInstance()->listeners().default_result_printer());
  }
  const int status = RUN_ALL_TESTS();
  quorvan::lab::LeaveWorld(quorvan::lab::TheWorld);
  return status;
}
