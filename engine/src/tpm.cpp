#include "tpm.h"

#include "random_source.h"
#include "vector_clones.h"

namespace quorvan {

std::int32_t RandomSign() noexcept { return RandomBelow(2) == 0 ? -1 : 1; }

void RandomInput(tInputVector& input, std::int32_t K, std::int32_t N) {
  const std::int32_t count = K * N;
  input.Values.resize(static_cast<std::size_t>(count));
  // Same draws as RandomSign per entry, taken a word at a time.
  DrawSigns(RandomSource(), input.Values.data(), count);
}

void TPMInit(tTPM& machine) {
  machine.Weights.resize(static_cast<std::size_t>(machine.K * machine.N));
  machine.Sigma.resize(static_cast<std::size_t>(machine.K));
}

void TPMRandomWeights(tTPM& machine) noexcept { TPMRandomWeights(machine, RandomSource()); }

void TPMRandomWeights(tTPM& machine, tRandomState& random) noexcept {
  const std::int32_t count = machine.K * machine.N;
  const std::int32_t span = 2 * machine.L + 1;
  for (std::int32_t index = 0; index < count; ++index) {
    machine.Weights[static_cast<std::size_t>(index)] = machine.L - DrawBelow(random, span);
  }
}

QUORVAN_VECTOR_CLONES void TPMOutput(tTPM& machine, const tVector& values) noexcept {
  const std::int32_t K = machine.K;
  const std::int32_t N = machine.N;
  const std::int32_t* w = machine.Weights.data();
  const std::int32_t* x = values.data();
  // Tau is the product of the signs, so it is -1 exactly when an odd number
  // of units output -1. Counting them without branches matters: a unit's sign
  // is a coin toss for the branch predictor.
  std::int32_t negatives = 0;
  for (std::int32_t i = 0; i < K; ++i) {
    std::int32_t h = 0;
    for (std::int32_t j = 0; j < N; ++j) {
      h += w[i * N + j] * x[i * N + j];
    }
    // Sgn(h) for an integer h: +1 when h > 0, -1 otherwise (zero included).
    const std::int32_t negative = static_cast<std::int32_t>(h <= 0);
    machine.Sigma[static_cast<std::size_t>(i)] = 1 - 2 * negative;
    negatives += negative;
  }
  machine.Tau = 1 - 2 * (negatives & 1);
}

namespace {

// How far a unit's weights move per unit of input: zero for a unit whose
// output differs from Tau, so its weights keep their values.
constexpr std::int32_t UnitStep(tLearningRule rule, std::int32_t tau, std::int32_t sigma) noexcept {
  return Theta(tau, sigma) * LearnerStep(rule, tau);
}

} // namespace

// Every unit runs the same loop with its step, learning or not: a branch on
// each unit's agreement would be mispredicted about half the time.
QUORVAN_VECTOR_CLONES void TPMLearnRule(tTPM& machine, const tVector& values, tLearningRule rule) noexcept {
  const std::int32_t K = machine.K;
  const std::int32_t N = machine.N;
  const std::int32_t L = machine.L;
  std::int32_t* w = machine.Weights.data();
  const std::int32_t* x = values.data();
  for (std::int32_t i = 0; i < K; ++i) {
    const std::int32_t step = UnitStep(rule, machine.Tau, machine.Sigma[static_cast<std::size_t>(i)]);
    for (std::int32_t j = 0; j < N; ++j) {
      std::int32_t v = w[i * N + j] + x[i * N + j] * step;
      v = v > L ? L : v;
      v = v < -L ? -L : v;
      w[i * N + j] = v;
    }
  }
}

void TPMLearn(tTPM& machine, const tVector& values) noexcept { TPMLearnRule(machine, values, tLearningRule::Hebbian); }

QUORVAN_VECTOR_CLONES std::int32_t TPMDistance(const tTPM& first, const tTPM& second) noexcept {
  const std::int32_t count = first.K * first.N;
  const std::int32_t* a = first.Weights.data();
  const std::int32_t* b = second.Weights.data();
  std::int32_t sum = 0;
  for (std::int32_t index = 0; index < count; ++index) {
    const std::int32_t d = a[index] - b[index];
    sum += d < 0 ? -d : d;
  }
  return sum;
}

} // namespace quorvan
