#include "run.h"

#include "packed_kernels.h"
#include "random_source.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace quorvan {
namespace {

// One agreeing step as a listener heard it, with A's and B's weights after it.
struct HeardStep {
  std::int64_t Iteration = 0;
  std::int32_t Distance = 0;
  tVector A, B;
};

// Hears a run's agreeing steps, reading the records, and leaves it after the
// step it is told to (0: never).
class Leaver final : public tRunListener {
public:
  explicit Leaver(std::int64_t leaveAt, bool reads) : leaveAt_(leaveAt), reads_(reads) {}
  void Started(const tRunMachines&) override { ++started; }
  bool Agreed(const tAgreedStep& step) override {
    heard.push_back({step.Iteration, step.Distance, reads_ ? step.Run.A.Weights : tVector{},
                     reads_ ? step.Run.B.Weights : tVector{}});
    return static_cast<std::int64_t>(heard.size()) != leaveAt_;
  }
  bool ReadsRecords() const noexcept override { return reads_; }

  int started = 0;
  std::vector<HeardStep> heard;

private:
  std::int64_t leaveAt_;
  bool reads_;
};

// Where a listener leaves a run: at its first agreeing step, at its fifth, at
// the step that makes A and B equal, or at the fifth when the limit ends the
// run on it.
enum class Leave { First, Fifth, Equal, AtTheLimit };

struct LeaveCase {
  std::string Name;
  std::int32_t K, N, L; // L above 127: the run steps on the records
  Leave Where;
  bool Reads; // the leaving listener reads the records

  friend void PrintTo(const LeaveCase& c, std::ostream* os) { *os << c.Name; }
};

class ListenerLeaves : public testing::TestWithParam<LeaveCase> {};

// Enough steps for the shapes below to synchronise.
constexpr std::int64_t Limit = 2'000'000;

// A listener that leaves a run after one of its agreeing steps ends it there,
// with every kernel set and on the records: the steps up to it heard as a
// listener that stays hears them, no step after it, the machines as they
// were after it, and the outcome Stopped unless the machines were equal or
// the limit was reached.
TEST_P(ListenerLeaves, AfterTheStepItRefuses) {
  const LeaveCase& c = GetParam();
  for (const detail::tPackedKernels* kernels : detail::RunnableKernels()) {
    SCOPED_TRACE(kernels->Name);
    tSyncRun run;
    tTPM a, b;
    tInputVector inputs;
    tRandomState random;
    SeedState(random, 31);
    Leaver stays(0, true);
    const tRunOutcome full =
        run.RunWith(*kernels, c.K, c.N, c.L, {tLearningRule::Hebbian, Limit}, a, b, inputs, random, stays, nullptr);
    ASSERT_TRUE(full.Succeeded);
    ASSERT_FALSE(full.Stopped);
    ASSERT_GT(stays.heard.size(), 5U);
    EXPECT_EQ(full.AgreeingSteps, static_cast<std::int64_t>(stays.heard.size()));

    const std::size_t n = c.Where == Leave::First ? 1 : c.Where == Leave::Equal ? stays.heard.size() : 5;
    const HeardStep& there = stays.heard[n - 1];
    const std::int64_t limit = c.Where == Leave::AtTheLimit ? there.Iteration : Limit;
    SeedState(random, 31);
    Leaver leaves(static_cast<std::int64_t>(n), c.Reads);
    const tRunOutcome left =
        run.RunWith(*kernels, c.K, c.N, c.L, {tLearningRule::Hebbian, limit}, a, b, inputs, random, leaves, nullptr);
    EXPECT_EQ(leaves.started, 1);
    ASSERT_EQ(leaves.heard.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(leaves.heard[i].Iteration, stays.heard[i].Iteration) << i;
      EXPECT_EQ(leaves.heard[i].Distance, stays.heard[i].Distance) << i;
    }
    EXPECT_EQ(left.IterationCount, there.Iteration);
    EXPECT_EQ(left.AgreeingSteps, static_cast<std::int64_t>(n));
    EXPECT_EQ(left.Succeeded, there.Distance == 0);
    EXPECT_EQ(left.Stopped, c.Where == Leave::First || c.Where == Leave::Fifth);
    EXPECT_EQ(a.Weights, there.A);
    EXPECT_EQ(b.Weights, there.B);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ListenerLeaves,
                         testing::Values(LeaveCase{"FirstPacked", 3, 20, 3, Leave::First, false},
                                         LeaveCase{"FifthPacked", 3, 20, 3, Leave::Fifth, false},
                                         LeaveCase{"FifthPackedReading", 3, 20, 3, Leave::Fifth, true},
                                         LeaveCase{"EqualPacked", 3, 20, 3, Leave::Equal, false},
                                         LeaveCase{"AtTheLimitPacked", 3, 20, 3, Leave::AtTheLimit, false},
                                         LeaveCase{"FirstOnRecords", 2, 3, 130, Leave::First, false},
                                         LeaveCase{"FifthOnRecords", 2, 3, 130, Leave::Fifth, true},
                                         LeaveCase{"EqualOnRecords", 2, 3, 130, Leave::Equal, false},
                                         LeaveCase{"AtTheLimitOnRecords", 2, 3, 130, Leave::AtTheLimit, true}),
                         [](const testing::TestParamInfo<LeaveCase>& row) { return row.param.Name; });

// The run tells its listener its limit and the fast form's machines where it
// steps in them, and the deaf listener changes nothing of the run.
TEST(RunListener, HearsTheLimitAndTheFormOfTheRun) {
  struct Seen final : tRunListener {
    void Started(const tRunMachines& run) override {
      maxSteps = run.MaxSteps;
      packed = run.PackedA != nullptr && run.PackedB != nullptr && run.PackedInput != nullptr;
    }
    bool Agreed(const tAgreedStep& step) override {
      EXPECT_EQ(step.Run.MaxSteps, maxSteps);
      return true;
    }
    std::int64_t maxSteps = -1;
    bool packed = false;
  };
  for (const std::int32_t L : {3, 130}) {
    SCOPED_TRACE(L);
    tSyncRun run;
    tTPM a1, b1, a2, b2;
    tInputVector inputs;
    tRandomState random;
    SeedState(random, 8);
    Seen seen;
    const tRunOutcome heard = run.Run(2, 3, L, {tLearningRule::Hebbian, 777}, a1, b1, inputs, random, seen);
    EXPECT_EQ(seen.maxSteps, 777);
    EXPECT_EQ(seen.packed, L == 3);
    SeedState(random, 8);
    tDeafListener deaf;
    const tRunOutcome alone = run.Run(2, 3, L, {tLearningRule::Hebbian, 777}, a2, b2, inputs, random, deaf);
    EXPECT_EQ(alone.IterationCount, heard.IterationCount);
    EXPECT_EQ(alone.AgreeingSteps, heard.AgreeingSteps);
    EXPECT_EQ(a2.Weights, a1.Weights);
  }
}

} // namespace
} // namespace quorvan
