#include "calibrate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace quorvan::lab {

namespace {

// The largest H a bracket may reach; far beyond it every input agrees with its weight anyway.
inline constexpr double MostAutoField = 1e6;

} // namespace

std::optional<std::int64_t> PilotMedian(const std::vector<RunRecord>& records) {
  std::vector<std::int64_t> steps;
  steps.reserve(records.size());
  for (const auto& record : records) {
    steps.push_back(record.Succeeded ? record.IterationCount : std::numeric_limits<std::int64_t>::max());
  }
  if (steps.empty()) {
    return std::nullopt;
  }
  const auto middle = steps.begin() + static_cast<std::ptrdiff_t>((steps.size() - 1) / 2);
  std::nth_element(steps.begin(), middle, steps.end());
  if (*middle == std::numeric_limits<std::int64_t>::max()) {
    return std::nullopt;
  }
  return *middle;
}

double PilotMean(const std::vector<RunRecord>& records) {
  double sum = 0;
  for (const auto& record : records) {
    sum += static_cast<double>(record.IterationCount);
  }
  return sum / static_cast<double>(records.size());
}

bool KeepsUp(const std::vector<RunRecord>& queries, PilotMeasure measure, double randomMean) {
  if (measure == PilotMeasure::Mean) {
    return PilotMean(queries) <= randomMean;
  }
  const auto within = std::count_if(queries.begin(), queries.end(), [](const RunRecord& r) { return r.Succeeded; });
  return 2 * within >= static_cast<std::int64_t>(queries.size());
}

double RoundUpToFieldStep(double field) { return std::ceil(field / AutoFieldStep) / (1 / AutoFieldStep); }

std::optional<double> CalibrateQueryField(const MachineShape& shape, const BatchSettings& batch, std::int64_t pilotRuns,
                                          const BatchPoll& poll, PilotMeasure measure) {
  BatchSettings pilot = batch;
  pilot.Attack = nullptr;
  pilot.Queries = false;
  pilot.QueryField = 0.0;
  pilot.QueryFrom = QueryPick::Fixed;
  pilot.Seed = RunSeed(batch.Seed, 0, PilotStream);
  pilot.First = 0;
  pilot.Runs = std::max<std::int64_t>(pilotRuns, 1);
  pilot.Processes = 1;
  bool stopped = false;
  const auto run = [&](const BatchSettings& settings) {
    BatchResult result = RunBatch(shape, settings, poll, World{}, {}, Keep::Records);
    stopped = stopped || !result.Complete;
    return std::move(result.Records);
  };
  const auto random = run(pilot);
  const auto target = PilotMedian(random);
  const double mean = PilotMean(random);
  if (stopped) {
    return std::nullopt;
  }
  if (measure == PilotMeasure::Median && !target) {
    return 0.0;
  }
  pilot.Queries = true;
  if (measure == PilotMeasure::Median) {
    pilot.MaxSteps = *target;
  }
  // Whether the queries of field H keep the pilot as fast as random inputs:
  // half the runs within the median, or the mean at most the mean.
  const auto fastEnough = [&](double field) {
    pilot.QueryField = field;
    return KeepsUp(run(pilot), measure, mean);
  };
  double low = 0.0;
  double high = 1.0;
  while (high < MostAutoField && !fastEnough(high) && !stopped) {
    low = high;
    high *= 2;
  }
  while (high - low > AutoFieldStep && !stopped) {
    const double middle = (low + high) / 2;
    (fastEnough(middle) ? high : low) = middle;
  }
  if (stopped) {
    return std::nullopt;
  }
  // Up, so that the field keeps up as the bisection's upper end does: the
  // queries' fields take discrete values, and the pilot's figures jump
  // with H, as at H*sqrt(N) = 8 at N = 100.
  return RoundUpToFieldStep(high);
}

} // namespace quorvan::lab
