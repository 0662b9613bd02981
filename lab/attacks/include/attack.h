#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "packed_tpm.h"
#include "random_source.h"
#include "run.h"
#include "run_events.h"
#include "run_record.h"
#include "settings.h"
#include "tpm.h"

namespace quorvan::lab {

// An eavesdropper on the runs of A and B. It sees what travels between them
// (every input and both outputs) and draws only from the generator it is
// given, so the run of A and B is not disturbed. One instance serves many
// runs of one thread, one after the other.
class Attack {
public:
  virtual ~Attack() = default;
  // A run of this shape starts: prepares the attacker's own networks.
  virtual void RunStarted(const MachineShape& shape, tRandomState& random) = 0;
  // A and B agreed on this step and learned.
  virtual void StepAgreed(const AgreeingStep& step, tRandomState& random) = 0;
  // Whether the attacker holds weights equal to A's in the run.
  virtual bool HoldsKeyOf(const tRunMachines& run) const = 0;
  // Whether the attacker holds weights that meet the criterion: by default,
  // for an attacker without weights to compare, only A's own meet any.
  virtual bool HoldsKeyBy(const tRunMachines& run, const SuccessCriterion&) const { return HoldsKeyOf(run); }
  // The largest mean over the hidden units of an eavesdropper's overlaps
  // with A, among its networks; NoOverlap for an attacker without networks.
  virtual double BestOverlap(const tRunMachines&) const { return NoOverlap; }
};

// An attack as the command line names it.
struct AttackType {
  std::string_view Name; // the word after --attack
  std::string_view Help; // what it does, for --help
  // The paper that defines it, as --help and the manual cite it; the
  // readings of the paper's open choices are in Help.
  std::string_view Citation;
  // A fresh attack with the given number of attacker networks, learning by
  // rule (one that votes: by the schedule of VoteSchedule{}).
  std::unique_ptr<Attack> (*Make)(std::int32_t attackers, tLearningRule rule) = nullptr;
  // The memory one instance holds for runs of the shape.
  std::uint64_t (*Bytes)(const MachineShape& shape, std::int32_t attackers) = nullptr;
  // For an attack that votes, Make with the votes on the schedule's steps; null for the others.
  std::unique_ptr<Attack> (*MakeVoting)(std::int32_t attackers, tLearningRule rule,
                                        const VoteSchedule& schedule) = nullptr;
  // Whether each eavesdropper network stays the same network from step to
  // step; false for an attack that replaces its networks by others as it goes.
  bool KeepsNetworks = true;

  // MakeVoting with the schedule when the attack votes, else Make.
  std::unique_ptr<Attack> MakeWith(std::int32_t attackers, tLearningRule rule, const VoteSchedule& schedule) const {
    return MakeVoting != nullptr ? MakeVoting(attackers, rule, schedule) : Make(attackers, rule);
  }
};

// Every attack, in the order --help lists them.
std::span<const AttackType* const> AttackTypes() noexcept;

// Whether the majority attack votes on the step (1-based, as the run counts
// them) by the schedule: on steps Start + Period, Start + 2*Period, ...
bool Votes(const VoteSchedule& schedule, std::int64_t step) noexcept;

// Whether an attack of the request votes, so that the vote's schedule applies to it.
bool AnyAttackVotes(const LabSettings& settings) noexcept;

// The attack of that name; null when there is none.
const AttackType* FindAttack(std::string_view name) noexcept;

// The attack's name, "none" for no attack.
std::string_view AttackName(const AttackType* attack) noexcept;

// The local field of every hidden unit of the machine for the input, the
// weighted sums whose signs TPMOutput takes, written to fields[0..K-1]. Built
// for AVX2 and the baseline as the engine's own loops are.
void LocalFields(const tTPM& machine, const tVector& values, std::int32_t* fields) noexcept;

// The hidden unit whose local field is smallest in size, the first of equals.
std::int32_t WeakestUnit(const std::int32_t* fields, std::int32_t K) noexcept;

// The kinds of success criterion, as --success names them.
inline constexpr std::array<Named<SuccessKind>, 3> SuccessNames{
    {{"exact", SuccessKind::Exact}, {"overlap", SuccessKind::Overlap}, {"mean-overlap", SuccessKind::MeanOverlap}}};

// The kind's name as --success writes it.
std::string_view SuccessName(SuccessKind kind) noexcept;

// The criterion --success writes as "exact", "overlap:q" or "mean-overlap:q",
// q a decimal number above 0 and at most 1 taken as the nearest double;
// nothing for any other text.
std::optional<SuccessCriterion> ReadSuccess(std::string_view text) noexcept;

// The normalised overlap rho = a.e / (|a| |e|) of a hidden unit's weights a
// of A and e of an eavesdropper, from the sums a.e, a.a and e.e: 1 when they
// are equal (zero ones too), 0 when only one of them is zero.
double UnitOverlap(std::int64_t product, std::int64_t normA, std::int64_t normE) noexcept;

// The mean over K hidden units of UnitOverlap of two machines' weights, each
// K rows of N in a record's order; 0 for K = 0.
double MeanOverlap(std::int32_t K, std::int32_t N, const tVector& a, const tVector& e) noexcept;

// Whether an eavesdropper with these overlaps with A, one a hidden unit,
// meets the criterion of an overlap kind: the least of them, or their mean,
// at least success.Least.
bool MeetsOverlap(const SuccessCriterion& success, std::span<const double> overlaps) noexcept;

// An eavesdropper's network on the 32-bit records, with the local fields of
// its last output, for runs beyond the fast form.
struct RecordNetwork : tTPM {
  tVector Field; // local field of each unit for the last input
};

// Eavesdroppers as packed listening networks (packed_tpm.h), shown the fast
// form's input: for runs of shapes that fit it.
struct PackedForm {
  using Network = tPackedTPM;
  using Input = tPackedInput;
  // The input of the run's agreeing step.
  static const Input& InputOf(const tRunMachines& run) noexcept { return *run.PackedInput; }
  // Whether the network's weights are A's.
  static bool HoldsWeightsOf(const Network& eve, const tRunMachines& run) noexcept {
    return eve.Weights == run.PackedA->Weights;
  }
  // Shapes the network for the shape and, when random is given, draws its weights as TPMRandomWeights does.
  static void Prepare(Network& eve, const MachineShape& shape, tRandomState* random);
  // Field, Sigma and Tau of each network for the input, in one pass over its weights.
  static void Outputs(std::span<Network> eves, const Input& input) noexcept { PackedOutputs(eves, input); }
  // Learning by rule with each network's Sigma and Tau.
  static void Learns(std::span<Network> eves, const Input& input, tLearningRule rule) noexcept {
    PackedLearns(eves, input, rule);
  }
  // The overlap with A's of each of the network's hidden units, written to overlaps[0..K-1].
  static void Overlaps(const Network& eve, const tRunMachines& run, double* overlaps) noexcept;
  // The network as a record: weights, Sigma and Tau.
  static tTPM Unpacked(const Network& eve);
  // Gives the network these weights (K*N, laid out as tTPM::Weights).
  static void SetWeights(Network& eve, const tVector& weights);
  // The heap one network of the shape holds, its blocks as the allocator
  // takes them; the network itself is in the pool.
  static std::uint64_t Bytes(const MachineShape& shape) noexcept;
};

// Eavesdroppers on the 32-bit records, shown the record's input: for runs of
// shapes beyond the fast form.
// The members do what PackedForm's do.
struct RecordForm {
  using Network = RecordNetwork;
  using Input = tVector;
  static const Input& InputOf(const tRunMachines& run) noexcept { return run.Inputs.Values; }
  static bool HoldsWeightsOf(const Network& eve, const tRunMachines& run) noexcept {
    return eve.Weights == run.A.Weights;
  }
  static void Prepare(Network& eve, const MachineShape& shape, tRandomState* random);
  static void Outputs(std::span<Network> eves, const Input& input) noexcept {
    for (auto& eve : eves) {
      TPMOutput(eve, input);
      LocalFields(eve, input, eve.Field.data());
    }
  }
  static void Learns(std::span<Network> eves, const Input& input, tLearningRule rule) noexcept {
    for (auto& eve : eves) {
      TPMLearnRule(eve, input, rule);
    }
  }
  static void Overlaps(const Network& eve, const tRunMachines& run, double* overlaps) noexcept;
  static tTPM Unpacked(const Network& eve) { return eve; }
  static void SetWeights(Network& eve, const tVector& weights) { eve.Weights = weights; }
  static std::uint64_t Bytes(const MachineShape& shape) noexcept;
};

// The part that attacks with a set of eavesdropper networks share, in one
// form: a pool of networks of the run's shape, of which the first ones are
// live; at the start of a run a number of them get weights drawn from the
// attack's generator, and the attack holds the key when a live one equals A.
template <class Form> class Eavesdroppers {
public:
  using Network = typename Form::Network;
  using Input = typename Form::Input;

  // A pool of `capacity` networks of which `initial` are drawn and live at the start of a run.
  Eavesdroppers(std::int32_t capacity, tLearningRule rule, std::int32_t initial) noexcept
      : capacity_(static_cast<std::size_t>(capacity)), initial_(static_cast<std::size_t>(initial)), rule_(rule) {}
  Eavesdroppers(std::int32_t count, tLearningRule rule) noexcept : Eavesdroppers(count, rule, count) {}

  // Shapes the pool for the run and draws the initial networks.
  void Start(const MachineShape& shape, tRandomState& random) {
    networks_.resize(capacity_);
    for (std::size_t m = 0; m < networks_.size(); ++m) {
      Form::Prepare(networks_[m], shape, m < initial_ ? &random : nullptr);
    }
    live_ = initial_;
  }

  // Whether a live network holds A's weights.
  bool HoldsKeyOf(const tRunMachines& run) const noexcept {
    for (std::size_t m = 0; m < live_; ++m) {
      if (Form::HoldsWeightsOf(networks_[m], run)) {
        return true;
      }
    }
    return false;
  }

  // Whether a live network meets the criterion: holds A's weights, or comes
  // as near them as an overlap criterion asks.
  bool HoldsKeyBy(const tRunMachines& run, const SuccessCriterion& success) const {
    if (success.Kind == SuccessKind::Exact) {
      return HoldsKeyOf(run);
    }
    return AnyOverlaps(run, [&success](std::span<const double> overlaps) { return MeetsOverlap(success, overlaps); });
  }

  // The largest mean overlap with A of a live network; NoOverlap when none is live.
  double BestOverlap(const tRunMachines& run) const {
    double best = NoOverlap;
    AnyOverlaps(run, [&best](std::span<const double> overlaps) {
      double sum = 0.0;
      for (const double rho : overlaps) {
        sum += rho;
      }
      best = std::max(best, overlaps.empty() ? 0.0 : sum / static_cast<double>(overlaps.size()));
      return false;
    });
    return best;
  }

  // The live eavesdroppers, valid after Start.
  std::span<Network> Machines() noexcept { return {networks_.data(), live_}; }
  std::span<const Network> Machines() const noexcept { return {networks_.data(), live_}; }

private:
  // Whether found(overlaps) holds for a live network, given the overlap of
  // each of its hidden units with A's, the networks in turn until it does.
  template <class Found> bool AnyOverlaps(const tRunMachines& run, const Found& found) const {
    std::vector<double> overlaps;
    for (std::size_t m = 0; m < live_; ++m) {
      overlaps.resize(static_cast<std::size_t>(networks_[m].K));
      Form::Overlaps(networks_[m], run, overlaps.data());
      if (found(std::span<const double>(overlaps))) {
        return true;
      }
    }
    return false;
  }

protected:
  // The whole pool, live networks first; sized to the run's shape.
  std::vector<Network>& Pool() noexcept { return networks_; }
  // How many of the pool are live.
  std::size_t Live() const noexcept { return live_; }
  void SetLive(std::size_t live) noexcept { live_ = live; }

  // The geometric attack's correction, for a network whose Output ran on the
  // input: when its output differs from A's, the Sigma of its least certain
  // hidden unit (smallest |local field|, the first of equals) is flipped, so
  // that its unit outputs multiply to A's output.
  static void CorrectGeometrically(Network& eve, std::int32_t output) noexcept {
    if (eve.Tau == output) {
      return;
    }
    auto& sigma = eve.Sigma[static_cast<std::size_t>(WeakestUnit(eve.Field.data(), eve.K))];
    sigma = -sigma;
    eve.Tau = output;
  }

  // Each learns with its Sigma and A's output by the attack's rule.
  void Learn(std::span<Network> eves, const Input& input, std::int32_t output) const noexcept {
    for (auto& eve : eves) {
      eve.Tau = output;
    }
    Form::Learns(eves, input, rule_);
  }

private:
  std::vector<Network> networks_;
  std::size_t capacity_;
  std::size_t initial_;
  std::size_t live_ = 0;
  tLearningRule rule_;
};

// An attack with eavesdropper networks, whatever their form.
class EavesdropperAttack : public Attack {
public:
  // How many eavesdroppers are live.
  virtual std::size_t Live() const noexcept = 0;
  // Live eavesdropper m as a record: its weights, Sigma and Tau.
  virtual tTPM Record(std::size_t m) const = 0;
  // Live eavesdropper m's weights as the run's form holds them, valid until its next step.
  virtual tWeightRows Rows(std::size_t m) const = 0;
  // Gives live eavesdropper m the weights (K*N entries laid out as tTPM::Weights).
  virtual void SetWeights(std::size_t m, const tVector& weights) = 0;
  // From the next run on, steps the networks on 32-bit records whatever the
  // shape, shown the run's records (which its listener must read), so that
  // tests can hold the fast form to them.
  virtual void KeepRecords() noexcept = 0;

  // The memory of count eavesdroppers of the shape, in the form its runs take.
  static std::uint64_t BytesOf(const MachineShape& shape, std::int32_t count) noexcept;
};

// An attack whose steps Kind<Form> makes (with Start, Step(step, input),
// HoldsKeyOf and HoldsKeyBy as Eavesdroppers<Form> has them), in the fast form for runs of
// shapes that fit it and on the records beyond.
template <template <class> class Kind> class FormedAttack final : public EavesdropperAttack {
public:
  template <class... Args> explicit FormedAttack(const Args&... args) : packed_(args...), records_(args...) {}

  void RunStarted(const MachineShape& shape, tRandomState& random) override {
    packedRun_ = !keepRecords_ && RunsPacked(shape.K, shape.N, shape.L);
    packedRun_ ? packed_.Start(shape, random) : records_.Start(shape, random);
  }
  void StepAgreed(const AgreeingStep& step, tRandomState&) override {
    packedRun_ ? packed_.Step(step, PackedForm::InputOf(step.Run)) : records_.Step(step, RecordForm::InputOf(step.Run));
  }
  bool HoldsKeyOf(const tRunMachines& run) const override {
    return packedRun_ ? packed_.HoldsKeyOf(run) : records_.HoldsKeyOf(run);
  }
  bool HoldsKeyBy(const tRunMachines& run, const SuccessCriterion& success) const override {
    return packedRun_ ? packed_.HoldsKeyBy(run, success) : records_.HoldsKeyBy(run, success);
  }
  double BestOverlap(const tRunMachines& run) const override {
    return packedRun_ ? packed_.BestOverlap(run) : records_.BestOverlap(run);
  }
  std::size_t Live() const noexcept override {
    return packedRun_ ? packed_.Machines().size() : records_.Machines().size();
  }
  tTPM Record(std::size_t m) const override {
    return packedRun_ ? PackedForm::Unpacked(packed_.Machines()[m]) : RecordForm::Unpacked(records_.Machines()[m]);
  }
  tWeightRows Rows(std::size_t m) const override {
    return packedRun_ ? WeightRowsOf(packed_.Machines()[m]) : WeightRowsOf(records_.Machines()[m]);
  }
  void SetWeights(std::size_t m, const tVector& weights) override {
    packedRun_ ? PackedForm::SetWeights(packed_.Machines()[m], weights)
               : RecordForm::SetWeights(records_.Machines()[m], weights);
  }
  void KeepRecords() noexcept override { keepRecords_ = true; }

private:
  Kind<PackedForm> packed_;
  Kind<RecordForm> records_;
  bool packedRun_ = true;
  bool keepRecords_ = false;
};

// AttackType::Make for an attack whose steps Kind<Form> makes, constructed from (attackers, rule).
template <template <class> class Kind> std::unique_ptr<Attack> MakeAttack(std::int32_t attackers, tLearningRule rule) {
  return std::make_unique<FormedAttack<Kind>>(attackers, rule);
}

} // namespace quorvan::lab
