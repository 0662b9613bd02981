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

// A network of the run's shape before keeps its memory: a drawn one gets
// every weight anew, the others take a parent's before they learn.
void PackedForm::Prepare(Network& eve, const MachineShape& shape, tRandomState* random) {
  if (eve.K != shape.K || eve.N != shape.N || eve.L != shape.L) {
    PackedInit(eve, shape.K, shape.N, shape.L);
  }
  if (random != nullptr) {
    PackedRandomWeights(eve, *random);
  }
}

tTPM PackedForm::Unpacked(const Network& eve) {
  tTPM record;
  record.K = eve.K;
  record.N = eve.N;
  record.L = eve.L;
  TPMInit(record);
  UnpackMachine(eve, record);
  return record;
}

void PackedForm::SetWeights(Network& eve, const tVector& weights) {
  tTPM record = Unpacked(eve);
  record.Weights = weights;
  const tVector field = eve.Field;
  PackMachine(record, eve);
  eve.Field = field;
}

std::uint64_t PackedForm::Bytes(const MachineShape& shape) noexcept {
  // The weight bytes, a byte a weight and the rows' padding, and the fields
  // and outputs of the units. The rows start on a block boundary; the
  // allocator takes back what it passed over to reach it.
  const auto rows = static_cast<std::uint64_t>(PackedWeightRows(shape.K, shape.N));
  const auto units = static_cast<std::uint64_t>(PackedRows(shape.K));
  return HeapBytes(rows * static_cast<std::uint64_t>(PackedStride(shape.N))) +
         2 * HeapBytes(units * sizeof(std::int32_t));
}

void RecordForm::Prepare(Network& eve, const MachineShape& shape, tRandomState* random) {
  eve.K = shape.K;
  eve.N = shape.N;
  eve.L = shape.L;
  TPMInit(eve);
  eve.Field.resize(static_cast<std::size_t>(shape.K));
  if (random != nullptr) {
    TPMRandomWeights(eve, *random);
  }
}

std::uint64_t RecordForm::Bytes(const MachineShape& shape) noexcept {
  // The weights and Sigma, and the fields of the units.
  return MachineBytes(shape) + HeapBytes(static_cast<std::uint64_t>(shape.K) * sizeof(std::int32_t));
}

std::uint64_t EavesdropperAttack::BytesOf(const MachineShape& shape, std::int32_t count) noexcept {
  const auto networks = static_cast<std::uint64_t>(std::max(count, 0));
  // The pool, and each network's blocks.
  if (RunsPacked(shape.K, shape.N, shape.L)) {
    return HeapBytes(networks * sizeof(PackedForm::Network)) + networks * PackedForm::Bytes(shape);
  }
  return HeapBytes(networks * sizeof(RecordForm::Network)) + networks * RecordForm::Bytes(shape);
}

} // namespace quorvan::lab
