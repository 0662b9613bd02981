// The heap the engine reports its machines and inputs take, in each form,
// against what the allocator hands out for them.
#include "machine_bytes.h"

#include "packed_tpm.h"
#include "random_source.h"
#include "run.h"
#include "tpm.h"

#include <malloc.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace quorvan {
namespace {

// The bytes the allocator has handed out and not taken back, in its heap and
// in the blocks it mapped on their own.
std::uint64_t AllocatedNow() {
  const auto info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

struct Shape {
  const char* Name;
  std::int32_t K, N, L;
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.Name; }

// Every block of these shapes is past the thread cache's sizes (whose
// blocks mallinfo2 counts as in use while they wait there) and below the
// size from which the allocator maps blocks on their own, so the heap they
// take is exact.
class MachineBytesTest : public testing::TestWithParam<Shape> {
protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator lays out blocks its own way";
#endif
  }
};

TEST_P(MachineBytesTest, EachFormTakesWhatItReports) {
  const auto [name, K, N, L] = GetParam();
  const auto before = AllocatedNow();
  {
    tTPM machine;
    machine.K = K;
    machine.N = N;
    machine.L = L;
    TPMInit(machine);
    EXPECT_EQ(AllocatedNow() - before, MachineBytes(K, N)) << "record";
  }
  {
    tInputVector input;
    RandomInput(input, K, N);
    EXPECT_EQ(AllocatedNow() - before, InputBytes(K, N)) << "input";
  }
  {
    tPackedTPM machine;
    PackedInit(machine, K, N, L);
    EXPECT_EQ(AllocatedNow() - before, PackedMachineBytes(K, N)) << "fast form";
  }
  {
    tPackedInput input;
    PackedInputInit(input, K, N);
    EXPECT_EQ(AllocatedNow() - before, PackedInputBytes(K, N)) << "fast form's input";
  }
}

// After a run, the machines, the input and what the run keeps for the next;
// not counted: the small blocks the run took and gave back, which the
// allocator keeps at hand for the thread (a few kB).
TEST_P(MachineBytesTest, ARunKeepsWhatItReports) {
  const auto [name, K, N, L] = GetParam();
  const auto before = AllocatedNow();
  tTPM A, B;
  tInputVector input;
  tSyncRun run;
  tRandomState random;
  SeedState(random, 3);
  tDeafListener deaf;
  run.Run(K, N, L, {tLearningRule::Hebbian, 20}, A, B, input, random, deaf);
  const auto held = static_cast<double>(AllocatedNow() - before);
  EXPECT_NEAR(static_cast<double>(2 * MachineBytes(K, N) + InputBytes(K, N) + SyncRunBytes(K, N, L)), held, 4096.0);
}

INSTANTIATE_TEST_SUITE_P(Shapes, MachineBytesTest,
                         testing::Values(Shape{"TwoUnitsABlock", 260, 16, 3}, Shape{"RowsOfOneBlock", 300, 17, 5},
                                         Shape{"OneBlockExactly", 270, 32, 2}, Shape{"RowsOfTwoBlocks", 260, 33, 4},
                                         // K*N a multiple of 64, with the largest bound of the fast form
                                         Shape{"WholeWordsOfSigns", 300, 64, 127},
                                         // beyond the fast form: the run keeps nothing
                                         Shape{"BeyondTheFastForm", 300, 40, 128}),
                         [](const testing::TestParamInfo<Shape>& shape) { return std::string(shape.param.Name); });

} // namespace
} // namespace quorvan
