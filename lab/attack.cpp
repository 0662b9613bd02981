#include "attack.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "resources.h"
#include "vector_clones.h"

namespace quorvan::lab {

// Each attack lives in a file of its own under attacks/ and defines one of these.
namespace attacks {
extern const AttackType Simple;
extern const AttackType Geometric;
extern const AttackType Majority;
extern const AttackType Genetic;
} // namespace attacks

namespace {

inline constexpr std::array<const AttackType*, 4> Attacks{&attacks::Simple, &attacks::Geometric, &attacks::Majority,
                                                          &attacks::Genetic};

} // namespace

std::span<const AttackType* const> AttackTypes() noexcept { return Attacks; }

const AttackType* FindAttack(std::string_view name) noexcept {
  for (const auto* attack : Attacks) {
    if (attack->Name == name) {
      return attack;
    }
  }
  return nullptr;
}

std::string_view AttackName(const AttackType* attack) noexcept { return attack == nullptr ? "none" : attack->Name; }

QUORVAN_VECTOR_CLONES void LocalFields(const tTPM& machine, const tVector& values, std::int32_t* fields) noexcept {
  const std::int32_t K = machine.K;
  const std::int32_t N = machine.N;
  const std::int32_t* w = machine.Weights.data();
  const std::int32_t* x = values.data();
  for (std::int32_t i = 0; i < K; ++i) {
    std::int32_t h = 0;
    for (std::int32_t j = 0; j < N; ++j) {
      h += w[i * N + j] * x[i * N + j];
    }
    fields[i] = h;
  }
}

std::int32_t WeakestUnit(const std::int32_t* fields, std::int32_t K) noexcept {
  std::int32_t weakest = 0;
  for (std::int32_t i = 1; i < K; ++i) {
    if (std::abs(fields[i]) < std::abs(fields[weakest])) {
      weakest = i;
    }
  }
  return weakest;
}

void EavesdropperAttack::RunStarted(const MachineShape& shape, tRandomState& random) {
  for (std::size_t m = 0; m < machines_.size(); ++m) {
    auto& eve = machines_[m];
    eve.K = shape.K;
    eve.N = shape.N;
    eve.L = shape.L;
    TPMInit(eve);
    if (m < initial_) {
      TPMRandomWeights(eve, random);
    }
  }
  live_ = initial_;
  fields_.resize(static_cast<std::size_t>(shape.K));
}

bool EavesdropperAttack::HoldsKeyOf(const tTPM& A) const {
  for (std::size_t m = 0; m < live_; ++m) {
    if (machines_[m].Weights == A.Weights) {
      return true;
    }
  }
  return false;
}

void EavesdropperAttack::CorrectGeometrically(tTPM& eve, const tVector& input, std::int32_t output) {
  if (eve.Tau == output) {
    return;
  }
  LocalFields(eve, input, fields_.data());
  auto& sigma = eve.Sigma[static_cast<std::size_t>(WeakestUnit(fields_.data(), eve.K))];
  sigma = -sigma;
  eve.Tau = output;
}

std::uint64_t EavesdropperAttack::BytesOf(const MachineShape& shape, std::int32_t count) noexcept {
  const auto machines = static_cast<std::uint64_t>(std::max(count, 0));
  // The pool, each machine's weights and Sigma, and the local fields of one.
  return HeapBytes(machines * sizeof(tTPM)) + machines * MachineBytes(shape) +
         HeapBytes(static_cast<std::uint64_t>(shape.K) * sizeof(std::int32_t));
}

} // namespace quorvan::lab
