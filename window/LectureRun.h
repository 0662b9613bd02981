#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "run.h"
#include "tpm.h"

namespace quorvan::lab {
struct AttackType;
} // namespace quorvan::lab

// What a lecture run is asked to do: the shape, the seed and the eavesdropper.
struct LectureSettings {
  std::int32_t K = 3;                                            // hidden units
  std::int32_t N = 4;                                            // inputs per hidden unit
  std::int32_t L = 3;                                            // weight bound
  std::uint64_t Seed = 1;                                        // the lab's batch seed; the run is run 0 of that batch
  const quorvan::lab::AttackType* Attack = nullptr;              // no eavesdropper when null
  std::int32_t Attackers = 1;                                    // the attack's networks
  quorvan::tLearningRule Rule = quorvan::tLearningRule::Hebbian; // of A, B and the eavesdropper
  // Inputs as queries (of A on odd steps, of B on even ones) with field H,
  // as the lab's --queries H makes them; random inputs when false.
  bool Queries = false;
  double QueryField = 0;
};

// One step of a lecture run as it is shown: the common input, both machines'
// weights before the step, their fields and outputs from those weights, their
// weights after the step and which of them moved. Each step holds all it
// shows, so that a step taken back from the history reads on its own.
struct LectureStep {
  std::int64_t Iteration = 0;     // the step's number; 0 before the first step
  std::int64_t AgreeingSteps = 0; // steps so far on which the outputs agreed
  std::int32_t K = 0;
  std::int32_t N = 0;
  std::int32_t L = 0;
  std::int32_t Distance = 0;                // L1 distance of A's and B's weights after the step
  double Overlap = 0;                       // mean over hidden units of the cosine of A's and B's weight rows
  std::int32_t EveDistance = -1;            // distance of the eavesdropper network nearest to A; -1 without one
  quorvan::tVector Input;                   // K*N signs of the step (empty before the first step)
  char Querier = 0;                         // 'A' or 'B' when the input is that machine's query, else 0
  double QueryField = 0;                    // with a querier: the H its fields were chosen near, as +H or -H
  quorvan::tVector FieldA, FieldB;          // local field of each hidden unit
  quorvan::tVector SigmaA, SigmaB;          // output of each hidden unit
  std::int32_t TauA = 0, TauB = 0;          // the machines' outputs; 0 before the first step
  quorvan::tVector BeforeA, BeforeB;        // K*N weights before the step, from which the fields come
  quorvan::tVector WeightsA, WeightsB;      // K*N weights after the step
  std::vector<std::uint8_t> MovedA, MovedB; // 1 where the step changed the weight
  // The eavesdropper's network nearest to A before the step, when there is
  // one: its weights before and after, its fields and outputs for the input,
  // and the unit its correction flipped (-1 for none).
  bool Eve = false;
  quorvan::tVector EveBefore, EveAfter, EveField, EveSigma;
  std::vector<std::uint8_t> EveMoved;
  std::int32_t EveTau = 0;
  std::int32_t EveFlipped = -1;
};

// One step of the chart: the distance of A and B after it, and of the
// eavesdropper to A, and whether the outputs agreed (the start counts as agreeing).
struct LecturePoint {
  std::int64_t Iteration = 0;
  std::int32_t Distance = 0;
  std::int32_t EveDistance = -1; // -1 without an eavesdropper
  bool Agreed = true;
};

// How a lecture run ended: the run's outcome (Stopped: by Stop, at the step
// shown last, which IterationCount and AgreeingSteps then count to), and
// what the lecture shows of it besides.
struct LectureOutcome : quorvan::tRunOutcome {
  bool Finished = false;    // the run has ended, by synchronising, by its limit or by Stop
  bool EveHoldsKey = false; // an eavesdropper network held A's weights when A and B became equal
  std::string Key;          // A's key text, when the run was not stopped
};

// What the window takes from the run since its last look.
struct LectureFrame {
  bool NewStep = false;             // Step holds a step it has not seen
  LectureStep Step;                 // the latest step shown
  std::vector<LectureStep> Steps;   // the steps handed over since the last look, oldest first, Step last
  std::vector<LecturePoint> Points; // the chart's points since the last look, appended
  LectureOutcome Outcome;
  bool Held = false; // the run waits for Step or Resume
};

// A run of A and B for a lecture, stepped on a thread of its own: the
// engine's run with the lab's seeding and attack, so that a run with seed S
// is run 0 of `quorvan-lab sync --seed S`. The thread hands each step over
// under a lock and waits between steps as the pace asks; the window takes
// the steps when it paints. Stop ends the run at its next step.
class LectureRun {
public:
  LectureRun() = default;
  LectureRun(const LectureRun&) = delete;
  LectureRun& operator=(const LectureRun&) = delete;
  ~LectureRun();

  // Starts a run unless one is under way; held at its start when paused is true.
  // Returns whether it started one.
  bool Start(const LectureSettings& settings, bool paused);
  // Ends the run under way, if any, and waits for its thread.
  void Stop();
  // Holds the run after the step it shows.
  void Pause();
  // Lets a held run go on at its pace.
  void Resume();
  // Lets a held run make one more step and holds it again; holds a running one.
  void StepOnce();
  // Steps a second; 0 or less for full speed.
  void SetSpeed(double stepsPerSecond);

  // Whether a run is under way (started and not finished).
  bool Live() const;
  // Whether the run is held (paused or waiting for a step).
  bool Paused() const;
  // How many runs have been started.
  std::int64_t RunsStarted() const;
  // The most steps kept for the window between two of its looks.
  static constexpr std::size_t MostWaiting = 256;
  // Moves what happened since the last call into frame (Points are appended,
  // Steps replaced).
  void Take(LectureFrame& frame);

private:
  class Listener;
  friend class Listener;

  void Work(LectureSettings settings);
  // Hands a step over, with the chart's points since the last one, and
  // waits as the pace asks; false once Stop asks the run to end. At full
  // speed a step is handed over only once the window has taken the last.
  bool HandOver(const LectureStep& step, std::vector<LecturePoint>& points);
  void Join();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  // Under mutex_.
  bool live_ = false;
  bool stop_ = false;
  bool paused_ = false;
  bool held_ = false;
  std::int64_t stepsAllowed_ = 0;
  double speed_ = 5;
  std::int64_t runs_ = 0;
  bool newStep_ = false;
  bool taken_ = true;
  std::chrono::steady_clock::time_point shownAt_; // when the last step was handed over
  LectureStep step_;
  std::vector<LectureStep> steps_; // handed over since the last Take, at most MostWaiting
  std::vector<LecturePoint> points_;
  LectureOutcome outcome_;
};
