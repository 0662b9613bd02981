#include "packed_kernels.h"
#include "packed_tpm.h"
#include "random_source.h"
#include "sync_run.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quorvan {
namespace {

using detail::tPackedKernels;

struct Shape {
  std::int32_t K, N, L;
};

// Shapes across the layouts (rows of 16 bytes in pairs, of one block, of
// many) and their edges, then random ones.
std::vector<Shape> Shapes() {
  std::vector<Shape> shapes{{1, 1, 1},   {0, 5, 3},   {4, 0, 3},     {3, 16, 4},  {5, 17, 6},    {8, 12, 4},
                            {30, 30, 6}, {31, 5, 2},  {7, 32, 5},    {9, 33, 5},  {4, 64, 3},    {3, 1000, 10},
                            {2, 7, 127}, {17, 9, 63}, {1, 4096, 20}, {100, 1, 3}, {13, 100, 127}};
  tRandomState random;
  SeedState(random, 77);
  for (int c = 0; c < 60; ++c) {
    shapes.push_back({DrawBelow(random, 40) + 1, DrawBelow(random, 80) + 1, DrawBelow(random, 127) + 1});
  }
  return shapes;
}

std::string Describe(const tPackedKernels& kernels, const Shape& s) {
  return std::string(kernels.Name) + " " + std::to_string(s.K) + "x" + std::to_string(s.N) +
         " L=" + std::to_string(s.L);
}

// Weights with many at the bounds, where clipping happens.
tTPM RandomMachine(const Shape& s, tRandomState& random) {
  tTPM machine;
  machine.K = s.K;
  machine.N = s.N;
  machine.L = s.L;
  TPMInit(machine);
  for (std::int32_t& w : machine.Weights) {
    const std::int32_t pick = DrawBelow(random, 4);
    w = pick == 0 ? s.L : pick == 1 ? -s.L : s.L - DrawBelow(random, 2 * s.L + 1);
  }
  return machine;
}

tVector RandomValues(const Shape& s, tRandomState& random) {
  tVector values(static_cast<std::size_t>(s.K * s.N));
  DrawSigns(random, values.data(), s.K * s.N);
  return values;
}

// The local field of each unit, worked out on the record.
tVector Fields(const tTPM& machine, const tVector& values) {
  tVector fields(static_cast<std::size_t>(machine.K));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    for (std::size_t j = 0; j < static_cast<std::size_t>(machine.N); ++j) {
      const std::size_t index = i * static_cast<std::size_t>(machine.N) + j;
      fields[i] += machine.Weights[index] * values[index];
    }
  }
  return fields;
}

tVector FirstK(const tVector& entries, std::int32_t K) { return {entries.begin(), entries.begin() + K}; }

std::span<const tPackedKernels* const> KernelSets() { return detail::RunnableKernels(); }

TEST(PackedForm, LayoutOfRows) {
  EXPECT_EQ(PackedStride(0), 16);
  EXPECT_EQ(PackedStride(16), 16);
  EXPECT_EQ(PackedStride(17), 32);
  EXPECT_EQ(PackedStride(32), 32);
  EXPECT_EQ(PackedStride(33), 64);
  EXPECT_EQ(PackedStride(1000), 1024);
  EXPECT_EQ(PackedRows(0), 0);
  EXPECT_EQ(PackedRows(1), 8);
  EXPECT_EQ(PackedRows(30), 32);
  EXPECT_EQ(PackedWeightRows(3, 32), 8);
  EXPECT_EQ(PackedWeightRows(3, 33), 3);
  EXPECT_EQ(PackedWeightRows(3, 1000), 3);
  EXPECT_TRUE(FitsPackedForm(127));
  EXPECT_FALSE(FitsPackedForm(128));
}

// Rows start on a block boundary however they were made, after blocks of
// every small size, and their bytes are their own to the last one (the
// sanitizer build reads past an end or frees what was not handed out).
TEST(PackedForm, RowsStartOnABlockBoundary) {
  std::vector<void*> before;
  std::vector<tWeightBytes> rows;
  for (std::size_t bytes = 0; bytes < 70; ++bytes) {
    before.push_back(std::malloc(bytes + 1));
    rows.emplace_back(bytes, PackedWeight(1));
    tWeightBytes copy = rows.back();
    copy.resize(bytes + 33, PackedWeight(2));
    for (const auto* row : {&rows.back(), &copy}) {
      if (!row->empty()) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(row->data()) % 32, 0U) << bytes << " bytes";
        EXPECT_EQ(row->back(), row == &copy ? PackedWeight(2) : PackedWeight(1));
      }
    }
    rows.back() = std::move(copy);
  }
  for (void* block : before) {
    std::free(block);
  }
}

TEST(PackedForm, RecordsSurviveTheRoundTrip) {
  tRandomState random;
  SeedState(random, 3);
  for (const Shape& s : Shapes()) {
    tTPM record = RandomMachine(s, random);
    for (std::size_t i = 0; i < record.Sigma.size(); ++i) {
      record.Sigma[i] = DrawBelow(random, 2) == 0 ? -1 : 1;
    }
    record.Tau = -1;
    tPackedTPM packed;
    PackMachine(record, packed);
    tTPM back = record;
    std::fill(back.Weights.begin(), back.Weights.end(), 0);
    std::fill(back.Sigma.begin(), back.Sigma.end(), 0);
    back.Tau = 0;
    UnpackMachine(packed, back);
    EXPECT_EQ(back.Weights, record.Weights) << s.K << "x" << s.N;
    EXPECT_EQ(back.Sigma, record.Sigma) << s.K << "x" << s.N;
    EXPECT_EQ(back.Tau, -1);

    const tVector values = RandomValues(s, random);
    tPackedInput input;
    PackedInputInit(input, s.K, s.N);
    PackInput(values, input);
    tVector unpacked;
    UnpackInput(input, unpacked);
    EXPECT_EQ(unpacked, values) << s.K << "x" << s.N;
  }
}

TEST(PackedForm, AFreshInputIsAllMinusOne) {
  tPackedInput input;
  PackedInputInit(input, 3, 5);
  tVector values;
  UnpackInput(input, values);
  EXPECT_EQ(values, tVector(15, -1));
}

TEST(PackedRandomInput, DrawsAsRandomInputDoes) {
  for (const Shape& s : Shapes()) {
    SeedRandom(static_cast<std::uint64_t>(s.K * 1000 + s.N));
    RandomSign(); // leave bits buffered, as a run does between inputs
    tRandomState replay = RandomSource();
    tInputVector record;
    RandomInput(record, s.K, s.N);
    RandomInput(record, s.K, s.N);

    tPackedInput packed;
    PackedInputInit(packed, s.K, s.N);
    PackedRandomInput(packed, replay);
    PackedRandomInput(packed, replay);
    tVector values;
    UnpackInput(packed, values);
    EXPECT_EQ(values, record.Values) << s.K << "x" << s.N;
    EXPECT_EQ(DrawBelow(replay, 1000), RandomBelow(1000)) << s.K << "x" << s.N;
  }
}

// Each kernel set's draws of sign bits are DrawSignBits' own: the words,
// the bits of the last word past the count cleared, the words after them
// untouched, and the state after them, for counts of no, some and many whole
// words and every kind of remainder, from states holding none, some and all
// but one of a word's bits.
TEST(PackedKernels, DrawSignBitsAsTheGenerator) {
  for (const tPackedKernels* kernels : KernelSets()) {
    for (const std::int32_t held : {0, 1, 37, 63}) {
      for (const std::int32_t count : {0, 1, 63, 64, 65, 511, 512, 513, 575, 1000, 3000, 4097, 100'003}) {
        tRandomState expected;
        SeedState(expected, static_cast<std::uint64_t>(held * 100'000 + count));
        for (std::int32_t i = 0; i < 64 - held; ++i) {
          DrawBelow(expected, 2);
        }
        ASSERT_EQ(expected.BitCount, held);
        tRandomState drawn = expected;
        const std::size_t words = static_cast<std::size_t>(count + 63) / 64 + 2;
        std::vector<std::uint64_t> want(words, 0x5A5A5A5A5A5A5A5AULL);
        std::vector<std::uint64_t> got = want;
        DrawSignBits(expected, want.data(), count);
        kernels->DrawSignBits(drawn, got.data(), count);
        const std::string what =
            std::string(kernels->Name) + " " + std::to_string(count) + " bits, " + std::to_string(held) + " held";
        EXPECT_EQ(got, want) << what;
        EXPECT_EQ(drawn.S, expected.S) << what;
        EXPECT_EQ(drawn.Bits, expected.Bits) << what;
        EXPECT_EQ(drawn.BitCount, expected.BitCount) << what;
      }
    }
  }
}

// Each kernel set against the 32-bit operations on the records, on the
// same machines and inputs: fields, outputs, every rule's learning with
// outputs as computed and with one flipped (as the geometric attack does),
// and distances.
TEST(PackedKernels, AgreeWithTheRecordOperations) {
  for (const tPackedKernels* kernels : KernelSets()) {
    tRandomState random;
    SeedState(random, 12);
    for (const Shape& s : Shapes()) {
      const std::string what = Describe(*kernels, s);
      tTPM a = RandomMachine(s, random);
      tTPM b = RandomMachine(s, random);
      const tVector values = RandomValues(s, random);

      tPackedInput input;
      PackedInputInit(input, s.K, s.N);
      PackInput(values, input);
      tPackedInput expanded = input;
      std::fill_n(expanded.Values.begin(), s.K * PackedStride(s.N), std::int8_t{7});
      kernels->Expand(expanded);
      ASSERT_EQ(expanded.Values, input.Values) << what;

      tPackedTPM pa, pb;
      PackMachine(a, pa);
      PackMachine(b, pb);
      EXPECT_EQ(kernels->Distance(pa, pb), TPMDistance(a, b)) << what;

      kernels->Output(pa, input);
      TPMOutput(a, values);
      EXPECT_EQ(FirstK(pa.Field, s.K), Fields(a, values)) << what;
      EXPECT_EQ(FirstK(pa.Sigma, s.K), a.Sigma) << what;
      EXPECT_EQ(pa.Tau, a.Tau) << what;

      for (const tLearningRule rule : {tLearningRule::Hebbian, tLearningRule::AntiHebbian, tLearningRule::RandomWalk}) {
        for (const bool flip : {false, true}) {
          tTPM learner = a;
          if (flip && s.K > 0) {
            auto& sigma = learner.Sigma[static_cast<std::size_t>(DrawBelow(random, s.K))];
            sigma = -sigma;
          }
          tPackedTPM packed;
          PackMachine(learner, packed);
          kernels->Learn(packed, input, rule);
          TPMLearnRule(learner, values, rule);
          tTPM back = learner;
          UnpackMachine(packed, back);
          EXPECT_EQ(back.Weights, learner.Weights) << what << " rule " << static_cast<int>(rule) << " flip " << flip;
        }
      }
    }
  }
}

// Every vector kernel set leaves the same machines as the plain one, and the
// same inputs with their zeros past N, on random shapes.
TEST(PackedKernels, VectorKernelsFillEveryEntryAsThePlainOnes) {
  if (KernelSets().size() < 2) {
    GTEST_SKIP() << "this processor has no vector kernels";
  }
  const tPackedKernels& plain = detail::PlainKernels();
  for (const tPackedKernels* kernels : KernelSets().subspan(1)) {
    const tPackedKernels& vector = *kernels;
    tRandomState random;
    SeedState(random, 31);
    for (const Shape& s : Shapes()) {
      const std::string what = Describe(vector, s);
      tPackedTPM a, b;
      PackMachine(RandomMachine(s, random), a);
      PackMachine(RandomMachine(s, random), b);
      tPackedInput input;
      PackedInputInit(input, s.K, s.N);
      tPackedTPM va = a, vb = b, pa = a, pb = b;
      tPackedInput vInput = input, pInput = input;
      for (int step = 0; step < 20; ++step) {
        tRandomState copy = random;
        DrawSignBits(random, vInput.Bits.data(), s.K * s.N);
        DrawSignBits(copy, pInput.Bits.data(), s.K * s.N);
        vector.Expand(vInput);
        plain.Expand(pInput);
        ASSERT_EQ(vInput.Values, pInput.Values) << what;
        const auto rule = static_cast<tLearningRule>(step % 3);
        for (const auto& [v, p] : {std::pair{&va, &pa}, std::pair{&vb, &pb}}) {
          vector.Output(*v, vInput);
          plain.Output(*p, pInput);
          ASSERT_EQ(FirstK(v->Field, s.K), FirstK(p->Field, s.K)) << what;
          ASSERT_EQ(FirstK(v->Sigma, s.K), FirstK(p->Sigma, s.K)) << what;
          ASSERT_EQ(v->Tau, p->Tau) << what;
          vector.Learn(*v, vInput, rule);
          plain.Learn(*p, pInput, rule);
          ASSERT_EQ(v->Weights, p->Weights) << what;
        }
        ASSERT_EQ(vector.Distance(va, vb), plain.Distance(pa, pb)) << what;
      }
    }
  }
}

// Outputs and Learns do for many machines what Output and Learn do for each,
// every machine with Sigma and Tau of its own (one flipped unit, as a
// geometric correction makes), with every kernel set.
TEST(PackedKernels, ManyMachinesAsOneByOne) {
  for (const tPackedKernels* kernels : KernelSets()) {
    tRandomState random;
    SeedState(random, 44);
    for (const Shape& s : Shapes()) {
      if (s.K == 0 || s.N == 0) {
        continue;
      }
      const std::string what = Describe(*kernels, s);
      tPackedInput input;
      PackedInputInit(input, s.K, s.N);
      PackInput(RandomValues(s, random), input);
      std::vector<tPackedTPM> many(5);
      for (auto& machine : many) {
        PackMachine(RandomMachine(s, random), machine);
      }
      std::vector<tPackedTPM> each = many;
      kernels->Outputs(many.data(), many.size(), input);
      for (std::size_t m = 0; m < each.size(); ++m) {
        kernels->Output(each[m], input);
        ASSERT_EQ(FirstK(many[m].Field, s.K), FirstK(each[m].Field, s.K)) << what;
        ASSERT_EQ(FirstK(many[m].Sigma, s.K), FirstK(each[m].Sigma, s.K)) << what;
        ASSERT_EQ(many[m].Tau, each[m].Tau) << what;
        const auto unit = static_cast<std::size_t>(DrawBelow(random, s.K));
        many[m].Sigma[unit] = each[m].Sigma[unit] = -each[m].Sigma[unit];
        many[m].Tau = each[m].Tau = static_cast<std::int32_t>(m % 2) * 2 - 1;
      }
      for (const tLearningRule rule : {tLearningRule::Hebbian, tLearningRule::AntiHebbian, tLearningRule::RandomWalk}) {
        kernels->Learns(many.data(), many.size(), input, rule);
        for (auto& machine : each) {
          kernels->Learn(machine, input, rule);
        }
        for (std::size_t m = 0; m < each.size(); ++m) {
          ASSERT_EQ(many[m].Weights, each[m].Weights) << what << " rule " << static_cast<int>(rule);
        }
      }
    }
  }
}

// Each name is taken where the processor has its set, else refused with a
// line that names it; other texts are refused with the names there are.
TEST(KernelChoice, NamesAreTakenOrRefused) {
  struct Case {
    std::string name;
    const tPackedKernels* runnable; // null when the processor lacks the set, or the name is none
    std::string refusal;
  };
  const std::string none = "' is none of plain, avx2, avx512";
  const std::vector<Case> cases{
      {"plain", &detail::PlainKernels(), ""},
      {"avx2", detail::VectorKernels(), "QUORVAN_KERNELS=avx2: this processor or build has no avx2 kernels"},
      {"avx512", detail::WideKernels(), "QUORVAN_KERNELS=avx512: this processor or build has no avx512 kernels"},
      {"AVX2", nullptr, "QUORVAN_KERNELS='AVX2" + none},
      {"avx2 ", nullptr, "QUORVAN_KERNELS='avx2 " + none},
      {"sse", nullptr, "QUORVAN_KERNELS='sse" + none},
      {std::string(50, 'x'), nullptr, "QUORVAN_KERNELS='" + std::string(40, 'x') + none},
      {"avx\n2\t\x7f", nullptr, "QUORVAN_KERNELS='avx?2??" + none},
      {"\x1b[2J", nullptr, "QUORVAN_KERNELS='?[2J" + none},
  };
  for (const Case& c : cases) {
    const detail::tKernelChoice choice = detail::KernelsNamed(c.name);
    EXPECT_EQ(choice.Kernels, c.runnable) << c.name;
    EXPECT_EQ(choice.Refusal, c.runnable != nullptr ? "" : c.refusal) << c.name;
    if (choice.Kernels != nullptr) {
      EXPECT_EQ(choice.Kernels->Name, c.name);
    }
  }
}

// The output and exit status of this test program run with the environment
// variable and the arguments.
std::pair<std::string, int> RunSelf(const std::string& variable, const std::string& arguments) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  FILE* program = popen((variable + " '" + self + "' " + arguments + " 2>&1").c_str(), "r");
  EXPECT_NE(program, nullptr);
  std::string output;
  char buffer[256];
  while (program != nullptr && std::fgets(buffer, sizeof buffer, program) != nullptr) {
    output += buffer;
  }
  const int status = program != nullptr ? pclose(program) : -1;
  return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// A refused name no longer ends a program as it loads the engine (a Python
// interpreter that imports the module must live on); an operation that no
// one asked about the name first ends it with the one line and status 2.
TEST(KernelChoice, ARefusedNameEndsAProgramAtItsFirstOperation) {
  const auto [listed, listStatus] = RunSelf("QUORVAN_KERNELS=sse", "--gtest_list_tests");
  EXPECT_EQ(listStatus, 0) << listed;
  EXPECT_NE(listed.find("KernelChoice."), std::string::npos) << listed;
  const auto [output, status] =
      RunSelf("QUORVAN_KERNELS=sse", "--gtest_filter=PackedKernels.TheOperationsUseTheChosenSet");
  // Test output first, then the line, and the test never ends.
  EXPECT_TRUE(output.ends_with("\nQUORVAN_KERNELS='sse' is none of plain, avx2, avx512\n")) << output;
  EXPECT_EQ(output.find("[       OK ]"), std::string::npos) << output;
  EXPECT_EQ(status, 2);
}

// The refusal is asked once and holds: a name set afterwards changes nothing.
TEST(KernelChoice, TheFirstAnswerHolds) {
  const std::string refusal = KernelsRefusal();
  const char* named = std::getenv("QUORVAN_KERNELS");
  const std::string before = named != nullptr ? named : "";
  setenv("QUORVAN_KERNELS", refusal.empty() ? "sse" : "plain", 1);
  EXPECT_EQ(KernelsRefusal(), refusal);
  if (named != nullptr) {
    setenv("QUORVAN_KERNELS", before.c_str(), 1);
  } else {
    unsetenv("QUORVAN_KERNELS");
  }
}

// The operations use the widest set, or the one the environment names (as
// the benchmarks do).
TEST(PackedKernels, TheOperationsUseTheChosenSet) {
  const char* named = std::getenv("QUORVAN_KERNELS");
  const tPackedKernels* expected =
      named != nullptr && *named != '\0' ? detail::KernelsNamed(named).Kernels : detail::RunnableKernels().back();
  EXPECT_EQ(&detail::ChosenKernels(), expected);
}

// Listens to a run as an attacker's network does, once on the records and
// once in the fast form as packed_tpm.h describes, with the geometric
// correction: both networks must stay the same on every agreeing step.
class TwoListeners final : public StepObserver {
public:
  TwoListeners(const tInputVector& inputs, std::uint64_t seed) : inputs_(inputs) { SeedState(random_, seed); }

  void SizeWeightGrids(std::int32_t K, std::int32_t N) override {
    onRecords.K = K;
    onRecords.N = N;
    onRecords.L = 3;
    TPMInit(onRecords);
    TPMRandomWeights(onRecords, random_);
    PackMachine(onRecords, packed_);
    PackedInputInit(input_, K, N);
  }
  void PlotStep(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {}
  void ShowWeights(const tTPM& MachineA, const tTPM&) override {
    TPMOutput(onRecords, inputs_.Values);
    if (onRecords.Tau != MachineA.Tau) {
      auto& sigma = onRecords.Sigma[static_cast<std::size_t>(Weakest(Fields(onRecords, inputs_.Values)))];
      sigma = -sigma;
    }
    onRecords.Tau = MachineA.Tau;
    TPMLearnRule(onRecords, inputs_.Values, tLearningRule::Hebbian);

    PackInput(inputs_.Values, input_);
    PackedOutput(packed_, input_);
    if (packed_.Tau != MachineA.Tau) {
      auto& sigma = packed_.Sigma[static_cast<std::size_t>(Weakest(FirstK(packed_.Field, packed_.K)))];
      sigma = -sigma;
    }
    packed_.Tau = MachineA.Tau;
    PackedLearn(packed_, input_, tLearningRule::Hebbian);

    tTPM back = onRecords;
    UnpackMachine(packed_, back);
    alike = alike && back.Weights == onRecords.Weights;
    ++steps;
  }
  void RefreshView() override {}

  tTPM onRecords;
  bool alike = true;
  int steps = 0;

private:
  // The unit whose field is smallest in size, the first of equals.
  static std::int32_t Weakest(const tVector& fields) {
    std::int32_t weakest = 0;
    for (std::size_t i = 1; i < fields.size(); ++i) {
      if (std::abs(fields[i]) < std::abs(fields[static_cast<std::size_t>(weakest)])) {
        weakest = static_cast<std::int32_t>(i);
      }
    }
    return weakest;
  }

  const tInputVector& inputs_;
  tRandomState random_;
  tPackedTPM packed_;
  tPackedInput input_;
};

TEST(PackedForm, NetworksListeningToARunAsDescribedStayWithThe32BitOperations) {
  for (const Shape& s : {Shape{3, 100, 3}, Shape{8, 12, 3}, Shape{5, 30, 3}}) {
    SeedRandom(static_cast<std::uint64_t>(s.N));
    tTPM a, b;
    tInputVector inputs;
    TwoListeners listeners(inputs, 99);
    RunSync(s.K, s.N, s.L, a, b, inputs, listeners);
    EXPECT_GT(listeners.steps, 10);
    EXPECT_TRUE(listeners.alike) << s.K << "x" << s.N;
  }
}

} // namespace
} // namespace quorvan
