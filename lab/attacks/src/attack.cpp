#include "attack.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "heap_bytes.h"
#include "machine_bytes.h"
#include "vector_clones.h"

namespace quorvan::lab {

namespace {

// The overlap with A of hidden unit i of N weights, where weights(i, j)
// gives weight j of unit i of A and of the eavesdropper.
template <class Weights> double OverlapOfUnit(std::int32_t i, std::int32_t N, const Weights& weights) noexcept {
  std::int64_t product = 0, normA = 0, normE = 0;
  for (std::int32_t j = 0; j < N; ++j) {
    const auto [a, e] = weights(i, j);
    product += std::int64_t{a} * e;
    normA += std::int64_t{a} * a;
    normE += std::int64_t{e} * e;
  }
  return UnitOverlap(product, normA, normE);
}

// The overlap with A of each of K hidden units, into overlaps.
template <class Weights>
void OverlapsOf(std::int32_t K, std::int32_t N, const Weights& weights, double* overlaps) noexcept {
  for (std::int32_t i = 0; i < K; ++i) {
    overlaps[i] = OverlapOfUnit(i, N, weights);
  }
}

} // namespace

const AttackType* FindAttack(std::string_view name) noexcept {
  for (const auto* attack : AttackTypes()) {
    if (attack->Name == name) {
      return attack;
    }
  }
  return nullptr;
}

bool AnyAttackVotes(const LabSettings& settings) noexcept {
  const auto votes = [](const AttackType* attack) { return attack != nullptr && attack->MakeVoting != nullptr; };
  return settings.Attacks.empty() ? votes(settings.Batch.Attack)
                                  : std::any_of(settings.Attacks.begin(), settings.Attacks.end(), votes);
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

std::string_view SuccessName(SuccessKind kind) noexcept { return NameOf(SuccessNames, kind); }

std::optional<SuccessCriterion> ReadSuccess(std::string_view text) noexcept {
  const auto colon = text.find(':');
  const auto word = text.substr(0, colon);
  for (const auto& [name, kind] : SuccessNames) {
    if (word != name || (kind == SuccessKind::Exact) != (colon == std::string_view::npos)) {
      continue;
    }
    SuccessCriterion criterion{kind, 1.0};
    if (kind == SuccessKind::Exact) {
      return criterion;
    }
    const auto number = text.substr(colon + 1);
    const char* end = number.data() + number.size();
    const auto [stop, ec] = std::from_chars(number.data(), end, criterion.Least, std::chars_format::general);
    // Not NaN, above 0 (a number too small for a double is not) and at most 1.
    if (ec == std::errc{} && stop == end && criterion.Least > 0 && criterion.Least <= 1) {
      return criterion;
    }
  }
  return std::nullopt;
}

double UnitOverlap(std::int64_t product, std::int64_t normA, std::int64_t normE) noexcept {
  if (product == normA && product == normE) {
    return 1.0; // |a - e|^2 = a.a - 2 a.e + e.e = 0
  }
  if (normA == 0 || normE == 0) {
    return 0.0;
  }
  return static_cast<double>(product) / std::sqrt(static_cast<double>(normA) * static_cast<double>(normE));
}

double MeanOverlap(std::int32_t K, std::int32_t N, const tVector& a, const tVector& e) noexcept {
  const auto weights = [&](std::int32_t i, std::int32_t j) {
    const auto at = static_cast<std::size_t>(i) * static_cast<std::size_t>(N) + static_cast<std::size_t>(j);
    return std::pair{a[at], e[at]};
  };
  double sum = 0.0;
  for (std::int32_t i = 0; i < K; ++i) {
    sum += OverlapOfUnit(i, N, weights);
  }
  return K > 0 ? sum / K : 0.0;
}

bool MeetsOverlap(const SuccessCriterion& success, std::span<const double> overlaps) noexcept {
  if (overlaps.empty()) {
    return false;
  }
  if (success.Kind == SuccessKind::MeanOverlap) {
    double sum = 0;
    for (const double rho : overlaps) {
      sum += rho;
    }
    return sum / static_cast<double>(overlaps.size()) >= success.Least;
  }
  return *std::min_element(overlaps.begin(), overlaps.end()) >= success.Least;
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

void PackedForm::Overlaps(const Network& eve, const tRunMachines& run, double* overlaps) noexcept {
  const auto stride = static_cast<std::size_t>(PackedStride(eve.N));
  const auto* a = run.PackedA->Weights.data();
  const auto* e = eve.Weights.data();
  OverlapsOf(
      eve.K, eve.N,
      [&](std::int32_t i, std::int32_t j) {
        const std::size_t at = static_cast<std::size_t>(i) * stride + static_cast<std::size_t>(j);
        return std::pair{UnpackedWeight(a[at]), UnpackedWeight(e[at])};
      },
      overlaps);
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

std::uint64_t PackedForm::Bytes(const MachineShape& shape) noexcept { return PackedMachineBytes(shape.K, shape.N); }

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

void RecordForm::Overlaps(const Network& eve, const tRunMachines& run, double* overlaps) noexcept {
  const auto* a = run.A.Weights.data();
  const auto* e = eve.Weights.data();
  OverlapsOf(
      eve.K, eve.N,
      [&](std::int32_t i, std::int32_t j) {
        const std::size_t at =
            static_cast<std::size_t>(i) * static_cast<std::size_t>(eve.N) + static_cast<std::size_t>(j);
        return std::pair{a[at], e[at]};
      },
      overlaps);
}

std::uint64_t RecordForm::Bytes(const MachineShape& shape) noexcept {
  // The weights and Sigma, and the fields of the units.
  return MachineBytes(shape.K, shape.N) + HeapBytes(static_cast<std::uint64_t>(shape.K) * sizeof(std::int32_t));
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
