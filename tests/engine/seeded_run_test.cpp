// Seeded runs must give the same outcome on every build, whatever form the
// machines take inside the run: the table holds, for each shape, rule and
// seed, a hash of everything a run hands out, worked out once with the
// 32-bit machine operations of tpm.h. A change of any weight, output, input, observer
// argument, result, key or later draw changes the hash.
#include "packed_kernels.h"
#include "random_source.h"
#include "run.h"
#include "shared_key.h"
#include "sync_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan {
namespace {

// FNV-1a over 32-bit words.
class RunHash {
public:
  void Add(std::uint64_t word) noexcept {
    value_ ^= word;
    value_ *= 0x100000001b3ULL;
  }
  void Add(const tVector& values) noexcept {
    Add(values.size());
    for (std::int32_t v : values) {
      Add(static_cast<std::uint32_t>(v));
    }
  }
  void Add(std::string_view text) noexcept {
    Add(text.size());
    for (char c : text) {
      Add(static_cast<unsigned char>(c));
    }
  }
  void Add(const tTPM& machine) noexcept {
    Add(machine.Weights);
    Add(machine.Sigma);
    for (std::int32_t v : {machine.K, machine.N, machine.L, machine.Tau}) {
      Add(static_cast<std::uint32_t>(v));
    }
  }
  std::uint64_t Value() const noexcept { return value_; }

private:
  std::uint64_t value_ = 0xcbf29ce484222325ULL;
};

// Hashes every call with its arguments, and with them the records an observer
// can read at that moment: both machines and the step's input (the lab's
// eavesdroppers read the input while the run is under way).
class HashingObserver final : public StepObserver {
public:
  explicit HashingObserver(const tInputVector& inputs) : inputs_(inputs) {}

  void SizeWeightGrids(std::int32_t K, std::int32_t N) override {
    hash.Add('S');
    hash.Add(static_cast<std::uint32_t>(K));
    hash.Add(static_cast<std::uint32_t>(N));
  }
  void PlotStep(std::int32_t Iteration, std::int32_t MaxIterations, std::int32_t ChartScale,
                std::int32_t PreviousDistance, std::int32_t Distance) override {
    hash.Add('P');
    for (std::int32_t v : {Iteration, MaxIterations, ChartScale, PreviousDistance, Distance}) {
      hash.Add(static_cast<std::uint32_t>(v));
    }
  }
  void ShowWeights(const tTPM& MachineA, const tTPM& MachineB) override {
    hash.Add('W');
    hash.Add(MachineA);
    hash.Add(MachineB);
    hash.Add(inputs_.Values);
  }
  void RefreshView() override { hash.Add('R'); }

  RunHash hash;

private:
  const tInputVector& inputs_;
};

struct SeededRun {
  const char* name;
  std::int32_t K, N, L;
  tLearningRule rule;
  std::uint64_t seed;
  std::int32_t iterations;
  std::uint64_t hash;
};

void PrintTo(const SeededRun& run, std::ostream* os) { *os << run.name; }

// What a finished run leaves behind: the result, the key, the final records
// and the next draw of the source.
void AddOutcome(RunHash& hash, const SyncResult& result, const tTPM& a, const tTPM& b, const tInputVector& inputs,
                std::uint32_t nextDraw) {
  hash.Add(result.Succeeded ? 1U : 0U);
  hash.Add(static_cast<std::uint32_t>(result.IterationCount));
  hash.Add(result.ResultText);
  if (GroupSize(a.L) > 0) { // a key needs 2L + 1 <= 37
    hash.Add(DeriveKey(a));
  }
  hash.Add(a);
  hash.Add(b);
  hash.Add(inputs.Values);
  hash.Add(nextDraw);
}

struct Outcome {
  std::int32_t iterations = 0;
  std::uint64_t shown = 0; // the observer's calls, then the outcome
  std::uint64_t left = 0;  // the outcome alone
};

// Runs one table row with the given kernels in records that already hold an
// earlier run of another shape (5 x 9, found in no row), as the window's do.
Outcome RunRow(const detail::tPackedKernels& kernels, const SeededRun& run, StepObserver* observer = nullptr) {
  tTPM a, b;
  tInputVector inputs;
  NullObserver nothing;
  SeedRandom(run.seed + 1);
  detail::RunSyncWith(kernels, 5, 9, 3, a, b, inputs, nothing, run.rule);

  SeedRandom(run.seed);
  HashingObserver hashing(inputs);
  StepObserver& shown = observer != nullptr ? *observer : hashing;
  const SyncResult result = detail::RunSyncWith(kernels, run.K, run.N, run.L, a, b, inputs, shown, run.rule);
  const auto nextDraw = static_cast<std::uint32_t>(RandomBelow(1 << 30));
  AddOutcome(hashing.hash, result, a, b, inputs, nextDraw);
  RunHash left;
  AddOutcome(left, result, a, b, inputs, nextDraw);
  return {result.IterationCount, hashing.hash.Value(), left.Value()};
}

// Every row runs with the plain kernels and with the vector ones where the
// processor has them.
std::span<const detail::tPackedKernels* const> KernelSets() { return detail::RunnableKernels(); }

class SeededRuns : public testing::TestWithParam<SeededRun> {};

// A run whose observer reads no records during the run keeps them in the
// fast form until it ends: what it leaves behind must be the same.
TEST_P(SeededRuns, GiveTheRecordedOutcome) {
  const SeededRun& run = GetParam();
  NullObserver nothing;
  for (const detail::tPackedKernels* kernels : KernelSets()) {
    const Outcome outcome = RunRow(*kernels, run);
    EXPECT_EQ(outcome.iterations, run.iterations) << kernels->Name;
    EXPECT_EQ(outcome.shown, run.hash) << kernels->Name << std::hex << " 0x" << outcome.shown;
    EXPECT_EQ(RunRow(*kernels, run, &nothing).left, outcome.left) << kernels->Name << " with no records read";
  }
}

// Whole runs with the plain kernels and every vector set on random shapes,
// rules and seeds: every observer call, the records it can read and the outcome.
TEST(RandomRuns, PlainAndVectorKernelsAgree) {
  if (KernelSets().size() < 2) {
    GTEST_SKIP() << "this processor has no vector kernels";
  }
  tRandomState random;
  SeedState(random, 2024);
  for (int c = 0; c < 40; ++c) {
    // Step limits are L^4 K N: small weight bounds keep failing runs short.
    const SeededRun run{"random",
                        DrawBelow(random, 12) + 1,
                        DrawBelow(random, 40) + 1,
                        DrawBelow(random, 4) + 1,
                        static_cast<tLearningRule>(DrawBelow(random, 3)),
                        static_cast<std::uint64_t>(DrawBelow(random, 1 << 30)),
                        0,
                        0};
    const Outcome plain = RunRow(detail::PlainKernels(), run);
    for (const detail::tPackedKernels* kernels : KernelSets().subspan(1)) {
      const Outcome vector = RunRow(*kernels, run);
      EXPECT_EQ(plain.iterations, vector.iterations) << kernels->Name << " " << run.K << "x" << run.N << " L=" << run.L;
      EXPECT_EQ(plain.shown, vector.shown)
          << kernels->Name << " " << run.K << "x" << run.N << " L=" << run.L << " seed " << run.seed;
    }
  }
}

// Makes each input as the run draws one, and keeps the weights of A it was
// shown before each step.
class DrawnInputs final : public tInputSource {
public:
  void MakeInput(std::int64_t iteration, const tWeightRows& a, const tWeightRows&, std::uint64_t* bits,
                 tRandomState& random) override {
    EXPECT_EQ(iteration, static_cast<std::int64_t>(seen.size()) + 1);
    tVector weights(static_cast<std::size_t>(a.K * a.N));
    for (std::int32_t i = 0; i < a.K; ++i) {
      a.Unit(i, weights.data() + static_cast<std::ptrdiff_t>(i) * a.N);
    }
    seen.push_back(weights);
    DrawSignBits(random, bits, a.K * a.N);
  }
  std::vector<tVector> seen; // A's weights before step t, at t - 1
};

// Everything a run tells of its agreeing steps, with A's weights after each
// when the records are read.
class StepLog final : public tRunListener {
public:
  explicit StepLog(bool reads) : reads_(reads) {}
  void Started(const tRunMachines& run) override { weightsOfA.push_back(run.A.Weights); }
  bool Agreed(const tAgreedStep& step) override {
    steps.push_back({step.Iteration, step.PreviousDistance, step.Distance, step.Output});
    if (reads_) {
      EXPECT_EQ(step.Run.A.Tau, step.Output);
      EXPECT_EQ(TPMDistance(step.Run.A, step.Run.B), step.Distance);
      iterations.push_back(step.Iteration);
      weightsOfA.push_back(step.Run.A.Weights);
    }
    return true;
  }
  bool ReadsRecords() const noexcept override { return reads_; }

  std::vector<std::array<std::int64_t, 4>> steps;
  std::vector<std::int64_t> iterations; // of the agreeing steps whose weights of A follow the fresh ones
  std::vector<tVector> weightsOfA;

private:
  bool reads_;
};

// A source whose inputs are the random draw's gives the run of random
// inputs, in the fast form and on the records, with every kernel set, and
// is shown A's weights as they are before each step.
TEST(OneRun, ASourceThatDrawsAsTheRunDoesMakesTheSameRun) {
  struct Shape {
    std::int32_t K, N, L;
  };
  for (const detail::tPackedKernels* kernels : KernelSets()) {
    for (const Shape s : {Shape{8, 12, 4}, Shape{3, 100, 3}, Shape{2, 40, 3}, Shape{1, 3, 130}, Shape{3, 4, 200}}) {
      for (const bool reads : {true, false}) {
        SCOPED_TRACE(std::string(kernels->Name) + " " + std::to_string(s.K) + "x" + std::to_string(s.N) +
                     " L=" + std::to_string(s.L) + (reads ? " reading records" : ""));
        const tRunRules rules{tLearningRule::Hebbian, 5000};
        tRandomState random;
        tTPM a1, b1, a2, b2;
        tInputVector in1, in2;
        tSyncRun run;
        SeedState(random, 77);
        StepLog drawn(reads);
        const tRunOutcome expected = run.RunWith(*kernels, s.K, s.N, s.L, rules, a1, b1, in1, random, drawn, nullptr);
        const std::uint64_t next = NextWord(random);

        SeedState(random, 77);
        StepLog made(reads);
        DrawnInputs source;
        const tRunOutcome outcome = run.RunWith(*kernels, s.K, s.N, s.L, rules, a2, b2, in2, random, made, &source);
        EXPECT_EQ(NextWord(random), next);
        EXPECT_GT(expected.IterationCount, 10);
        EXPECT_EQ(outcome.Succeeded, expected.Succeeded);
        EXPECT_EQ(outcome.IterationCount, expected.IterationCount);
        EXPECT_EQ(made.steps, drawn.steps);
        EXPECT_EQ(a2.Weights, a1.Weights);
        EXPECT_EQ(b2.Sigma, b1.Sigma);
        EXPECT_EQ(in2.Values, in1.Values);
        ASSERT_EQ(static_cast<std::int64_t>(source.seen.size()), outcome.IterationCount);
        if (reads) {
          // Step t sees the weights after the last agreeing step before t.
          std::size_t after = 0;
          for (std::size_t t = 0; t < source.seen.size(); ++t) {
            while (after < made.iterations.size() && made.iterations[after] <= static_cast<std::int64_t>(t)) {
              ++after;
            }
            ASSERT_EQ(source.seen[t], made.weightsOfA[after]) << "step " << t + 1;
          }
        }
      }
    }
  }
}

constexpr auto Hebbian = tLearningRule::Hebbian;
constexpr auto AntiHebbian = tLearningRule::AntiHebbian;
constexpr auto RandomWalk = tLearningRule::RandomWalk;

// Steps a pair of records on the inputs a run draws, one step ahead of the
// run's learning: each step's weights before it are held to the records',
// and each agreeing step's outputs and distance.
class RecordsAlongside final : public tInputSource, public tRunListener {
public:
  void Started(const tRunMachines& run) override {
    a = run.A;
    b = run.B;
  }
  void MakeInput(std::int64_t iteration, const tWeightRows& wa, const tWeightRows& wb, std::uint64_t* bits,
                 tRandomState& random) override {
    EXPECT_TRUE(Holds(wa, a) && Holds(wb, b)) << "before step " << iteration;
    DrawSignBits(random, bits, a.K * a.N);
    values_.resize(static_cast<std::size_t>(a.K) * static_cast<std::size_t>(a.N));
    SpreadSignBits(bits, a.K * a.N, values_.data());
    TPMOutput(a, values_);
    TPMOutput(b, values_);
    agreed_ = a.Tau == b.Tau;
    ++steps;
  }
  void Learned(const tLearnedStep& step) noexcept override {
    EXPECT_TRUE(agreed_);
    EXPECT_EQ(step.Tau, a.Tau);
    EXPECT_TRUE(std::equal(a.Sigma.begin(), a.Sigma.end(), step.SigmaA));
    EXPECT_TRUE(std::equal(b.Sigma.begin(), b.Sigma.end(), step.SigmaB));
    TPMLearnRule(a, values_, step.Rule);
    TPMLearnRule(b, values_, step.Rule);
  }
  bool Agreed(const tAgreedStep& step) override {
    EXPECT_EQ(step.Distance, TPMDistance(a, b)) << "step " << step.Iteration;
    return true;
  }
  bool ReadsRecords() const noexcept override { return false; }

  tTPM a, b;
  std::int64_t steps = 0;

private:
  static bool Holds(const tWeightRows& rows, const tTPM& record) {
    tVector row(static_cast<std::size_t>(record.N));
    for (std::int32_t i = 0; i < record.K; ++i) {
      rows.Unit(i, row.data());
      if (!std::equal(row.begin(), row.end(), record.Weights.begin() + std::ptrdiff_t{i} * record.N)) {
        return false;
      }
    }
    return true;
  }

  tVector values_;
  bool agreed_ = false;
};

struct StepShape {
  std::int32_t K, N, L;
  std::int64_t Steps;
  tLearningRule Rule;
};

// Every kernel set by name, skipped where the processor lacks it.
class EveryKernelSet : public testing::TestWithParam<const char*> {
protected:
  const detail::tPackedKernels& Kernels() const { return *detail::KernelsNamed(GetParam()).Kernels; }
  void SetUp() override {
    if (detail::KernelsNamed(GetParam()).Kernels == nullptr) {
      GTEST_SKIP() << detail::KernelsNamed(GetParam()).Refusal;
    }
  }
};

// A run with each kernel set is the run of the 32-bit records on every
// step, on shapes of one unit, of rows that are no whole number of
// registers, of the widest weight bounds and of the largest sizes.
TEST_P(EveryKernelSet, StepsAsTheRecordsOnEveryStep) {
  for (const StepShape s : {StepShape{1, 1, 1, 50, Hebbian},          StepShape{1, 1000, 5, 2000, Hebbian},
                            StepShape{3, 1000, 5, 2000, Hebbian},     StepShape{2, 65, 127, 3000, AntiHebbian},
                            StepShape{5, 17, 127, 3000, Hebbian},     StepShape{9, 33, 126, 2000, RandomWalk},
                            StepShape{13, 96, 7, 2000, Hebbian},      StepShape{3, 100, 3, 2000, Hebbian},
                            StepShape{8, 12, 4, 3000, Hebbian},       StepShape{30, 30, 6, 2000, Hebbian},
                            StepShape{31, 16, 3, 2000, AntiHebbian},  StepShape{100, 1, 3, 500, RandomWalk},
                            StepShape{1, 8'000'000, 127, 6, Hebbian}, StepShape{8'000'000, 1, 3, 6, Hebbian},
                            StepShape{8000, 1000, 127, 3, Hebbian},   StepShape{1, 257, 127, 3000, Hebbian},
                            StepShape{2, 270, 5, 3000, AntiHebbian},  StepShape{3, 320, 3, 2000, RandomWalk},
                            StepShape{2, 255, 4, 2000, Hebbian},      StepShape{2, 256, 126, 2000, AntiHebbian},
                            StepShape{4, 4000, 126, 1000, Hebbian},   StepShape{7, 543, 127, 1000, RandomWalk}}) {
    SCOPED_TRACE(std::to_string(s.K) + "x" + std::to_string(s.N) + " L=" + std::to_string(s.L));
    tRandomState random;
    SeedState(random, static_cast<std::uint64_t>(s.K) * 7919U + static_cast<std::uint64_t>(s.N));
    tTPM a, b;
    tInputVector inputs;
    tSyncRun run;
    RecordsAlongside records;
    const tRunOutcome outcome =
        run.RunWith(Kernels(), s.K, s.N, s.L, {s.Rule, s.Steps}, a, b, inputs, random, records, &records);
    EXPECT_EQ(records.steps, outcome.IterationCount);
    EXPECT_EQ(a.Weights, records.a.Weights);
    EXPECT_EQ(b.Weights, records.b.Weights);
    EXPECT_EQ(a.Sigma, records.a.Sigma);
    EXPECT_EQ(b.Tau, records.b.Tau);
  }
}

INSTANTIATE_TEST_SUITE_P(ByName, EveryKernelSet, testing::Values("plain", "avx2", "avx512"),
                         [](const testing::TestParamInfo<const char*>& row) { return std::string(row.param); });

INSTANTIATE_TEST_SUITE_P(
    Table, SeededRuns,
    testing::Values(SeededRun{"Smallest", 4, 4, 3, Hebbian, 1, 475, 0x59e3a372a73df0e0},
                    SeededRun{"Default", 8, 12, 4, Hebbian, 42, 2824, 0x4796302aab8f13bf},
                    SeededRun{"DefaultOtherSeed", 8, 12, 4, Hebbian, 7, 1278, 0xf51975a35dbf8c5e},
                    SeededRun{"Largest", 30, 30, 6, Hebbian, 14, 306519, 0x884a11a07d7adfcc},
                    SeededRun{"LargestNarrow", 30, 30, 3, Hebbian, 11, 4125, 0x193955f2910f707e},
                    SeededRun{"OddShape", 5, 7, 3, Hebbian, 17, 381, 0xc86c6c7809d5df7b},
                    SeededRun{"UnitsNotAMultipleOfFour", 31, 5, 2, Hebbian, 5, 290, 0x933fa167ca96425c},
                    SeededRun{"RowsOfTwoWords", 7, 33, 5, Hebbian, 9, 97956, 0x6f2db599541b1df2},
                    SeededRun{"RowsOfWholeWords", 4, 64, 3, Hebbian, 4, 315, 0x97470f37432111a},
                    SeededRun{"ResearchShape", 3, 1000, 10, Hebbian, 2, 3815, 0x19f2152198c91e0f},
                    SeededRun{"WideWeights", 3, 20, 20, Hebbian, 6, 18732, 0x2a419d3b645fe6c9},
                    SeededRun{"WidestByteWeights", 1, 2, 127, Hebbian, 1, 2222, 0x988988fba593123e},
                    SeededRun{"WeightsBeyondBytes", 1, 3, 128, Hebbian, 1, 462, 0xc7ce78686f3874b6},
                    SeededRun{"EqualFreshWeights", 1, 1, 1, Hebbian, 3, 1, 0x7d8903620ad33e66},
                    SeededRun{"LimitUsedUp", 1, 2, 1, Hebbian, 3, 2, 0x1ecc179bf68cab8},
                    SeededRun{"AntiHebbian", 8, 12, 4, AntiHebbian, 42, 24576, 0xca6ed2d38c5718a8},
                    SeededRun{"AntiHebbianOdd", 7, 33, 5, AntiHebbian, 13, 144375, 0xb04d915ee5da0ffc},
                    SeededRun{"RandomWalk", 8, 12, 4, RandomWalk, 42, 1221, 0x51edcd7ea455c677},
                    SeededRun{"RandomWalkLarge", 30, 30, 3, RandomWalk, 8, 8328, 0x2b92e328cb4ebf07}),
    [](const testing::TestParamInfo<SeededRun>& row) { return std::string(row.param.name); });

} // namespace
} // namespace quorvan
