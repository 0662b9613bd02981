#include "queries.h"

#include "packed_tpm.h"
#include "random_source.h"
#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <vector>

namespace quorvan::lab {
namespace {

// The position of set bit r of a word, one bit at a time.
std::int32_t NaiveSetBit(std::uint64_t word, std::int32_t r) {
  for (std::int32_t b = 0; b < 64; ++b) {
    if (((word >> b) & 1U) != 0 && r-- == 0) {
      return b;
    }
  }
  return -1;
}

TEST(QuerySetBit, DepositAndBroadwordSelectFindTheSameBit) {
  std::vector<std::uint64_t> words{~std::uint64_t{0}, std::uint64_t{1} << 63, 1, 0xAAAAAAAAAAAAAAAAULL,
                                   0x8000000100000001ULL};
  tRandomState random;
  SeedState(random, 4);
  for (int i = 0; i < 200; ++i) {
    // Sparse and dense words alike.
    words.push_back(i % 2 == 0 ? NextWord(random) & NextWord(random) & NextWord(random) : NextWord(random));
  }
  for (const std::uint64_t word : words) {
    for (std::int32_t r = 0; r < std::popcount(word); ++r) {
      SCOPED_TRACE(testing::Message() << std::hex << word << std::dec << " bit " << r);
      const std::int32_t expected = NaiveSetBit(word, r);
      EXPECT_EQ(detail::SetBitOf(word, r, false), expected);
      EXPECT_EQ(detail::SetBitOf(word, r, true), expected);
    }
  }
}

struct MoveCase {
  const char* Name;
  std::int32_t K, N, L;
  tLearningRule Rule;
};

class SizeMasksMove : public testing::TestWithParam<MoveCase> {};

// Masks moved step by step as a record learns, by every rule, on shapes
// whose units start inside a word of bits and with bounds where weights
// stay at L or -L, are the masks built afresh from the learned weights.
TEST_P(SizeMasksMove, AsTheWeightsLearn) {
  const MoveCase& c = GetParam();
  tRandomState random;
  SeedState(random, static_cast<std::uint64_t>(c.N * 31 + c.L));
  tTPM record;
  record.K = c.K;
  record.N = c.N;
  record.L = c.L;
  TPMInit(record);
  TPMRandomWeights(record, random);
  tPackedTPM packed;
  PackMachine(record, packed);
  SizeMasks moved;
  detail::BuildSizeMasks(WeightRowsOf(packed), moved);
  std::vector<std::uint64_t> bits(static_cast<std::size_t>(c.K * c.N + 63) / 64 + 1);
  tVector values(static_cast<std::size_t>(c.K * c.N));
  for (int step = 0; step < 300; ++step) {
    DrawSignBits(random, bits.data(), c.K * c.N);
    SpreadSignBits(bits.data(), c.K * c.N, values.data());
    record.Tau = DrawBelow(random, 2) == 0 ? -1 : 1;
    for (auto& sigma : record.Sigma) {
      sigma = DrawBelow(random, 2) == 0 ? -1 : 1;
    }
    TPMLearnRule(record, values, c.Rule);
    for (std::int32_t i = 0; i < c.K; ++i) {
      if (record.Sigma[static_cast<std::size_t>(i)] == record.Tau) {
        detail::MoveSizeMasks(moved, i, bits.data(), std::int64_t{i} * c.N, quorvan::LearnerStep(c.Rule, record.Tau));
      }
    }
    PackMachine(record, packed);
    SizeMasks built;
    detail::BuildSizeMasks(WeightRowsOf(packed), built);
    ASSERT_EQ(moved.Masks, built.Masks) << "step " << step;
    ASSERT_EQ(moved.Counts, built.Counts) << "step " << step;
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, SizeMasksMove,
                         testing::Values(MoveCase{"OneInputPerUnitAtL1", 3, 1, 1, tLearningRule::Hebbian},
                                         MoveCase{"UnitsInsideWords", 3, 70, 2, tLearningRule::Hebbian},
                                         MoveCase{"AntiHebbianWholeWords", 2, 128, 3, tLearningRule::AntiHebbian},
                                         MoveCase{"RandomWalkLongRows", 1, 1000, 5, tLearningRule::RandomWalk},
                                         MoveCase{"LargestKeptBound", 4, 13, MostKeptSize, tLearningRule::Hebbian}),
                         [](const testing::TestParamInfo<MoveCase>& row) { return std::string(row.param.Name); });

// The queries of MakeQuery on the records, as a run's input source: the
// readable definition that the run's own source is held to.
class RecordQueries final : public tInputSource {
public:
  RecordQueries(double field, bool uniform) : field_(field), uniform_(uniform) {}
  void MakeInput(std::int64_t iteration, const tWeightRows& a, const tWeightRows& b, std::uint64_t* bits,
                 tRandomState& random) override {
    const tWeightRows& maker = iteration % 2 == 1 ? a : b;
    tTPM record;
    record.K = maker.K;
    record.N = maker.N;
    record.L = maker.L;
    TPMInit(record);
    for (std::int32_t i = 0; i < maker.K; ++i) {
      maker.Unit(i, record.Weights.data() + static_cast<std::ptrdiff_t>(i) * maker.N);
    }
    MakeQuery(record, field_, input_, random, scratch_, uniform_);
    const std::size_t count = input_.Values.size();
    std::fill_n(bits, (count + 63) / 64, 0);
    for (std::size_t p = 0; p < count; ++p) {
      bits[p / 64] |= input_.Values[p] > 0 ? std::uint64_t{1} << (p % 64) : 0;
    }
  }

private:
  double field_;
  bool uniform_;
  tInputVector input_;
  QueryScratch scratch_;
};

// Hears nothing and reads no records.
struct Deaf final : tRunListener {
  void Started(const tRunMachines&) override {}
  bool Agreed(const tAgreedStep&) override { return true; }
  bool ReadsRecords() const noexcept override { return false; }
};

struct RunCase {
  const char* Name;
  std::int32_t K, N, L;
  tLearningRule Rule;
  double Field;
  bool Uniform = false;
};

class QueryRuns : public testing::TestWithParam<RunCase> {};

// Whole runs with the run's query source, whose masks move with the
// weights (or, above MostKeptSize or off the fast form, are made afresh),
// take the steps, weights and draws of runs with the records' queries, by
// either construction.
TEST_P(QueryRuns, AsRunsWithTheRecordsQueries) {
  const RunCase& c = GetParam();
  QuerySource source;
  source.Field = c.Field;
  source.Uniform = c.Uniform;
  RecordQueries reference(c.Field, c.Uniform);
  tSyncRun run;
  Deaf deaf;
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const tRunRules rules{c.Rule, 4000};
    tTPM a1, b1, a2, b2;
    tInputVector in1, in2;
    tRandomState r1, r2;
    SeedState(r1, seed);
    SeedState(r2, seed);
    const tRunOutcome made = run.Run(c.K, c.N, c.L, rules, a1, b1, in1, r1, deaf, &source);
    const tRunOutcome expected = run.Run(c.K, c.N, c.L, rules, a2, b2, in2, r2, deaf, &reference);
    EXPECT_EQ(made.IterationCount, expected.IterationCount);
    EXPECT_EQ(made.Succeeded, expected.Succeeded);
    EXPECT_EQ(a1.Weights, a2.Weights);
    EXPECT_EQ(b1.Weights, b2.Weights);
    EXPECT_EQ(NextWord(r1), NextWord(r2));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, QueryRuns,
    testing::Values(RunCase{"Papers", 3, 100, 3, tLearningRule::Hebbian, 1.4},
                    RunCase{"UnitsInsideWords", 2, 33, 5, tLearningRule::AntiHebbian, 2.0},
                    RunCase{"RandomWalk", 3, 70, 2, tLearningRule::RandomWalk, 0.8},
                    RunCase{"OneInput", 1, 1, 1, tLearningRule::Hebbian, 0.5},
                    RunCase{"MasksMadeAfreshAboveTheKeptBound", 3, 20, MostKeptSize + 1, tLearningRule::Hebbian, 3.0},
                    RunCase{"RecordsBeyondTheFastForm", 2, 10, 130, tLearningRule::Hebbian, 5.0},
                    RunCase{"Uniform", 3, 100, 3, tLearningRule::Hebbian, 1.4, true},
                    RunCase{"UniformAboveTheKeptBound", 2, 12, MostKeptSize + 2, tLearningRule::AntiHebbian, 2.0, true},
                    RunCase{"UniformRecordsBeyondTheFastForm", 2, 10, 130, tLearningRule::Hebbian, 5.0, true},
                    RunCase{"UniformLongRows", 3, 300, 4, tLearningRule::RandomWalk, 1.7, true}),
    [](const testing::TestParamInfo<RunCase>& row) { return std::string(row.param.Name); });

struct CountsCase {
  const char* Name;
  std::int32_t N, L;
  double Field;
  std::int32_t SmallestSize = 1; // weights of smaller sizes are made 0
  bool InTheTail = false;        // whether the counts of every sum must decide
};

class UniformCounts : public testing::TestWithParam<CountsCase> {};

// Units of random weights, each size from 0 to L about as common: the
// counts drawn from the counts kept in double are those the counts of every
// sum in long double give, with the same draws, by either sign; and a field
// far in the tail of the sums is left to the counts of every sum.
TEST_P(UniformCounts, AsTheCountsOfEverySumGiveThem) {
  const CountsCase& c = GetParam();
  tRandomState weights;
  SeedState(weights, static_cast<std::uint64_t>(c.N) * 1000 + static_cast<std::uint64_t>(c.L));
  QueryScratch fast, every;
  for (std::uint64_t seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::vector<std::int32_t> sizes(static_cast<std::size_t>(c.L) + 1);
    for (std::int32_t j = 0; j < c.N; ++j) {
      ++sizes[static_cast<std::size_t>(DrawBelow(weights, c.L + 1))];
    }
    std::vector<QueryGroup> groups;
    std::int32_t begin = 0;
    for (std::int32_t l = c.L; l >= c.SmallestSize; --l) {
      const std::int32_t n = sizes[static_cast<std::size_t>(l)];
      if (n > 0) {
        groups.push_back({l, begin, begin, begin + n});
        begin += n;
      }
    }
    const double target = (seed % 2 == 0 ? 1 : -1) * c.Field * std::sqrt(static_cast<double>(c.N));
    tRandomState r1, r2;
    SeedState(r1, seed);
    SeedState(r2, seed);
    EXPECT_EQ(detail::DrawUniformCounts(groups, target, r1, fast), !c.InTheTail);
    EXPECT_FALSE(detail::DrawUniformCounts(groups, target, r2, every, true));
    EXPECT_EQ(fast.Wanted, every.Wanted);
    EXPECT_EQ(NextWord(r1), NextWord(r2));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Units, UniformCounts,
    testing::Values(CountsCase{"Papers", 100, 3, 1.4}, CountsCase{"ManySizes", 100, 9, 2.5},
                    CountsCase{"PapersLarge", 1000, 5, 2.3}, CountsCase{"LargeFieldZero", 1001, 2, 0.0},
                    CountsCase{"FieldZeroTies", 61, 2, 0.0}, CountsCase{"OneWeight", 1, 1, 0.7},
                    CountsCase{"NoWeightOfOne", 80, 4, 1.1, 2}, CountsCase{"OnlyLargeWeights", 50, 30, 3.0, 27},
                    CountsCase{"LargeBound", 30, 40, 6.0}, CountsCase{"FieldBeyondReach", 1200, 1, 40.0, 1, true},
                    CountsCase{"EightDeviationsOut", 400, 2, 10.8}, CountsCase{"FarInTheTail", 400, 2, 18.0, 1, true}),
    [](const testing::TestParamInfo<CountsCase>& row) { return std::string(row.param.Name); });

tTPM UnitOf(std::int32_t L, tVector weights) {
  tTPM machine;
  machine.K = 1;
  machine.N = static_cast<std::int32_t>(weights.size());
  machine.L = L;
  TPMInit(machine);
  machine.Weights = std::move(weights);
  return machine;
}

std::int32_t FieldSum(const tTPM& unit, const tVector& x) {
  std::int32_t sum = 0;
  for (std::size_t j = 0; j < x.size(); ++j) {
    sum += unit.Weights[j] * x[j];
  }
  return sum;
}

// Weights (3, 2, 2), field sum +-1 (H = 1/sqrt(3)): the greedy construction
// takes the group of 3 to +-3 and cannot come back below +-3; the uniform
// one finds the one input of sum exactly s: -3s + 2s + 2s.
TEST(UniformQueries, ReachAFieldTheGreedyOnesMiss) {
  const tTPM unit = UnitOf(3, {3, 2, 2});
  QueryScratch scratch;
  tInputVector input;
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    tRandomState random;
    SeedState(random, seed);
    MakeQuery(unit, 1 / std::sqrt(3.0), input, random, scratch, true);
    const std::int32_t s = input.Values[1];
    EXPECT_EQ(input.Values, (tVector{-s, s, s})) << seed;
    SeedState(random, seed);
    MakeQuery(unit, 1 / std::sqrt(3.0), input, random, scratch, false);
    EXPECT_EQ(std::abs(FieldSum(unit, input.Values)), 3) << seed;
  }
}

// Weights (2, 1, 1) and H = 0: the inputs of sum 0 are (-1, 1, 1) and
// (1, -1, -1). The greedy construction always takes the first (the group of
// 2 at -2, the tie going to fewer agreeing); the uniform one either.
TEST(UniformQueries, DrawEveryInputOfTheNearestField) {
  const tTPM unit = UnitOf(2, {2, 1, 1});
  QueryScratch scratch;
  tInputVector input;
  int first = 0;
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    tRandomState random;
    SeedState(random, seed);
    MakeQuery(unit, 0.0, input, random, scratch, true);
    EXPECT_EQ(FieldSum(unit, input.Values), 0);
    first += input.Values == tVector{-1, 1, 1} ? 1 : 0;
    SeedState(random, seed);
    MakeQuery(unit, 0.0, input, random, scratch, false);
    EXPECT_EQ(input.Values, (tVector{-1, 1, 1}));
  }
  EXPECT_GT(first, 70);
  EXPECT_LT(first, 130);
}

struct SmallUnit {
  const char* Name;
  std::int32_t L;
  tVector Weights;
  double Field;
};

class QueriesOfSmallUnits : public testing::TestWithParam<SmallUnit> {};

// Every input of the unit, with its field sum, against thousands of
// queries by each construction: each query is one of the inputs the
// construction may give for the sign it drew (for the greedy one, those with
// the agreeing counts its rule sets group by group; for the uniform one,
// those whose sum is nearest s*H*sqrt(N) of all 2^N), and each of those
// comes as often as the others, within 5 standard deviations.
TEST_P(QueriesOfSmallUnits, ByEnumerationOfAllInputs) {
  const SmallUnit& c = GetParam();
  const tTPM unit = UnitOf(c.L, c.Weights);
  const std::int32_t N = unit.N;
  const double scale = c.Field * std::sqrt(static_cast<double>(N));
  std::vector<tVector> inputs;
  for (std::uint32_t code = 0; code < (1U << N); ++code) {
    tVector x(static_cast<std::size_t>(N));
    for (std::int32_t j = 0; j < N; ++j) {
      x[static_cast<std::size_t>(j)] = ((code >> j) & 1U) != 0 ? 1 : -1;
    }
    inputs.push_back(std::move(x));
  }
  for (const bool uniform : {false, true}) {
    SCOPED_TRACE(uniform ? "uniform" : "greedy");
    // The inputs each sign's target allows.
    std::vector<std::vector<bool>> allowed(2, std::vector<bool>(inputs.size()));
    for (std::size_t sign = 0; sign < 2; ++sign) {
      const double target = sign == 0 ? -scale : scale;
      if (uniform) {
        double nearest = 1e300;
        for (const auto& x : inputs) {
          nearest = std::min(nearest, std::abs(FieldSum(unit, x) - target));
        }
        for (std::size_t i = 0; i < inputs.size(); ++i) {
          allowed[sign][i] = std::abs(FieldSum(unit, inputs[i]) - target) == nearest;
        }
        continue;
      }
      // The greedy counts, group by group from L down.
      std::vector<std::int32_t> wanted(static_cast<std::size_t>(c.L) + 1, -1);
      double sum = 0;
      for (std::int32_t l = c.L; l >= 1; --l) {
        const auto n = static_cast<std::int32_t>(
            std::count_if(c.Weights.begin(), c.Weights.end(), [l](std::int32_t w) { return std::abs(w) == l; }));
        if (n > 0) {
          wanted[static_cast<std::size_t>(l)] = detail::AgreeingCount(l, n, target - sum);
          sum += l * (2.0 * wanted[static_cast<std::size_t>(l)] - n);
        }
      }
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        bool all = true;
        for (std::int32_t l = 1; l <= c.L; ++l) {
          std::int32_t agreeing = 0;
          for (std::int32_t j = 0; j < N; ++j) {
            const std::int32_t w = c.Weights[static_cast<std::size_t>(j)];
            agreeing += std::abs(w) == l && w * inputs[i][static_cast<std::size_t>(j)] > 0 ? 1 : 0;
          }
          all = all && (wanted[static_cast<std::size_t>(l)] < 0 || agreeing == wanted[static_cast<std::size_t>(l)]);
        }
        allowed[sign][i] = all;
      }
    }
    // The queries, and the sign each drew: a query of both signs' inputs
    // counts for each, half as likely.
    constexpr int queries = 6000;
    std::vector<double> seen(inputs.size()), expected(inputs.size());
    QueryScratch scratch;
    tInputVector input;
    tRandomState random;
    SeedState(random, static_cast<std::uint64_t>(N * 100 + c.L));
    for (int q = 0; q < queries; ++q) {
      MakeQuery(unit, c.Field, input, random, scratch, uniform);
      std::uint32_t code = 0;
      for (std::int32_t j = 0; j < N; ++j) {
        code |= input.Values[static_cast<std::size_t>(j)] > 0 ? 1U << j : 0U;
      }
      ASSERT_TRUE(allowed[0][code] || allowed[1][code]) << "query " << q;
      seen[code] += 1;
    }
    for (std::size_t sign = 0; sign < 2; ++sign) {
      const auto size = static_cast<double>(std::count(allowed[sign].begin(), allowed[sign].end(), true));
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        expected[i] += allowed[sign][i] ? queries / 2.0 / size : 0.0;
      }
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      EXPECT_LE(std::abs(seen[i] - expected[i]), 5 * std::sqrt(expected[i]) + 1) << "input " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Units, QueriesOfSmallUnits,
                         testing::Values(SmallUnit{"OneGroup", 1, {1, -1, 1, 1, -1, 0}, 0.5},
                                         SmallUnit{"TwoSizesAndZeros", 2, {2, -1, 0, 1, -2, 1, 0, 2}, 1.0},
                                         SmallUnit{"ThreeSizes", 3, {3, -2, 1, -3, 2, 2, -1, 1, 3, 0}, 1.3},
                                         SmallUnit{"NoWeightOfOne", 3, {3, -2, 2, -3, 2}, 0.7},
                                         SmallUnit{"FieldBeyondReach", 2, {2, 1, -1, 2}, 5.0},
                                         SmallUnit{"FieldZero", 2, {2, -2, 1, 1, -1, 0, 2}, 0.0},
                                         SmallUnit{"AllZero", 2, {0, 0, 0}, 1.0}),
                         [](const testing::TestParamInfo<SmallUnit>& row) { return std::string(row.param.Name); });

} // namespace
} // namespace quorvan::lab
