#include "packed_tpm.h"
#include "random_source.h"
#include "sync_run.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

using namespace quorvan;

// Whole runs of the benchmark's shape, one seed after another, shown to the
// observer. ns_per_step is the time of one step of a run, agreeing or not.
void TimeRuns(benchmark::State& state, StepObserver& observer) {
  const auto K = static_cast<std::int32_t>(state.range(0));
  const auto N = static_cast<std::int32_t>(state.range(1));
  const auto L = static_cast<std::int32_t>(state.range(2));
  tTPM a, b;
  tInputVector inputs;
  std::uint64_t seed = 1;
  double steps = 0;
  double failures = 0;
  for (auto _ : state) {
    SeedRandom(seed++);
    const SyncResult result = RunSync(K, N, L, a, b, inputs, observer);
    steps += result.IterationCount;
    failures += result.Succeeded ? 0 : 1;
    benchmark::DoNotOptimize(a.Weights.data());
  }
  state.counters["ns_per_step"] =
      benchmark::Counter(steps * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["steps_per_run"] = benchmark::Counter(steps, benchmark::Counter::kAvgIterations);
  state.counters["failed_runs"] = failures;
}

// With a do-nothing observer: the cost the window adds its painting to.
void BM_RunSync(benchmark::State& state) {
  NullObserver nothing;
  TimeRuns(state, nothing);
}

BENCHMARK(BM_RunSync)
    ->Args({4, 4, 3})
    ->Args({8, 12, 4})
    ->Args({3, 100, 3})
    ->Args({3, 1000, 5})
    ->Args({30, 30, 3})
    ->Args({30, 30, 6})
    ->Unit(benchmark::kMillisecond);

// An observer that shows nothing but reads the records, as the window does.
class ReadingObserver final : public StepObserver {
public:
  void SizeWeightGrids(std::int32_t, std::int32_t) override {}
  void PlotStep(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {}
  void ShowWeights(const tTPM& MachineA, const tTPM&) override { benchmark::DoNotOptimize(MachineA.Weights.data()); }
  void RefreshView() override {}
};

// With the records brought up to date on every agreeing step: the window's
// runs less their painting.
void BM_RunSyncRecordsRead(benchmark::State& state) {
  ReadingObserver reading;
  TimeRuns(state, reading);
}

BENCHMARK(BM_RunSyncRecordsRead)->Args({8, 12, 4})->Args({30, 30, 6})->Unit(benchmark::kMillisecond);

// One step of the run in isolation: a fresh input and both outputs.
void BM_StepOutputs(benchmark::State& state) {
  const auto K = static_cast<std::int32_t>(state.range(0));
  const auto N = static_cast<std::int32_t>(state.range(1));
  const auto L = static_cast<std::int32_t>(state.range(2));
  SeedRandom(9);
  tTPM a, b;
  for (tTPM* m : {&a, &b}) {
    m->K = K;
    m->N = N;
    m->L = L;
    TPMInit(*m);
    TPMRandomWeights(*m);
  }
  tInputVector inputs;
  for (auto _ : state) {
    RandomInput(inputs, K, N);
    TPMOutput(a, inputs.Values);
    TPMOutput(b, inputs.Values);
    benchmark::DoNotOptimize(a.Tau + b.Tau);
  }
}

BENCHMARK(BM_StepOutputs)->Args({8, 12, 4})->Args({30, 30, 6});

constexpr int Listeners = 16;

// Networks with random weights of the benchmark's shape K x N and bound L, as records.
std::vector<tTPM> RandomNetworks(const benchmark::State& state, tRandomState& random) {
  std::vector<tTPM> networks(Listeners);
  for (tTPM& network : networks) {
    network.K = static_cast<std::int32_t>(state.range(0));
    network.N = static_cast<std::int32_t>(state.range(1));
    network.L = static_cast<std::int32_t>(state.range(2));
    TPMInit(network);
    TPMRandomWeights(network, random);
  }
  return networks;
}

// Times listen(), a step of all networks, and reports one network's share.
template <class Listen> void TimeListening(benchmark::State& state, Listen listen) {
  for (auto _ : state) {
    listen();
  }
  state.counters["ns_per_network"] = benchmark::Counter(static_cast<double>(state.iterations()) * Listeners * 1e-9,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Networks that listen to one input per step, as an attacker's do: each
// computes its output and learns. ns_per_network is one network's share of
// a step; with the 32-bit operations on the records here, and in the fast
// form below.
void BM_ListenOnRecords(benchmark::State& state) {
  tRandomState random;
  SeedState(random, 5);
  std::vector<tTPM> networks = RandomNetworks(state, random);
  const std::int32_t count = networks.front().K * networks.front().N;
  tVector values(static_cast<std::size_t>(count));
  TimeListening(state, [&] {
    DrawSigns(random, values.data(), count);
    for (tTPM& network : networks) {
      TPMOutput(network, values);
      TPMLearnRule(network, values, tLearningRule::Hebbian);
    }
    benchmark::DoNotOptimize(networks.front().Weights.data());
  });
}

void BM_ListenPacked(benchmark::State& state) {
  tRandomState random;
  SeedState(random, 5);
  const std::vector<tTPM> records = RandomNetworks(state, random);
  std::vector<tPackedTPM> networks(records.size());
  for (std::size_t i = 0; i < networks.size(); ++i) {
    PackMachine(records[i], networks[i]);
  }
  tPackedInput input;
  PackedInputInit(input, records.front().K, records.front().N);
  TimeListening(state, [&] {
    PackedRandomInput(input, random);
    for (tPackedTPM& network : networks) {
      PackedOutput(network, input);
      PackedLearn(network, input, tLearningRule::Hebbian);
    }
    benchmark::DoNotOptimize(networks.front().Weights.data());
  });
}

// One agreeing step of 100 geometric eavesdroppers in the fast form, as
// the lab's attack takes it: the outputs of all of them; then for each one
// whose output differs from A's the Sigma of its first unit of least |field|
// flipped; then the learning of all of them with A's output.
// ns_per_network is one network's share of the step.
constexpr int Eavesdroppers = 100;

void BM_Eavesdrop(benchmark::State& state) {
  tRandomState random;
  SeedState(random, 6);
  std::vector<tPackedTPM> eves(Eavesdroppers);
  for (tPackedTPM& eve : eves) {
    PackedInit(eve, static_cast<std::int32_t>(state.range(0)), static_cast<std::int32_t>(state.range(1)),
               static_cast<std::int32_t>(state.range(2)));
    PackedRandomWeights(eve, random);
  }
  tPackedInput input;
  PackedInputInit(input, eves.front().K, eves.front().N);
  for (auto _ : state) {
    PackedRandomInput(input, random);
    const std::int32_t output = 2 * DrawBelow(random, 2) - 1;
    PackedOutputs(eves, input);
    for (tPackedTPM& eve : eves) {
      if (eve.Tau != output) {
        std::size_t weakest = 0;
        for (std::size_t i = 1; i < static_cast<std::size_t>(eve.K); ++i) {
          weakest = std::abs(eve.Field[i]) < std::abs(eve.Field[weakest]) ? i : weakest;
        }
        eve.Sigma[weakest] = -eve.Sigma[weakest];
      }
      eve.Tau = output;
    }
    PackedLearns(eves, input, tLearningRule::Hebbian);
    benchmark::DoNotOptimize(eves.front().Weights.data());
  }
  state.counters["ns_per_network"] = benchmark::Counter(static_cast<double>(state.iterations()) * Eavesdroppers * 1e-9,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_Eavesdrop)->Args({3, 1000, 5})->Args({3, 100, 3})->Args({8, 12, 4})->Args({30, 30, 6});

BENCHMARK(BM_ListenOnRecords)->Args({8, 12, 4})->Args({30, 30, 6})->Args({3, 1000, 10});
BENCHMARK(BM_ListenPacked)->Args({8, 12, 4})->Args({30, 30, 6})->Args({3, 1000, 10});

} // namespace

BENCHMARK_MAIN();
