#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "tpm.h"

namespace quorvan::lab {

// The shape of both machines of a run.
struct MachineShape {
  std::int32_t K = 8;  // hidden units
  std::int32_t N = 12; // inputs per hidden unit
  std::int32_t L = 4;  // weight bound
};

// Who listens in on a run: nobody, or eavesdroppers of one kind.
enum class AttackKind { None, Simple, Geometric };

// Everything that decides a batch of runs of one shape.
struct BatchSettings {
  MachineShape Shape;
  tLearningRule Rule = tLearningRule::Hebbian;
  AttackKind Attack = AttackKind::None;
  std::int32_t Attackers = 1; // eavesdroppers per run when Attack is not None
  std::uint64_t Seed = 1;
  std::int64_t First = 0;   // index of the batch's first run
  std::int64_t Runs = 1000; // runs First .. First + Runs - 1
  std::int32_t Threads = 1;
};

// The figures of one run.
struct RunRecord {
  bool Succeeded = false;          // A and B ended with equal weights
  bool AttackSucceeded = false;    // an eavesdropper held A's weights at that point
  std::int32_t IterationCount = 0; // steps performed, as the run reports them
  std::int32_t AgreeingSteps = 0;  // steps on which A and B agreed and learned
};

// Stream constant that keeps the eavesdroppers' generator apart from the run's.
inline constexpr std::uint64_t AttackStream = 0x6561766573647270ULL;

// The seed of run `run` of a batch seeded with `seed`, for one stream of draws.
// It depends on these three numbers alone, never on threads or order.
std::uint64_t RunSeed(std::uint64_t seed, std::int64_t run, std::uint64_t stream = 0) noexcept;

// Runs the whole batch on settings.Threads threads; record i is run First + i.
// onProgress, when given, is called on the calling thread now and then with
// the number of runs finished so far, and once more at the end.
std::vector<RunRecord> RunBatch(const BatchSettings& settings,
                                const std::function<void(std::int64_t)>& onProgress = {});

} // namespace quorvan::lab
