#include "attack.h"
#include "batch.h"
#include "dynamics_run.h"
#include "lab_run.h"
#include "queries.h"
#include "random_source.h"
#include "sync_loop.h"

#if __has_include("run.h")
#include "packed_tpm.h"
#include "run.h"
#endif

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <thread>

namespace {

using namespace quorvan::lab;

// The cell of a benchmark at K = 3 without queries, for pairing a cell with its limit.
std::int64_t CellKey(std::int32_t N, std::int32_t L, std::int32_t attackers) {
  return std::int64_t{N} * 1'000'000 + std::int64_t{L} * 10'000 + attackers;
}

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

// Batches of one cell at K = 3 on one thread, the shapes of the papers'
// attacks, a fresh seed each iteration; ms per run is the time over runs.
// Arguments: attack (0 none, 1 geometric, 2 majority, 3 genetic),
// eavesdroppers, queries (0: random inputs, else H in hundredths), runs per
// batch, N and L. attack_bytes is what one thread's eavesdroppers take,
// max_rss_kB the process's peak (of this benchmark alone when it runs
// alone); cell names the cell for BM_Limit (N, L and eavesdroppers).
void BM_Cell(benchmark::State& state) {
  static constexpr const char* attacks[] = {nullptr, "geometric", "majority", "genetic"};
  const MachineShape shape{3, static_cast<std::int32_t>(state.range(4)), static_cast<std::int32_t>(state.range(5))};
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
  state.counters["cell"] = settings.Queries ? -1.0 : static_cast<double>(CellKey(shape.N, shape.L, settings.Attackers));
}

BENCHMARK(BM_Cell)
    ->ArgNames({"attack", "M", "H", "runs", "N", "L"})
    ->Args({0, 0, 0, 400, 100, 3})
    ->Args({2, 100, 0, 20, 100, 3})
    ->Args({3, 256, 0, 20, 100, 3})
    ->Args({0, 0, 0, 40, 1000, 5})
    ->Args({1, 1, 0, 20, 1000, 5})
    ->Args({2, 100, 0, 4, 1000, 5})
    ->Args({3, 256, 0, 4, 1000, 5})
    ->Args({0, 0, 200, 20, 1000, 5})
    ->Args({3, 4096, 0, 2, 1000, 5})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#if __has_include("run.h")

// Steps every live eavesdropper as a packed listening network on each
// agreeing step, as packed_tpm.h lays it out: its output; for one whose
// output is not the run's, the sign of its unit of smallest field flipped
// (the geometric correction); then learning as its units agree with the
// run's output.
struct PackedEavesdroppers final : quorvan::tRunListener {
  void Started(const quorvan::tRunMachines& run) override {
    for (auto& eve : Networks) {
      quorvan::PackedInit(eve, run.A.K, run.A.N, run.A.L);
      quorvan::PackedRandomWeights(eve, Random);
    }
  }
  bool Agreed(const quorvan::tAgreedStep& step) override {
    const quorvan::tRunMachines& run = step.Run;
    quorvan::PackedOutputs(Networks, *run.PackedInput);
    for (auto& eve : Networks) {
      if (eve.Tau != step.Output) {
        std::size_t weakest = 0;
        for (std::size_t i = 1; i < static_cast<std::size_t>(eve.K); ++i) {
          weakest = std::abs(eve.Field[i]) < std::abs(eve.Field[weakest]) ? i : weakest;
        }
        eve.Sigma[weakest] = -eve.Sigma[weakest];
      }
      eve.Tau = step.Output;
    }
    quorvan::PackedLearns(Networks, *run.PackedInput, quorvan::tLearningRule::Hebbian);
    return true;
  }
  bool ReadsRecords() const noexcept override { return false; }
  std::vector<quorvan::tPackedTPM> Networks;
  quorvan::tRandomState Random;
};

// The limit of a cell of BM_Cell: the same runs (the batch's seeds) of A and
// B stepping in the packed form, with M eavesdroppers each stepping as a
// packed listening network on every agreeing step and nothing else.
// Arguments: N, L, M (0: none), runs per batch.
void BM_Limit(benchmark::State& state) {
  const auto N = static_cast<std::int32_t>(state.range(0));
  const auto L = static_cast<std::int32_t>(state.range(1));
  const std::int64_t runs = state.range(3);
  PackedEavesdroppers eves;
  eves.Networks.resize(static_cast<std::size_t>(state.range(2)));
  quorvan::SeedState(eves.Random, 5);
  quorvan::tSyncRun run;
  quorvan::tTPM a, b;
  quorvan::tInputVector inputs;
  const quorvan::tRunRules rules{quorvan::tLearningRule::Hebbian, StepLimit({3, N, L})};
  std::uint64_t seed = 1;
  for (auto _ : state) {
    for (std::int64_t r = 0; r < runs; ++r) {
      quorvan::tRandomState random;
      quorvan::SeedState(random, RunSeed(seed, r));
      benchmark::DoNotOptimize(run.Run(3, N, L, rules, a, b, inputs, random, eves).IterationCount);
    }
    ++seed;
  }
  state.counters["ms_per_run"] = benchmark::Counter(
      static_cast<double>(runs) / 1000, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["cell"] = static_cast<double>(CellKey(N, L, static_cast<std::int32_t>(state.range(2))));
}

BENCHMARK(BM_Limit)
    ->ArgNames({"N", "L", "M", "runs"})
    ->Args({100, 3, 0, 400})
    ->Args({100, 3, 100, 20})
    ->Args({100, 3, 256, 20})
    ->Args({1000, 5, 0, 40})
    ->Args({1000, 5, 1, 20})
    ->Args({1000, 5, 100, 4})
    ->Args({1000, 5, 256, 4})
    ->Args({1000, 5, 4096, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#endif

// Listens to nothing, and reads no records.
using Deaf = quorvan::tDeafListener;

// Steps per second of single runs with no attack, one run per iteration from
// a fresh seed. Arguments: K, N, L, queries (0: random inputs, else H in
// hundredths), their construction (0 greedy, 1 uniform).
void BM_RunSteps(benchmark::State& state) {
  const MachineShape shape{static_cast<std::int32_t>(state.range(0)), static_cast<std::int32_t>(state.range(1)),
                           static_cast<std::int32_t>(state.range(2))};
  const RunRules rules{quorvan::tLearningRule::Hebbian, 0, state.range(3) > 0,
                       static_cast<double>(state.range(3)) / 100, state.range(4) != 0};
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

// With queries, each construction at H near the one at which they keep the
// steps of random inputs.
BENCHMARK(BM_RunSteps)
    ->Args({3, 1000, 10, 0, 0})
    ->Args({3, 1000, 10, 420, 0})
    ->ArgsProduct({{3}, {100}, {1}, {60}, {0, 1}})
    ->ArgsProduct({{3}, {100}, {3}, {133}, {0, 1}})
    ->ArgsProduct({{3}, {100}, {5}, {234}, {0, 1}})
    ->ArgsProduct({{3}, {1000}, {3}, {133}, {0, 1}})
    ->ArgsProduct({{3}, {1000}, {5}, {234}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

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

// The runs of one request on one thread as sync makes them (dynamics 0) and
// as dynamics follows them (1), a batch of 500 runs of the geometric attack
// per iteration, in wall time (sync's batch runs on a thread of its own).
// Arguments: dynamics, N, L.
void BM_Dynamics(benchmark::State& state) {
  LabSettings settings;
  settings.Ks = {3};
  settings.Ns = {static_cast<std::int32_t>(state.range(1))};
  settings.Ls = {static_cast<std::int32_t>(state.range(2))};
  settings.Attacks = {FindAttack("geometric")};
  settings.AttackersOf = {0};
  settings.Batch.Runs = 500;
  settings.Batch.Threads = 1;
  for (auto _ : state) {
    if (state.range(0) == 0) {
      benchmark::DoNotOptimize(RunLab(settings).Rows.data());
    } else {
      benchmark::DoNotOptimize(RunDynamics(settings, DynamicsChoices{}, {}).Cells.data());
    }
    ++settings.Batch.Seed;
  }
  state.counters["runs_per_s"] =
      benchmark::Counter(static_cast<double>(settings.Batch.Runs), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_Dynamics)
    ->ArgsProduct({{0, 1}, {100, 1000}, {3}})
    ->Args({0, 100, 6})
    ->Args({1, 100, 6})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
