#include "genetic.h"

#include "vector_clones.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "heap_bytes.h"

namespace quorvan::lab {

namespace {

// Writes representation r of those whose outputs multiply to `output` to the
// first K entries of sigma: unit i < K-1 outputs -1 when bit i of r is set,
// and the last unit makes the product.
void SetRepresentation(tVector& sigma, std::int32_t K, std::uint64_t r, std::int32_t output) noexcept {
  std::int32_t product = output;
  const auto last = static_cast<std::size_t>(K - 1);
  for (std::size_t i = 0; i < last; ++i) {
    sigma[i] = ((r >> i) & 1U) != 0 ? -1 : 1;
    product *= sigma[i];
  }
  sigma[last] = product;
}

// The mispredictions in each of n records of misses, into counts. Built for
// AVX2 and the baseline, so that popcount is an instruction where the
// processor has one.
QUORVAN_VECTOR_CLONES void CountMisses(const std::uint64_t* misses, std::size_t n, std::int32_t* counts) noexcept {
  for (std::size_t m = 0; m < n; ++m) {
    counts[m] = std::popcount(misses[m]);
  }
}

// The genetic attack (Ruttor, Kinzel, Naeh and Kanter 2006): a population that
// starts from one eavesdropper and holds at most M. While it holds at most
// M / 2^(K-1), every agreeing step multiplies each eavesdropper into 2^(K-1)
// variants, one for each internal representation that gives A's output;
// otherwise it keeps the fittest, which learn as in the geometric attack.
template <class Form> class GeneticAttack final : public Eavesdroppers<Form> {
public:
  using Input = typename Form::Input;

  GeneticAttack(std::int32_t most, tLearningRule rule, const GeneticSelection& selection)
      : Eavesdroppers<Form>(most, rule, 1), most_(static_cast<std::size_t>(most)), selection_(selection),
        misses_(static_cast<std::size_t>(most)) {}

  void Start(const MachineShape& shape, tRandomState& random) {
    Eavesdroppers<Form>::Start(shape, random);
    misses_[0] = 0;
  }

  void Step(const AgreeingStep& step, const Input& input) {
    auto& pool = this->Pool();
    const std::size_t live = this->Live();
    const std::uint64_t window =
        selection_.History >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << selection_.History) - 1;
    Form::Outputs(this->Machines(), input);
    for (std::size_t n = 0; n < live; ++n) {
      misses_[n] = ((misses_[n] << 1) | (pool[n].Tau != step.Output ? 1U : 0U)) & window;
    }
    const std::int32_t K = pool[0].K;
    // 2^(K-1) variants, or more than any population may hold.
    const std::size_t variants = K - 1 < 32 ? std::size_t{1} << (K - 1) : most_ + 1;
    if (variants <= most_ && live <= most_ / variants) {
      Multiply(step, input, live, variants);
    } else {
      Select(step, input, live);
    }
  }

private:
  // Eavesdropper n becomes variants n*V .. n*V + V - 1, the last ones first so
  // that each parent is read before anything overwrites it; then all learn.
  void Multiply(const AgreeingStep& step, const Input& input, std::size_t live, std::size_t variants) {
    auto& pool = this->Pool();
    for (std::size_t n = live; n-- > 0;) {
      for (std::size_t r = variants; r-- > 0;) {
        const std::size_t child = n * variants + r;
        if (child != n) {
          pool[child].Weights = pool[n].Weights;
          misses_[child] = misses_[n];
        }
        SetRepresentation(pool[child].Sigma, pool[child].K, r, step.Output);
      }
    }
    this->SetLive(live * variants);
    this->Learn(this->Machines(), input, step.Output);
  }

  // Keeps, in their order, those with no more misses than the test allows, or
  // those with the fewest when none passes; they learn geometrically.
  void Select(const AgreeingStep& step, const Input& input, std::size_t live) {
    auto& pool = this->Pool();
    counts_.resize(live);
    CountMisses(misses_.data(), live, counts_.data());
    const std::int32_t fewest = counts_.empty() ? 64 : *std::min_element(counts_.begin(), counts_.end());
    const std::int32_t allowed = std::max(selection_.History - selection_.MinHits, fewest);
    std::size_t kept = 0;
    for (std::size_t n = 0; n < live; ++n) {
      if (counts_[n] <= allowed) {
        if (kept != n) {
          std::swap(pool[kept], pool[n]);
          misses_[kept] = misses_[n];
        }
        ++kept;
      }
    }
    this->SetLive(kept);
    for (auto& eve : this->Machines()) {
      this->CorrectGeometrically(eve, step.Output);
    }
    this->Learn(this->Machines(), input, step.Output);
  }

  std::size_t most_;
  GeneticSelection selection_;
  std::vector<std::uint64_t> misses_; // per eavesdropper, its last mispredictions, newest in bit 0
  std::vector<std::int32_t> counts_;  // how many of them, while the population is judged
};

std::unique_ptr<Attack> MakeDefault(std::int32_t most, tLearningRule rule) {
  return MakeGeneticAttack(most, rule, GeneticSelection{});
}

// The population, the mispredictions of each eavesdropper (kept by the
// attack of each form, made for both), and their counts while it is judged.
std::uint64_t BytesOf(const MachineShape& shape, std::int32_t most) noexcept {
  const auto eavesdroppers = static_cast<std::uint64_t>(std::max(most, 0));
  return EavesdropperAttack::BytesOf(shape, most) + 2 * HeapBytes(eavesdroppers * sizeof(std::uint64_t)) +
         HeapBytes(eavesdroppers * sizeof(std::int32_t));
}

} // namespace

std::unique_ptr<Attack> MakeGeneticAttack(std::int32_t most, tLearningRule rule, const GeneticSelection& selection) {
  return std::make_unique<FormedAttack<GeneticAttack>>(most, rule, selection);
}

namespace attacks {

extern const AttackType Genetic{
    "genetic",
    "at most M eavesdroppers, starting from one: on an agreeing step when it holds at most M/2^(K-1), each is replaced "
    "by 2^(K-1) variants, one learning with "
    "each internal representation that gives A's output; on the other agreeing steps it discards those that "
    "predicted A's output on fewer than U = 10 of their last V = 20 agreeing steps (more than 10 misses; one with "
    "a shorter past is judged on it), keeps those with the fewest misses when none would stay, and the rest "
    "learn as the geometric attack does",
    "Ruttor, Kinzel, Naeh and Kanter 2006, arXiv cond-mat/0512022",
    MakeDefault,
    BytesOf,
    nullptr, // it does not vote
    false,   // the variants and the selection replace the networks
};

} // namespace attacks

} // namespace quorvan::lab
