// The memory estimate: its parts against what the allocator hands out, and
// the requests it refuses under a limit.
#include "resources.h"

#include "attack.h"
#include "heap_bytes.h"
#include "machine_bytes.h"
#include "options.h"
#include "statistics.h"
#include "sync_loop.h"

#include <malloc.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace quorvan::lab {
namespace {

// The bytes the allocator has handed out and not taken back, in its heap and
// in the blocks it mapped on their own.
std::uint64_t AllocatedNow() {
  const auto info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

#if defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_OTHER_ALLOCATORS() GTEST_SKIP() << "the sanitizer's allocator lays out blocks its own way"
#else
#define SKIP_UNDER_OTHER_ALLOCATORS() static_cast<void>(0)
#endif

TEST(HeapBytes, WhatTheAllocatorTakesForABlock) {
  SKIP_UNDER_OTHER_ALLOCATORS();
  // In the heap a block takes its usable bytes and an 8-byte header; mapped
  // on its own (from 128 kB), a 16-byte header and whole pages. A freed
  // mapped block raises the size from which blocks are mapped, so a large
  // block may come from the heap instead, a few bytes from its mapped size.
  for (const std::size_t bytes : {1UL, 24UL, 25UL, 40UL, 100UL, 4'000UL, 100'000UL, 131'072UL, 1UL << 20,
                                  (1UL << 20) - 16, (1UL << 20) - 24, 3'000'001UL}) {
    SCOPED_TRACE(bytes);
    void* block = std::malloc(bytes);
    ASSERT_NE(block, nullptr);
    const std::size_t usable = malloc_usable_size(block);
    std::free(block);
    if (bytes >= 131'072) {
      EXPECT_NEAR(static_cast<double>(usable + 16), static_cast<double>(HeapBytes(bytes)), 4096.0);
      EXPECT_GE(HeapBytes(bytes), bytes + 16);
    } else {
      EXPECT_EQ(usable + 8, HeapBytes(bytes));
    }
  }
  EXPECT_EQ(HeapBytes(0), 0U);
  EXPECT_EQ(GrownBytes(0, 8), 0U);
  // A vector filled one element at a time reaches the next power of two.
  std::vector<std::int64_t> grown;
  for (int i = 0; i < 1000; ++i) {
    grown.push_back(i);
  }
  EXPECT_EQ(GrownBytes(1000, 8), HeapBytes(grown.capacity() * 8));
  EXPECT_EQ(GrownBytes(1024, 8), HeapBytes(1024 * 8));
}

// A block of the fast form costs the heap the same wherever it lands: a
// small block taken before it moves where it starts, not what it costs.
// (Blocks past the thread cache's sizes, whose blocks mallinfo2 counts as in
// use while they wait there.)
TEST(BlockHeapBytes, TheSameWhereverABlockLands) {
  SKIP_UNDER_OTHER_ALLOCATORS();
  for (const std::size_t bytes : {1'024UL, 1'056UL, 3'072UL, 10'000UL}) {
    for (const std::size_t before : {0UL, 24UL, 40UL, 56UL}) {
      SCOPED_TRACE(std::to_string(bytes) + " bytes after a block of " + std::to_string(before));
      void* moved = before == 0 ? nullptr : std::malloc(before);
      std::vector<tWeightBytes> rows(8);
      const auto start = AllocatedNow();
      for (auto& row : rows) {
        row.assign(bytes, 1);
      }
      const auto held = AllocatedNow() - start;
      EXPECT_EQ(held, rows.size() * BlockHeapBytes(bytes));
      rows.clear();
      std::free(moved);
    }
  }
  EXPECT_EQ(BlockHeapBytes(0), 0U);
}

// Hears nothing of a run.
using Deaf = tDeafListener;

// Relays a run's events to an attack, as the batch's threads do.
class Eavesdropping final : public tRunListener {
public:
  explicit Eavesdropping(Attack& attack) : attack_(attack) { SeedState(random_, 5); }
  void Started(const tRunMachines& run) override { attack_.RunStarted(ShapeOf(run), random_); }
  bool Agreed(const AgreeingStep& step) override {
    attack_.StepAgreed(step, random_);
    return true;
  }

private:
  Attack& attack_;
  tRandomState random_;
};

// What a worker thread holds after runs of the shape, against WorkerBytes:
// the machines, the input, the query work space and the attack's networks.
TEST(WorkerBytes, WhatAThreadHoldsAfterItsRuns) {
  SKIP_UNDER_OTHER_ALLOCATORS();
  struct Case {
    const char* Name;
    MachineShape Shape;
    const char* Attack; // null: none
    std::int32_t Attackers = 1;
    bool Queries = false;
    std::int64_t MaxSteps = 400;
  };
  const std::vector<Case> cases{
      {"Plain", {3, 30'000, 3}, nullptr, 1, false, 50},
      {"LargeN", {1, 3'000'000, 1}, nullptr, 1, false, 3},
      {"QueriesCountedIntoParts", {3, 30'000, 5}, nullptr, 1, true, 50},
      {"QueriesSortedWhenLAboveN", {1, 5000, 200'000}, nullptr, 1, true, 50},
      {"QueriesAtATenthOfTenMillion", {1, 1'000'000, 1}, nullptr, 1, true, 3},
      {"Simple", {3, 500, 3}, "simple", 300},
      {"Geometric", {4, 50, 2}, "geometric", 1000},
      {"Majority", {3, 20, 2}, "majority", 2000, false, 300},
      {"Genetic", {3, 100, 3}, "genetic", 4096, false, 60},
      {"GeneticWithQueries", {3, 50, 2}, "genetic", 1024, true, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    BatchSettings batch;
    batch.Attack = c.Attack == nullptr ? nullptr : FindAttack(c.Attack);
    batch.Attackers = c.Attackers;
    batch.Queries = c.Queries;
    batch.QueryField = 0.5;
    const auto before = AllocatedNow();
    {
      SyncLoop loop;
      tTPM A, B;
      const RunRules rules{tLearningRule::Hebbian, c.MaxSteps, c.Queries, 0.5};
      std::unique_ptr<Attack> attack;
      std::unique_ptr<Eavesdropping> listener;
      Deaf none;
      if (batch.Attack != nullptr) {
        attack = batch.Attack->Make(c.Attackers, tLearningRule::Hebbian);
        listener = std::make_unique<Eavesdropping>(*attack);
      }
      SeedRandom(7);
      for (int run = 0; run < 3; ++run) {
        loop.Run(c.Shape, rules, A, B, listener != nullptr ? static_cast<tRunListener&>(*listener) : none);
      }
      const auto held = static_cast<double>(AllocatedNow() - before);
      const auto estimate = static_cast<double>(WorkerBytes(c.Shape, batch));
      // Not counted: the attack object and the listener, a few hundred bytes,
      // and the small blocks a vector left as it grew, which the allocator
      // keeps at hand for the thread (a few kB).
      EXPECT_NEAR(estimate, held, 0.01 * held + 4096);
    }
  }
}

// A tally holds 8 bytes for each run or for each number of steps, the fewer.
TEST(MakeTally, HoldsEightBytesForTheFewerOfRunsAndSteps) {
  struct Case {
    std::int64_t Runs;
    std::int64_t MostSteps;
  };
  for (const auto& c : std::vector<Case>{{1'000'000, 3'000}, {1'000'000, 50'000'000}, {5'000, 1}, {77, 78}}) {
    SCOPED_TRACE(std::to_string(c.Runs) + " runs, " + std::to_string(c.MostSteps) + " steps");
    RunTally tally = MakeTally({3, 4, 2}, c.Runs, c.MostSteps);
    const auto room = tally.ByCount.capacity() + tally.Steps.capacity();
    EXPECT_EQ(room, static_cast<std::size_t>(std::min(c.Runs, c.MostSteps)));
    // It takes no more as the runs come, up to `runs` of them.
    for (std::int64_t run = 0; run < c.Runs; ++run) {
      Tally(tally, {true, false, 1 + run % c.MostSteps, 1});
    }
    EXPECT_EQ(tally.ByCount.capacity() + tally.Steps.capacity(), room);
    EXPECT_EQ(SummaryOf(tally).Successes, c.Runs);
  }
}

// The memory a machine of 4 cores offers, with an address-space limit.
MachineResources Offering(std::uint64_t memory, std::uint64_t addressSpace = ~0ULL) {
  MachineResources machine;
  machine.Cores = 4;
  machine.MemoryBytes = memory;
  machine.AddressSpaceBytes = addressSpace;
  return machine;
}

// Each pair of requests differs in what one part of the estimate counts: the
// smaller fits under the limit, the larger is refused, so each part is
// counted and counted at its size.
TEST(EstimateMemory, RefusesWhatALimitCannotHold) {
  using Args = std::vector<std::string>;
  struct Case {
    const char* Name;
    Args Request; // after "sync"
    Args Fits;    // what the request that fits adds to it
    Args Refused; // what the refused one adds instead
    std::uint64_t Memory;
    const char* Says; // in the refusal
  };
  constexpr std::uint64_t MB = 1'000'000;
  const Args tenMillion{"-K", "1", "-N", "10000000", "-L", "1", "--runs", "4"};
  const std::vector<Case> cases{
      // A, B and the input take 120 MB a thread; the query work space 80 MB more.
      {"QueryWorkSpace",
       tenMillion,
       {"--threads", "1"},
       {"--threads", "1", "--queries", "0.5"},
       180 * MB,
       "machines and attacker networks of 1 threads"},
      {"ThreadCount", tenMillion, {"--threads", "1"}, {"--threads", "2"}, 180 * MB, "of 2 threads"},
      {"NoMoreThreadsThanRuns",
       {"-K", "1", "-N", "10000000", "-L", "1", "--threads", "16"},
       {"--runs", "1"},
       {"--runs", "2"},
       180 * MB,
       "of 16 threads"},
      // 1000 eavesdroppers of 100 kB each (a byte a weight), on each of 2 threads.
      {"AttackerNetworks",
       {"-K", "1", "-N", "100000", "-L", "1", "--attack", "simple", "--threads", "2"},
       {"--attackers", "500"},
       {"--attackers", "1000"},
       150 * MB,
       "attacker networks"},
      // 65536 genetic eavesdroppers of some 600 bytes each: 40 MB a thread.
      {"GeneticPopulation",
       {"-K", "3", "-N", "100", "-L", "3", "--attack", "genetic", "--attackers", "65536"},
       {"--threads", "1"},
       {"--threads", "2"},
       60 * MB,
       "attacker networks of 2 threads"},
      // 8 bytes a run for the steps when runs may take more steps than there are runs.
      {"StepsOfEachRun",
       {"-K", "3", "-N", "10", "-L", "2", "--runs", "50000000"},
       {"--max-steps", "1000"},
       {"--max-steps", "50000000"},
       300 * MB,
       "the records of 50000000 runs a shape"},
      // A histogram keeps each run's record: 40 bytes a run with its steps.
      {"RecordsForAHistogram",
       {"-K", "3", "-N", "10", "-L", "2", "--runs", "10000000"},
       {},
       {"--plot", "steps.png"},
       300 * MB,
       "the records of 10000000 runs a shape"},
      // So does the runs file, a shape at a time (refused before its file is tried).
      {"RecordsForTheRunsFile",
       {"-K", "3", "-N", "10", "-L", "2", "--runs", "10000000"},
       {},
       {"--runs-out", "runs.jsonl"},
       300 * MB,
       "the records of 10000000 runs a shape"},
      // A JSON document writes its shapes as they come but holds about 4 kB
      // a fit until its end.
      {"JsonDocument",
       {"-K", "1..100", "-N", "1..250", "-L", "1,2", "--max-steps", "10"},
       {"--format", "csv"},
       {"--format", "json"},
       100 * MB,
       "the rows of 50000 shapes"},
      // Over L every cell of a chart takes some 70 kB to draw.
      {"PlotOverL",
       {"-K", "1", "-N", "1", "-L", "1..3000", "--plot", "fit.png"},
       {},
       {"--attack", "simple"},
       300 * MB,
       "for the plot"},
  };
  const auto request = [](const Args& base, const Args& more) {
    Args args{"sync"};
    args.insert(args.end(), base.begin(), base.end());
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto fits = ParseCommandLine(request(c.Request, c.Fits), Offering(c.Memory));
    EXPECT_TRUE(fits.Run) << fits.Message;
    const auto refused = ParseCommandLine(request(c.Request, c.Refused), Offering(c.Memory));
    EXPECT_FALSE(refused.Run);
    EXPECT_EQ(refused.ExitStatus, 2);
    EXPECT_NE(refused.Message.find(c.Says), std::string::npos) << refused.Message;
  }
}

// A caller that hears each run's record as it comes and keeps some bytes of
// every run (the Python module's columns) needs what the request needs, with
// those bytes for every run of every shape, to the end; the refusal counts
// them and names the records.
TEST(EstimateMemory, CountsWhatACallerKeepsOfEveryRun) {
  struct Case {
    const char* Name;
    std::vector<std::string> Request;
  };
  const std::vector<Case> cases{
      {"OneShape", {"sync", "-K", "3", "-N", "10", "-L", "2", "--runs", "200000"}},
      {"AGridOfShapes", {"sync", "-K", "1..3", "-N", "10,20", "-L", "2", "--runs", "50000", "--threads", "3"}},
      {"OverL", {"sync", "-K", "2", "-N", "5", "-L", "1..4", "--runs", "1000", "--attack", "simple"}},
      {"BesideAPlot", {"sync", "-K", "3", "-N", "10", "-L", "2", "--runs", "1000000", "--plot", "steps.png"}},
  };
  constexpr std::uint64_t BytesPerRun = 57;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto parsed = ParseCommandLine(c.Request, Offering(~0ULL));
    ASSERT_TRUE(parsed.Run) << parsed.Message;
    const MemoryEstimate alone = EstimateMemory(parsed.Settings);
    const MemoryEstimate heard = EstimateMemory(parsed.Settings, {BytesPerRun});
    const std::uint64_t columns = static_cast<std::uint64_t>(ShapeCount(parsed.Settings)) *
                                  static_cast<std::uint64_t>(parsed.Settings.Batch.Runs) * BytesPerRun;
    EXPECT_EQ(heard.Records, alone.Records + columns);
    EXPECT_EQ(heard.Total, alone.Total + columns);
    EXPECT_EQ(heard.AddressSpace, alone.AddressSpace + columns);

    EXPECT_TRUE(RoomFor(parsed.Settings, heard, Offering(heard.Total, heard.AddressSpace)));
    const auto memory = RoomFor(parsed.Settings, heard, Offering(heard.Total - 1));
    ASSERT_FALSE(memory);
    EXPECT_EQ(memory.refusal().Status, 2);
    EXPECT_NE(memory.error().find(" of memory (" + ByteText(heard.Records) + " for the records of " +
                                  std::to_string(parsed.Settings.Batch.Runs) + " runs a shape)"),
              std::string::npos)
        << memory.error();
    const auto space = RoomFor(parsed.Settings, heard, Offering(heard.Total, heard.AddressSpace - 1));
    ASSERT_FALSE(space);
    EXPECT_NE(space.error().find(" of address space ("), std::string::npos) << space.error();
  }
}

// Each thread maps a whole stack (8 MB with the usual ulimit -s) and
// touches a few pages of it: the stacks count against the address space,
// not the memory.
TEST(EstimateMemory, CountsEveryThreadsStackInTheAddressSpace) {
  const std::vector<std::string> four{"sync", "-K", "1", "-N", "1", "-L", "1", "--threads", "4"};
  const std::vector<std::string> sixteen{"sync", "-K", "1", "-N", "1", "-L", "1", "--threads", "16"};
  const auto parsed = ParseCommandLine(four, Offering(~0ULL));
  ASSERT_TRUE(parsed.Run) << parsed.Message;
  const MemoryEstimate need = EstimateMemory(parsed.Settings);
  EXPECT_LT(need.Total, 1'000'000U);
  EXPECT_GE(need.AddressSpace, need.Total + 4 * 1'000'000U);

  const MachineResources machine = Offering(need.Total * 4, need.AddressSpace * 2);
  EXPECT_TRUE(ParseCommandLine(four, machine).Run);
  const auto refused = ParseCommandLine(sixteen, machine);
  EXPECT_FALSE(refused.Run);
  EXPECT_NE(refused.Message.find("of address space (" + ByteText(4 * need.Stacks) + " for the stacks of 16 threads)"),
            std::string::npos)
      << refused.Message;
}

} // namespace
} // namespace quorvan::lab
