#include "attack.h"
#include "batch.h"
#include "random_source.h"
#include "sync_loop.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <thread>

namespace {

using namespace quorvan::lab;

// Whole batches on every core; runs_per_s is the rate the tool reports.
// Arguments: K, N, L, runs per batch, eavesdroppers (0 for none, else geometric).
void BM_RunBatch(benchmark::State& state) {
  const MachineShape shape{static_cast<std::int32_t>(state.range(0)), static_cast<std::int32_t>(state.range(1)),
                           static_cast<std::int32_t>(state.range(2))};
  BatchSettings settings;
  settings.Runs = state.range(3);
  settings.Attack = state.range(4) > 0 ? FindAttack("geometric") : nullptr;
  settings.Attackers = static_cast<std::int32_t>(std::max<std::int64_t>(state.range(4), 1));
  settings.Threads = static_cast<std::int32_t>(std::max(1U, std::thread::hardware_concurrency()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(RunBatch(shape, settings).Records.data());
    ++settings.Seed;
  }
  state.counters["threads"] = settings.Threads;
  state.counters["runs_per_s"] =
      benchmark::Counter(static_cast<double>(settings.Runs), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_RunBatch)
    ->Args({8, 12, 4, 10000, 0})
    ->Args({8, 12, 4, 10000, 1})
    ->Args({30, 30, 6, 200, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Runs of the published attacks at K = 3, N = 100, L = 3 on one thread, a
// batch of 200 runs per iteration with a fresh seed each time; runs_per_s is
// per core. Arguments: eavesdroppers, queries (0: random inputs, else H in
// hundredths).
void BM_Attack(benchmark::State& state, const char* attack) {
  BatchSettings settings;
  settings.Runs = 200;
  settings.Threads = 1;
  settings.Attack = FindAttack(attack);
  settings.Attackers = static_cast<std::int32_t>(state.range(0));
  settings.Queries = state.range(1) > 0;
  settings.QueryField = static_cast<double>(state.range(1)) / 100;
  for (auto _ : state) {
    benchmark::DoNotOptimize(RunBatch({3, 100, 3}, settings).Records.data());
    ++settings.Seed;
  }
  state.counters["runs_per_s"] =
      benchmark::Counter(static_cast<double>(settings.Runs), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK_CAPTURE(BM_Attack, majority, "majority")
    ->Args({100, 0})
    ->Args({100, 130})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Attack, genetic, "genetic")
    ->Args({256, 0})
    ->Args({256, 130})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Attack, geometric, "geometric")->Args({1, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

// Batches of one cell at K = 3, N = 1000, L = 5 on one thread, the shape of
// the papers' attacks, a fresh seed each iteration; ms per run is the time
// over runs. Arguments: attack (0 none, 1 geometric, 2 majority, 3 genetic),
// eavesdroppers, queries (0: random inputs, else H in hundredths), runs per
// batch. attack_bytes is what one thread's eavesdroppers take, max_rss_kB
// the process's peak (of this benchmark alone when it runs alone).
void BM_Cell(benchmark::State& state) {
  static constexpr const char* attacks[] = {nullptr, "geometric", "majority", "genetic"};
  const MachineShape shape{3, 1000, 5};
  BatchSettings settings;
  settings.Threads = 1;
  const char* attack = attacks[state.range(0)];
  settings.Attack = attack == nullptr ? nullptr : FindAttack(attack);
  settings.Attackers = static_cast<std::int32_t>(state.range(1));
  settings.Queries = state.range(2) > 0;
  settings.QueryField = static_cast<double>(state.range(2)) / 100;
  settings.Runs = state.range(3);
  for (auto _ : state) {
    benchmark::DoNotOptimize(RunBatch(shape, settings).Records.data());
    ++settings.Seed;
  }
  state.counters["ms_per_run"] =
      benchmark::Counter(static_cast<double>(settings.Runs) / 1000,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["attack_bytes"] =
      settings.Attack == nullptr ? 0.0 : static_cast<double>(settings.Attack->Bytes(shape, settings.Attackers));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["max_rss_kB"] = static_cast<double>(usage.ru_maxrss);
}

BENCHMARK(BM_Cell)
    ->ArgNames({"attack", "M", "H", "runs"})
    ->Args({0, 0, 0, 40})
    ->Args({1, 1, 0, 20})
    ->Args({2, 100, 0, 4})
    ->Args({3, 256, 0, 4})
    ->Args({0, 0, 200, 20})
    ->Args({3, 4096, 0, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Listens to nothing, and reads no records. ReadsRecords is declared without
// override so that bench/lab/compare.sh can build these benchmarks against
// older trees, whose listeners had no such question.
struct Deaf final : RunListener {
  void RunStarted(const MachineShape&) override {}
  void StepAgreed(const AgreeingStep&) override {}
  bool ReadsRecords() const noexcept { return false; }
};

// Steps per second of single runs with no attack, one run per iteration from
// a fresh seed. Arguments: K, N, L, queries (0: random inputs, else H in
// hundredths).
void BM_RunSteps(benchmark::State& state) {
  const MachineShape shape{static_cast<std::int32_t>(state.range(0)), static_cast<std::int32_t>(state.range(1)),
                           static_cast<std::int32_t>(state.range(2))};
  const RunRules rules{quorvan::tLearningRule::Hebbian, 0, state.range(3) > 0,
                       static_cast<double>(state.range(3)) / 100};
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

BENCHMARK(BM_RunSteps)->Args({3, 1000, 10, 0})->Args({3, 1000, 10, 420})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
