#include "LectureRun.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "attack.h"
#include "queries.h"
#include "random_source.h"
#include "run.h"
#include "run_events.h"
#include "settings.h"
#include "shared_key.h"

namespace {

// The weights of every unit of a machine as the run holds them, into a record's Weights.
void CopyRows(const quorvan::tWeightRows& rows, quorvan::tVector& weights) {
  for (std::int32_t i = 0; i < rows.K; ++i) {
    rows.Unit(i, weights.data() + static_cast<std::ptrdiff_t>(i) * rows.N);
  }
}

void MarkMoved(const quorvan::tVector& before, const quorvan::tVector& after, std::vector<std::uint8_t>& moved) {
  std::transform(before.begin(), before.end(), after.begin(), moved.begin(),
                 [](std::int32_t b, std::int32_t a) { return static_cast<std::uint8_t>(a != b); });
}

} // namespace

// Hears every step of the run: as its input source it draws each step's
// input exactly as the run would draw it itself and works out both outputs,
// so that steps on which A and B disagree are shown too; as its listener it
// hears the agreeing steps, passes them to the eavesdropper and shows what
// moved. Once Stop is heard it shows nothing more and leaves the run at its
// next agreeing step.
class LectureRun::Listener final : public quorvan::tRunListener, public quorvan::tInputSource {
public:
  Listener(LectureRun& owner, const LectureSettings& settings) : owner_(owner) {
    if (settings.Attack != nullptr) {
      attack_ = settings.Attack->Make(settings.Attackers, settings.Rule);
      eves_ = dynamic_cast<const quorvan::lab::EavesdropperAttack*>(attack_.get());
      geometric_ = settings.Attack->Name == "geometric";
      SeedState(attackRandom_, quorvan::lab::RunSeed(settings.Seed, 0, quorvan::lab::AttackStream));
    }
    shape_ = {settings.K, settings.N, settings.L};
    if (settings.Queries) {
      queries_.emplace();
      queries_->Field = settings.QueryField;
      step_.QueryField = settings.QueryField;
    }
    const auto count = static_cast<std::size_t>(settings.K) * static_cast<std::size_t>(settings.N);
    for (quorvan::tTPM* machine : {&beforeA_, &beforeB_, &afterA_}) {
      machine->K = settings.K;
      machine->N = settings.N;
      machine->L = settings.L;
      quorvan::TPMInit(*machine);
    }
    step_.K = settings.K;
    step_.N = settings.N;
    step_.L = settings.L;
    step_.FieldA.assign(static_cast<std::size_t>(settings.K), 0);
    step_.FieldB = step_.FieldA;
    step_.MovedA.assign(count, 0);
    step_.MovedB = step_.MovedA;
    step_.Eve = eves_ != nullptr;
    if (step_.Eve) {
      step_.EveField.assign(static_cast<std::size_t>(settings.K), 0);
      step_.EveMoved.assign(count, 0);
    }
  }

  void Started(const quorvan::tRunMachines& run) override {
    step_.WeightsA = run.A.Weights;
    step_.WeightsB = run.B.Weights;
    step_.BeforeA = step_.WeightsA;
    step_.BeforeB = step_.WeightsB;
    step_.Distance = quorvan::TPMDistance(run.A, run.B);
    step_.Overlap = quorvan::lab::MeanOverlap(shape_.K, shape_.N, step_.WeightsA, step_.WeightsB);
    if (attack_ != nullptr) {
      attack_->RunStarted(shape_, attackRandom_);
      afterA_.Weights = run.A.Weights;
      step_.EveDistance = EveDistance();
      if (eves_ != nullptr && nearest_ < eves_->Live()) {
        step_.EveBefore = step_.EveAfter = eves_->Record(nearest_).Weights;
      }
    }
    points_.push_back({0, step_.Distance, step_.EveDistance, true});
    left_ = !owner_.HandOver(step_, points_);
  }

  void MakeInput(std::int64_t iteration, const quorvan::tWeightRows& a, const quorvan::tWeightRows& b,
                 std::uint64_t* bits, quorvan::tRandomState& random) override {
    const std::int32_t count = shape_.K * shape_.N;
    if (queries_) {
      queries_->MakeInput(iteration, a, b, bits, random);
      step_.Querier = iteration % 2 == 1 ? 'A' : 'B';
    } else {
      quorvan::DrawSignBits(random, bits, count);
    }
    if (left_) {
      return;
    }
    CopyRows(a, beforeA_.Weights);
    CopyRows(b, beforeB_.Weights);
    step_.Input.resize(static_cast<std::size_t>(count));
    quorvan::SpreadSignBits(bits, count, step_.Input.data());
    quorvan::TPMOutput(beforeA_, step_.Input);
    quorvan::TPMOutput(beforeB_, step_.Input);
    quorvan::lab::LocalFields(beforeA_, step_.Input, step_.FieldA.data());
    quorvan::lab::LocalFields(beforeB_, step_.Input, step_.FieldB.data());
    step_.Iteration = iteration;
    step_.SigmaA = beforeA_.Sigma;
    step_.SigmaB = beforeB_.Sigma;
    step_.TauA = beforeA_.Tau;
    step_.TauB = beforeB_.Tau;
    // The weights before the step move into it at no cost; the next step
    // copies its own over what is left in their place.
    step_.BeforeA.swap(beforeA_.Weights);
    step_.BeforeB.swap(beforeB_.Weights);
    EveOutputs();
    if (step_.TauA != step_.TauB) {
      // No one learns: the step is complete as it is, its weights after
      // those after the last agreeing step.
      std::fill(step_.MovedA.begin(), step_.MovedA.end(), 0);
      std::fill(step_.MovedB.begin(), step_.MovedB.end(), 0);
      points_.push_back({iteration, step_.Distance, step_.EveDistance, false});
      left_ = !owner_.HandOver(step_, points_);
    }
  }

  bool Agreed(const quorvan::tAgreedStep& step) override {
    if (left_) {
      return false;
    }
    const quorvan::tRunMachines& run = step.Run;
    ++step_.AgreeingSteps;
    step_.Distance = step.Distance;
    const bool packed = run.PackedA != nullptr;
    CopyRows(packed ? quorvan::WeightRowsOf(*run.PackedA) : quorvan::WeightRowsOf(run.A), step_.WeightsA);
    CopyRows(packed ? quorvan::WeightRowsOf(*run.PackedB) : quorvan::WeightRowsOf(run.B), step_.WeightsB);
    MarkMoved(step_.BeforeA, step_.WeightsA, step_.MovedA);
    MarkMoved(step_.BeforeB, step_.WeightsB, step_.MovedB);
    step_.Overlap = quorvan::lab::MeanOverlap(shape_.K, shape_.N, step_.WeightsA, step_.WeightsB);
    if (attack_ != nullptr) {
      attack_->StepAgreed(step, attackRandom_);
      afterA_.Weights = step_.WeightsA;
      EveLearned();
      step_.EveDistance = EveDistance();
      eveHoldsKey_ = step.Distance == 0 && attack_->HoldsKeyOf(run);
    }
    points_.push_back({step.Iteration, step.Distance, step_.EveDistance, true});
    left_ = !owner_.HandOver(step_, points_);
    return !left_;
  }

  bool ReadsRecords() const noexcept override { return false; }

  // The query source follows the machines' weights as they learn.
  void Learned(const quorvan::tLearnedStep& step) noexcept override {
    if (queries_) {
      queries_->Learned(step);
    }
  }

  // Whether Stop was heard: the run ends, or ended, at the step shown last.
  bool Left() const noexcept { return left_; }

  const LectureStep& Shown() const noexcept { return step_; }
  std::vector<LecturePoint>& Points() noexcept { return points_; }
  bool EveHoldsKey() const noexcept { return eveHoldsKey_; }

private:
  // The distance to A of the eavesdropper network nearest to it, which
  // becomes the one shown.
  std::int32_t EveDistance() {
    std::int32_t nearest = -1;
    for (std::size_t m = 0; eves_ != nullptr && m < eves_->Live(); ++m) {
      const std::int32_t distance = quorvan::TPMDistance(afterA_, eves_->Record(m));
      if (nearest < 0 || distance < nearest) {
        nearest = distance;
        nearest_ = m;
      }
    }
    return nearest;
  }

  // The shown network's fields and outputs for the step's input, before it
  // hears A's output, and the unit a geometric correction flips when its
  // output is not A's. A network that does not learn keeps its weights.
  void EveOutputs() {
    if (eves_ == nullptr || nearest_ >= eves_->Live()) {
      return;
    }
    eve_ = eves_->Record(nearest_);
    quorvan::TPMOutput(eve_, step_.Input);
    quorvan::lab::LocalFields(eve_, step_.Input, step_.EveField.data());
    step_.EveBefore = eve_.Weights;
    step_.EveAfter = eve_.Weights;
    step_.EveSigma = eve_.Sigma;
    step_.EveTau = eve_.Tau;
    const bool corrects = geometric_ && step_.TauA == step_.TauB && eve_.Tau != step_.TauA;
    step_.EveFlipped = corrects ? quorvan::lab::WeakestUnit(step_.EveField.data(), shape_.K) : -1;
    std::fill(step_.EveMoved.begin(), step_.EveMoved.end(), 0);
  }

  // The shown network's weights after it learned from the agreeing step.
  void EveLearned() {
    if (eves_ == nullptr || nearest_ >= eves_->Live()) {
      return;
    }
    step_.EveAfter = eves_->Record(nearest_).Weights;
    MarkMoved(step_.EveBefore, step_.EveAfter, step_.EveMoved);
  }

  LectureRun& owner_;
  quorvan::lab::MachineShape shape_;
  std::unique_ptr<quorvan::lab::Attack> attack_;
  const quorvan::lab::EavesdropperAttack* eves_ = nullptr; // attack_'s networks, when it has them
  bool geometric_ = false;                                 // its networks correct geometrically
  std::size_t nearest_ = 0;                                // the network shown, the nearest to A
  quorvan::tTPM eve_;                                      // it, for the step's outputs
  quorvan::tRandomState attackRandom_;
  std::optional<quorvan::lab::QuerySource> queries_; // with queries: the source of the inputs
  quorvan::tTPM beforeA_, beforeB_;                  // the outputs for the step's input, from the weights before it
  quorvan::tTPM afterA_; // A's weights after the last agreeing step, for the eavesdropper's distance
  LectureStep step_;
  std::vector<LecturePoint> points_;
  bool eveHoldsKey_ = false;
  bool left_ = false;
};

LectureRun::~LectureRun() { Stop(); }

bool LectureRun::Start(const LectureSettings& settings, bool paused) {
  {
    const std::lock_guard lock(mutex_);
    if (live_) {
      return false;
    }
  }
  Join();
  const std::lock_guard lock(mutex_);
  live_ = true;
  stop_ = false;
  paused_ = paused;
  held_ = false;
  stepsAllowed_ = 0;
  ++runs_;
  newStep_ = false;
  taken_ = true;
  shownAt_ = std::chrono::steady_clock::now();
  step_ = {};
  steps_.clear();
  points_.clear();
  outcome_ = {};
  thread_ = std::thread(&LectureRun::Work, this, settings);
  return true;
}

void LectureRun::Work(LectureSettings settings) {
  LectureOutcome outcome;
  std::vector<LecturePoint> points;
  LectureStep last;
  try {
    Listener listener(*this, settings);
    const quorvan::lab::MachineShape shape{settings.K, settings.N, settings.L};
    quorvan::tRandomState random;
    SeedState(random, quorvan::lab::RunSeed(settings.Seed, 0));
    quorvan::tTPM A;
    quorvan::tTPM B;
    quorvan::tInputVector inputs;
    quorvan::tSyncRun run;
    const quorvan::tRunOutcome result =
        run.Run(settings.K, settings.N, settings.L, {settings.Rule, quorvan::lab::StepLimit(shape)}, A, B, inputs,
                random, listener, &listener);
    if (listener.Left()) {
      outcome.Stopped = true;
      outcome.IterationCount = listener.Shown().Iteration;
    } else {
      outcome.Succeeded = result.Succeeded;
      outcome.IterationCount = result.IterationCount;
      outcome.EveHoldsKey = result.Succeeded && listener.EveHoldsKey();
      outcome.Key = quorvan::DeriveKey(A);
    }
    last = listener.Shown();
    points = std::move(listener.Points());
    outcome.AgreeingSteps = last.AgreeingSteps;
  } catch (const std::bad_alloc&) {
    // Memory ran out, the one failure a run has: it ends as if stopped.
    outcome.Stopped = true;
  }
  outcome.Finished = true;
  const std::lock_guard lock(mutex_);
  if (steps_.empty() || steps_.back().Iteration != last.Iteration) {
    steps_.push_back(last);
  }
  step_ = std::move(last);
  newStep_ = true;
  taken_ = false;
  points_.insert(points_.end(), points.begin(), points.end());
  outcome_ = std::move(outcome);
  live_ = false;
  held_ = false;
}

bool LectureRun::HandOver(const LectureStep& step, std::vector<LecturePoint>& points) {
  std::unique_lock lock(mutex_);
  if (stop_) {
    return false;
  }
  if (speed_ > 0 || paused_ || taken_) {
    step_ = step;
    if (steps_.size() == MostWaiting) {
      steps_.erase(steps_.begin());
    }
    steps_.push_back(step);
    newStep_ = true;
    taken_ = false;
    points_.insert(points_.end(), points.begin(), points.end());
    points.clear();
    shownAt_ = std::chrono::steady_clock::now();
  }
  for (;;) {
    if (stop_) {
      return false;
    }
    if (paused_) {
      if (stepsAllowed_ > 0) {
        --stepsAllowed_;
        return true;
      }
      held_ = true;
      wake_.wait(lock);
      held_ = false;
      continue;
    }
    if (speed_ <= 0) {
      return true;
    }
    const auto due = shownAt_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(1.0 / speed_));
    if (std::chrono::steady_clock::now() >= due) {
      return true;
    }
    wake_.wait_until(lock, due);
  }
}

void LectureRun::Stop() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  Join();
}

void LectureRun::Join() {
  if (thread_.joinable()) {
    thread_.join();
  }
}

void LectureRun::Pause() {
  {
    const std::lock_guard lock(mutex_);
    paused_ = true;
  }
  // A run waiting for its next step is held at once.
  wake_.notify_all();
}

void LectureRun::Resume() {
  {
    const std::lock_guard lock(mutex_);
    paused_ = false;
    stepsAllowed_ = 0;
    // The next step comes at the pace from now, not at once.
    shownAt_ = std::chrono::steady_clock::now();
  }
  wake_.notify_all();
}

void LectureRun::StepOnce() {
  {
    const std::lock_guard lock(mutex_);
    if (paused_) {
      ++stepsAllowed_;
    }
    paused_ = true;
  }
  wake_.notify_all();
}

void LectureRun::SetSpeed(double stepsPerSecond) {
  {
    const std::lock_guard lock(mutex_);
    speed_ = stepsPerSecond;
  }
  wake_.notify_all();
}

bool LectureRun::Live() const {
  const std::lock_guard lock(mutex_);
  return live_;
}

bool LectureRun::Paused() const {
  const std::lock_guard lock(mutex_);
  return paused_;
}

std::int64_t LectureRun::RunsStarted() const {
  const std::lock_guard lock(mutex_);
  return runs_;
}

void LectureRun::Take(LectureFrame& frame) {
  const std::lock_guard lock(mutex_);
  frame.NewStep = newStep_;
  frame.Steps.clear();
  if (newStep_) {
    frame.Step = step_;
    frame.Steps.swap(steps_);
    newStep_ = false;
    taken_ = true;
  }
  frame.Points.insert(frame.Points.end(), points_.begin(), points_.end());
  points_.clear();
  frame.Outcome = outcome_;
  frame.Held = held_;
}
