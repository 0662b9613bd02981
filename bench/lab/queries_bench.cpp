#include "queries.h"
#include "random_source.h"
#include "sync_loop.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

using namespace quorvan::lab;

// Listens to nothing, and reads no records.
struct Deaf final : RunListener {
  void RunStarted(const MachineShape&) override {}
  void StepAgreed(const AgreeingStep&) override {}
  bool ReadsRecords() const noexcept override { return false; }
};

// Whole runs with queries, one run per iteration from a fresh seed, as sync
// makes them: the cost of a construction is what it adds to a step.
// Arguments: K, N, L, H in hundredths, construction (0 greedy, 1 uniform).
void BM_QueryRuns(benchmark::State& state) {
  const MachineShape shape{static_cast<std::int32_t>(state.range(0)), static_cast<std::int32_t>(state.range(1)),
                           static_cast<std::int32_t>(state.range(2))};
  const RunRules rules{quorvan::tLearningRule::Hebbian, 0, true, static_cast<double>(state.range(3)) / 100,
                       state.range(4) != 0};
  SyncLoop loop;
  quorvan::tTPM a, b;
  Deaf none;
  std::uint64_t seed = 1;
  std::int64_t steps = 0;
  for (auto _ : state) {
    quorvan::SeedRandom(seed++);
    steps += loop.Run(shape, rules, a, b, none).IterationCount;
  }
  state.counters["steps_per_run"] = static_cast<double>(steps) / static_cast<double>(state.iterations());
  state.counters["steps_per_s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
}

// H for each L near the one at which queries keep the steps of random inputs.
BENCHMARK(BM_QueryRuns)
    ->ArgsProduct({{3}, {100}, {1}, {60}, {0, 1}})
    ->ArgsProduct({{3}, {100}, {3}, {133}, {0, 1}})
    ->ArgsProduct({{3}, {100}, {5}, {234}, {0, 1}})
    ->ArgsProduct({{3}, {1000}, {3}, {133}, {0, 1}})
    ->ArgsProduct({{3}, {1000}, {5}, {234}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One query of a unit of random weights of each size from 0 to L about as
// common, made on the records (MakeQuery). Arguments: N, L, construction.
void BM_MakeQuery(benchmark::State& state) {
  quorvan::tTPM machine;
  machine.K = 1;
  machine.N = static_cast<std::int32_t>(state.range(0));
  machine.L = static_cast<std::int32_t>(state.range(1));
  quorvan::TPMInit(machine);
  quorvan::tRandomState random;
  quorvan::SeedState(random, 1);
  for (auto& w : machine.Weights) {
    w = quorvan::DrawBelow(random, 2 * machine.L + 1) - machine.L;
  }
  QueryScratch scratch;
  quorvan::tInputVector input;
  for (auto _ : state) {
    MakeQuery(machine, 1.0, input, random, scratch, state.range(2) != 0);
    benchmark::DoNotOptimize(input.Values.data());
  }
}

BENCHMARK(BM_MakeQuery)->ArgsProduct({{100, 1000}, {3, 5}, {0, 1}});

} // namespace

BENCHMARK_MAIN();
