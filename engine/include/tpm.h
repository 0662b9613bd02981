#pragma once

#include <cstdint>
#include <vector>

#include "random_source.h"

namespace quorvan {

// Growable array of 32-bit integers; a resize keeps what fits and zeroes new entries.
using tVector = std::vector<std::int32_t>;

// One tree parity machine: K hidden units with N inputs each, weights in [-L, L].
struct tTPM {
  tVector Weights;      // K*N weights, row-major: unit i, input j at i*N + j
  tVector Sigma;        // output (+1/-1) of each hidden unit for the last input
  std::int32_t K = 0;   // hidden units
  std::int32_t N = 0;   // inputs per hidden unit
  std::int32_t L = 0;   // weight bound
  std::int32_t Tau = 0; // machine output (+1/-1) for the last input
};

// How a learning unit's weights move: by x * Tau (the machine's rule), by
// -x * Tau, or by x alone; always clipped to [-L, L].
enum class tLearningRule { Hebbian, AntiHebbian, RandomWalk };

// How far the weights of a unit that learns move per unit of input: Tau
// (Hebbian), -Tau (anti-Hebbian) or 1 (random walk). The queries' masks
// move by it as the weights do.
constexpr std::int32_t LearnerStep(tLearningRule rule, std::int32_t tau) noexcept {
  switch (rule) {
  case tLearningRule::AntiHebbian:
    return -tau;
  case tLearningRule::RandomWalk:
    return 1;
  case tLearningRule::Hebbian:
    break;
  }
  return tau;
}

// One input shown to both machines on a step.
struct tInputVector {
  tVector Values; // K*N signs (+1/-1), laid out like tTPM::Weights
};

// +1 when x > 0, -1 otherwise (zero gives -1).
constexpr std::int32_t Sgn(double x) noexcept { return x > 0 ? 1 : -1; }

// 1 when a == b, 0 otherwise.
constexpr std::int32_t Theta(std::int32_t a, std::int32_t b) noexcept { return a == b ? 1 : 0; }

// One draw from the random source: 0 gives -1, 1 gives +1.
std::int32_t RandomSign() noexcept;

// Resizes input.Values to K*N and fills it with signs, one draw per entry in index order.
void RandomInput(tInputVector& input, std::int32_t K, std::int32_t N);

// Sizes Weights to K*N and Sigma to K entries for the machine's own shape.
void TPMInit(tTPM& machine);

// Draws every weight uniformly from [-L, L] in index order (r in [0, 2L] gives L - r).
void TPMRandomWeights(tTPM& machine) noexcept;
// The same, drawing from the given generator instead of the random source.
void TPMRandomWeights(tTPM& machine, tRandomState& random) noexcept;

// Computes Sigma and Tau of the machine for the given input values.
void TPMOutput(tTPM& machine, const tVector& values) noexcept;

// Hebbian step: units whose Sigma equals Tau move by values * Tau, clipped to [-L, L].
void TPMLearn(tTPM& machine, const tVector& values) noexcept;

// Learning by any rule; Hebbian is the same as TPMLearn.
void TPMLearnRule(tTPM& machine, const tVector& values, tLearningRule rule) noexcept;

// L1 distance of the weights over the first machine's K*N entries.
std::int32_t TPMDistance(const tTPM& first, const tTPM& second) noexcept;

} // namespace quorvan
