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

void TPMRandomWeights(tTPM& machine) noexcept {
  const std::int32_t count = machine.K * machine.N;
  const std::int32_t span = 2 * machine.L + 1;
  for (std::int32_t index = 0; index < count; ++index) {
    machine.Weights[static_cast<std::size_t>(index)] = machine.L - RandomBelow(span);
  }
}

QUORVAN_VECTOR_CLONES void TPMOutput(tTPM& machine, const tVector& values) noexcept {
  const std::int32_t K = machine.K;
  const std::int32_t N = machine.N;
  const std::int32_t* w = machine.Weights.data();
  const std::int32_t* x = values.data();
  std::int32_t tau = 1;
  for (std::int32_t i = 0; i < K; ++i) {
    std::int32_t h = 0;
    for (std::int32_t j = 0; j < N; ++j) {
      h += w[i * N + j] * x[i * N + j];
    }
    const std::int32_t sigma = Sgn(static_cast<double>(h));
    machine.Sigma[static_cast<std::size_t>(i)] = sigma;
    tau *= sigma;
  }
  machine.Tau = tau;
}

namespace detail {

// Moves the weights of one learning unit by step * x, clipped to [-L, L],
// the upper bound tested first. step is +1 or -1 for the whole unit, so the
// loop adds or subtracts and needs no multiply.
inline void MoveUnit(std::int32_t* w, const std::int32_t* x, std::int32_t N, std::int32_t L,
                     std::int32_t step) noexcept {
  const auto clip = [L](std::int32_t v) {
    v = v > L ? L : v;
    return v < -L ? -L : v;
  };
  if (step > 0) {
    for (std::int32_t j = 0; j < N; ++j) {
      w[j] = clip(w[j] + x[j]);
    }
  } else {
    for (std::int32_t j = 0; j < N; ++j) {
      w[j] = clip(w[j] - x[j]);
    }
  }
}

} // namespace detail

QUORVAN_VECTOR_CLONES void TPMLearnRule(tTPM& machine, const tVector& values, tLearningRule rule) noexcept {
  const std::int32_t K = machine.K;
  const std::int32_t N = machine.N;
  const std::int32_t L = machine.L;
  const std::int32_t tau = machine.Tau;
  std::int32_t* w = machine.Weights.data();
  const std::int32_t* x = values.data();
  for (std::int32_t i = 0; i < K; ++i) {
    // A unit whose output differs from Tau has Theta 0: its weights keep their values.
    if (Theta(tau, machine.Sigma[static_cast<std::size_t>(i)]) == 0) {
      continue;
    }
    std::int32_t* unitW = w + i * N;
    const std::int32_t* unitX = x + i * N;
    switch (rule) {
    case tLearningRule::Hebbian:
      detail::MoveUnit(unitW, unitX, N, L, tau);
      break;
    case tLearningRule::AntiHebbian:
      detail::MoveUnit(unitW, unitX, N, L, -tau);
      break;
    case tLearningRule::RandomWalk:
      detail::MoveUnit(unitW, unitX, N, L, 1);
      break;
    }
  }
}

void TPMLearn(tTPM& machine, const tVector& values) noexcept {
  TPMLearnRule(machine, values, tLearningRule::Hebbian);
}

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
