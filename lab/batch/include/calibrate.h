#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "batch.h"
#include "heap_bytes.h"
#include "settings.h"

namespace quorvan::lab {

// Stream constant that seeds the pilot runs of an automatic H apart from the batch's runs.
inline constexpr std::uint64_t PilotStream = 0x70696c6f74716872ULL;

// The finest step of an automatic H: it is found to this and rounded up to a multiple of it.
inline constexpr double AutoFieldStep = 0.01;

// The H of queries that keeps synchronisation as fast as with random inputs,
// found from pilots of `pilotRuns` runs of the shape with the batch's rule and
// step limit and no eavesdroppers, seeded from (seed, PilotStream) alone so
// that the pilots draw apart from the batch's runs. T is the median steps of
// the random inputs' pilot, counting a run that fails as slowest. With queries
// of field H, the same runs synchronise in at most T steps in at least half
// of them when H is large enough, and in fewer when it is too small (queries
// with small fields make A and B disagree more often). H is the smallest such
// field: bracketed by doubling from 1, then halved to AutoFieldStep and
// rounded up to a multiple of it. Each pilot with queries stops its runs after T steps, which
// decides the comparison as well as a whole run would. When fewer than half
// of the random inputs' runs synchronise, H is 0. With PilotMeasure::Mean, H
// is the smallest at which the queries' pilot takes at most the random
// inputs' mean steps (a failed run counting its step limit), its runs run to
// the end; the mean falls with H as the median does. Runs on this process's
// threads alone, so every process of a job finds the same H. Nothing when
// the poll stopped a pilot.
std::optional<double> CalibrateQueryField(const MachineShape& shape, const BatchSettings& batch, std::int64_t pilotRuns,
                                          const BatchPoll& poll = {}, PilotMeasure measure = PilotMeasure::Median);

// The heap a pilot of `pilotRuns` runs holds at its most: their records, and
// their steps while the rule reads them.
inline std::uint64_t PilotBytes(std::int64_t pilotRuns) noexcept {
  const auto runs = static_cast<std::uint64_t>(std::max<std::int64_t>(pilotRuns, 0));
  return BytesPlus(KeptRecordBytes(pilotRuns), HeapBytes(BytesTimes(runs, sizeof(std::int64_t))));
}

// The rule's parts, each on a pilot's records.
// The nearest-rank median of the runs' steps, the ceil(n/2)-th smallest (of
// an even pilot the lower of the middle two), a failed run counting as
// slowest; nothing when that run failed.
std::optional<std::int64_t> PilotMedian(const std::vector<RunRecord>& records);
// The mean steps of the runs, a failed run counting the steps it took, its step limit.
double PilotMean(const std::vector<RunRecord>& records);
// Whether a queries' pilot keeps up: with the median, at least half its runs
// (exactly half counts) synchronised within the random inputs' median, its
// step limit; with the mean, its mean at most the random inputs' mean.
bool KeepsUp(const std::vector<RunRecord>& queries, PilotMeasure measure, double randomMean);
// The upper end of the bisection rounded up to a multiple of AutoFieldStep:
// the H found is the smallest passing multiple of AutoFieldStep or the one
// above it, since the upper end is within a step above the smallest passing H.
double RoundUpToFieldStep(double field);

} // namespace quorvan::lab
