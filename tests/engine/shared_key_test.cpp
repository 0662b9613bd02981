#include "shared_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quorvan {
namespace {

tTPM MachineWith(std::int32_t K, std::int32_t N, std::int32_t L, std::int32_t weight) {
  tTPM machine;
  machine.K = K;
  machine.N = N;
  machine.L = L;
  machine.Weights.assign(static_cast<std::size_t>(K * N), weight);
  return machine;
}

char AlphabetAt(std::int32_t position) { return KeyAlphabet[static_cast<std::size_t>(position - 1)]; }

struct KeyShape {
  std::int32_t K, N, L, groupSize, length, highestIndex;
};

void PrintTo(const KeyShape& s, std::ostream* os) { *os << s.K << "x" << s.N << " L=" << s.L; }

class KeyShapes : public testing::TestWithParam<KeyShape> {};

TEST_P(KeyShapes, LengthAndExtremeCharacters) {
  const KeyShape s = GetParam();
  EXPECT_EQ(GroupSize(s.L), s.groupSize);

  const std::string lowest = DeriveKey(MachineWith(s.K, s.N, s.L, -s.L));
  EXPECT_EQ(lowest, std::string(static_cast<std::size_t>(s.length), 'A'));

  const std::string highest = DeriveKey(MachineWith(s.K, s.N, s.L, s.L));
  EXPECT_EQ(highest, std::string(static_cast<std::size_t>(s.length), AlphabetAt(s.highestIndex)));
}

INSTANTIATE_TEST_SUITE_P(Shapes, KeyShapes,
                         testing::Values(KeyShape{4, 4, 3, 5, 3, 31}, KeyShape{4, 4, 4, 4, 4, 33},
                                         KeyShape{4, 4, 6, 2, 8, 25}, KeyShape{8, 12, 3, 5, 19, 31},
                                         KeyShape{8, 12, 4, 4, 24, 33}, KeyShape{5, 5, 4, 4, 6, 33},
                                         KeyShape{30, 30, 3, 5, 180, 31}, KeyShape{30, 30, 5, 3, 300, 31},
                                         KeyShape{30, 30, 6, 2, 450, 25}, KeyShape{4, 10, 0, 37, 1, 1},
                                         KeyShape{3, 100, 1, 12, 25, 25}, KeyShape{3, 100, 12, 1, 300, 25},
                                         KeyShape{3, 100, 18, 1, 300, 37}));

TEST(DeriveKey, RefusesBoundsWhoseWeightsOutnumberTheAlphabet) {
  for (const std::int32_t L : {-1, LargestKeyBound + 1, 1000}) {
    EXPECT_THROW(DeriveKey(MachineWith(3, 10, L, 0)), std::invalid_argument) << "L = " << L;
  }
}

TEST(DeriveKey, ZeroWeightsAtTheDefaultShape) {
  EXPECT_EQ(DeriveKey(MachineWith(8, 12, 4, 0)), std::string(24, AlphabetAt(17)));
}

TEST(DeriveKey, GroupsRunAcrossUnitsAndTheLastWeightIsUnused) {
  tTPM machine = MachineWith(4, 4, 3, 0);
  machine.Weights = {3, -3, 0, 1, 2, -1, -2, 3, 0, 0, 1, 1, 1, 1, 1, -3};
  const std::string expected{AlphabetAt(19), AlphabetAt(16), AlphabetAt(21)};
  EXPECT_EQ(DeriveKey(machine), expected);
  machine.Weights[15] = 3;
  EXPECT_EQ(DeriveKey(machine), expected);
}

TEST(DeriveKey, OneGroupAtL4) {
  tTPM machine = MachineWith(1, 4, 4, 0);
  machine.Weights = {-4, 0, 3, 4};
  EXPECT_EQ(DeriveKey(machine), std::string(1, AlphabetAt(20)));
}

TEST(DeriveKey, EveryWeightPatternStaysInsideTheUsedAlphabet) {
  // Cycle each position through all its values: the characters stay in the
  // ranges that each L allows, and the digits 6 to 9 never occur.
  for (std::int32_t L = 3; L <= 6; ++L) {
    tTPM machine = MachineWith(30, 30, L, 0);
    for (std::size_t i = 0; i < machine.Weights.size(); ++i) {
      machine.Weights[i] = static_cast<std::int32_t>((i * 7 + i / 5) % static_cast<std::size_t>(2 * L + 1)) - L;
    }
    const std::string key = DeriveKey(machine);
    const auto highest = static_cast<std::size_t>(1 + GroupSize(L) * 2 * L);
    for (char c : key) {
      EXPECT_LT(KeyAlphabet.find(c), highest) << "L = " << L << " char " << c;
    }
    EXPECT_EQ(key.find_first_of("6789"), std::string::npos);
  }
}

} // namespace
} // namespace quorvan
