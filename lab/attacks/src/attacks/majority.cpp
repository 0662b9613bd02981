#include "attack.h"

#include <algorithm>
#include <type_traits>

#include "heap_bytes.h"

namespace quorvan::lab {

bool Votes(const VoteSchedule& schedule, std::int64_t step) noexcept {
  return step > schedule.Start && (step - schedule.Start) % schedule.Period == 0;
}

namespace {

// Identifies an internal representation: bit i is set when unit i outputs +1.
// Exact for up to 64 units; beyond, later units are mixed in and equal keys
// are checked entry by entry.
std::uint64_t RepresentationKey(const tVector& sigma, std::int32_t K) noexcept {
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(K); ++i) {
    const std::uint64_t bit = sigma[i] > 0 ? 1 : 0;
    key = i < 64 ? key | (bit << i) : SplitMix64(key + 2 * i + bit);
  }
  return key;
}

// Whether the first K unit outputs of two representations are the same.
bool SameUnits(const tVector& a, const tVector& b, std::int32_t K) noexcept {
  return std::equal(a.begin(), a.begin() + K, b.begin());
}

// M cooperating eavesdroppers (Shacham, Klein, Mislovaty, Kanter and Kinzel 2004; Ruttor
// 2006). Each first corrects its hidden units as the geometric attack does.
// On a voting step of the schedule all of them then learn with the internal
// representation that most of them hold; on the other steps each learns with
// its own, which keeps the eavesdroppers from becoming copies of each other.
template <class Form> class MajorityAttack final : public Eavesdroppers<Form> {
public:
  MajorityAttack(std::int32_t count, tLearningRule rule, const VoteSchedule& schedule) noexcept
      : Eavesdroppers<Form>(count, rule), schedule_(schedule) {}

  // The eavesdroppers, with the candidates of a vote (each a representation
  // that gives A's output, so at most 2^(K-1) of them) and the winner's Sigma
  // (as long as a network's).
  static std::uint64_t BytesOf(const MachineShape& shape, std::int32_t count) noexcept {
    const auto voters = static_cast<std::uint64_t>(std::max(count, 1));
    const std::uint64_t representations = shape.K - 1 < 63 ? std::uint64_t{1} << (shape.K - 1) : voters;
    const auto units = static_cast<std::uint64_t>(std::is_same_v<Form, PackedForm> ? PackedRows(shape.K) : shape.K);
    return EavesdropperAttack::BytesOf(shape, count) +
           GrownBytes(std::min(voters, representations), sizeof(Candidate)) + HeapBytes(units * sizeof(std::int32_t));
  }

  void Step(const AgreeingStep& step, const typename Form::Input& input) {
    Form::Outputs(this->Machines(), input);
    for (auto& eve : this->Machines()) {
      this->CorrectGeometrically(eve, step.Output);
    }
    if (Votes(schedule_, step.Iteration)) {
      winner_ = this->Machines()[MostCommonRepresentation()].Sigma;
      for (auto& eve : this->Machines()) {
        eve.Sigma = winner_;
      }
    }
    this->Learn(this->Machines(), input, step.Output);
  }

private:
  struct Candidate {
    std::uint64_t Key;
    std::size_t Holder; // the lowest-numbered eavesdropper that holds it
    std::int64_t Votes;
  };

  // The eavesdropper whose representation most of them hold; of equally
  // many votes, the representation held by the lowest-numbered one.
  std::size_t MostCommonRepresentation() {
    const auto machines = this->Machines();
    candidates_.clear();
    for (std::size_t m = 0; m < machines.size(); ++m) {
      const auto& sigma = machines[m].Sigma;
      const std::int32_t K = machines[m].K;
      const std::uint64_t key = RepresentationKey(sigma, K);
      auto held = candidates_.begin();
      while (held != candidates_.end() &&
             (held->Key != key || (K > 64 && !SameUnits(machines[held->Holder].Sigma, sigma, K)))) {
        ++held;
      }
      if (held == candidates_.end()) {
        candidates_.push_back({key, m, 1});
      } else {
        ++held->Votes;
      }
    }
    const Candidate* best = &candidates_.front();
    for (const auto& candidate : candidates_) {
      if (candidate.Votes > best->Votes) {
        best = &candidate;
      }
    }
    return best->Holder;
  }

  VoteSchedule schedule_;
  std::vector<Candidate> candidates_;
  tVector winner_;
};

std::unique_ptr<Attack> MakeMajority(std::int32_t count, tLearningRule rule, const VoteSchedule& schedule) {
  return std::make_unique<FormedAttack<MajorityAttack>>(count, rule, schedule);
}

std::unique_ptr<Attack> MakeDefault(std::int32_t count, tLearningRule rule) {
  return MakeMajority(count, rule, VoteSchedule{});
}

// The memory of the majority attack in the form its runs of the shape take.
std::uint64_t BytesOf(const MachineShape& shape, std::int32_t count) noexcept {
  return RunsPacked(shape.K, shape.N, shape.L) ? MajorityAttack<PackedForm>::BytesOf(shape, count)
                                               : MajorityAttack<RecordForm>::BytesOf(shape, count);
}

} // namespace

namespace attacks {

extern const AttackType Majority{
    "majority",
    "M cooperating eavesdroppers: each corrects its hidden units as the geometric attack does; then, on the voting "
    "steps S+P, S+2P, ... of "
    "--majority-start S and --majority-period P (by default 102, 104, ...: even steps after step 100; steps "
    "counted as the run counts them, agreeing or not), all M learn with the internal representation most of them "
    "hold (of equally many, the one held by the lowest-numbered eavesdropper), and on the other steps each with "
    "its own",
    "Shacham, Klein, Mislovaty, Kanter and Kinzel 2004, arXiv cond-mat/0312068; Ruttor 2006, arXiv 0711.2411",
    MakeDefault,
    BytesOf,
    MakeMajority,
};

} // namespace attacks

} // namespace quorvan::lab
