#include "progress.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "attack.h"

namespace quorvan::lab {

namespace {

std::string Decimal(double value, int decimals) {
  char buffer[400];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return ec == std::errc{} ? std::string(buffer, end) : std::string("?");
}

} // namespace

std::string ProgressLine(std::int64_t done, std::int64_t total, std::int32_t width) {
  done = std::clamp<std::int64_t>(done, 0, std::max<std::int64_t>(total, 0));
  // done * width stays far below 2^63: the runs of a request are below 2^47.
  const std::int64_t filled = total > 0 ? done * width / total : width;
  std::string line = "[";
  line += std::string(static_cast<std::size_t>(filled), '#');
  line += std::string(static_cast<std::size_t>(width - filled), '.');
  line += "] " + std::to_string(done) + "/" + std::to_string(total) + " runs";
  return line;
}

CellCost CostOf(const MachineShape& shape, const BatchSettings& batch) {
  const double networks = 2.0 + (batch.Attack != nullptr ? batch.Attackers : 0);
  const double L = shape.L;
  std::string kind = batch.Attack != nullptr ? std::string(AttackName(batch.Attack)) : "none";
  kind += batch.Queries ? (batch.UniformQueries ? " uniform queries" : " queries") : "";
  return {L * L * static_cast<double>(shape.K) * static_cast<double>(shape.N) * networks, kind};
}

RunClock::RunClock(std::vector<CellCost> cells, std::int64_t runsPerCell)
    : cells_(std::move(cells)), runsPerCell_(runsPerCell) {}

std::size_t RunClock::CellOf(std::int64_t run) const {
  if (runsPerCell_ <= 0 || cells_.empty()) {
    return 0;
  }
  return std::min(static_cast<std::size_t>(run / runsPerCell_), cells_.size() - 1);
}

void RunClock::Add(std::int64_t done, double seconds) {
  done = std::max(done_, done);
  seconds = std::max(seconds_, seconds);
  // The seconds since the last poll go to the cells its runs finished in, by
  // their runs and weights; with none finished, to the running cell.
  const std::size_t from = CellOf(done_), to = CellOf(done);
  if (measured_.size() <= to) {
    measured_.resize(to + 1);
  }
  double weighed = 0.0;
  std::vector<double> shares;
  for (std::size_t cell = from; cell <= to; ++cell) {
    const std::int64_t start = runsPerCell_ > 0 ? static_cast<std::int64_t>(cell) * runsPerCell_ : 0;
    const std::int64_t end = runsPerCell_ > 0 && cell + 1 < cells_.size() ? start + runsPerCell_ : done;
    const double runs = static_cast<double>(std::max<std::int64_t>(0, std::min(end, done) - std::max(start, done_)));
    measured_[cell].Runs += runs;
    shares.push_back(runs * Weight(cell));
    weighed += shares.back();
  }
  for (std::size_t cell = from; cell <= to; ++cell) {
    const double share = weighed > 0 ? shares[cell - from] / weighed : (cell == to ? 1.0 : 0.0);
    measured_[cell].Seconds += share * (seconds - seconds_);
  }
  if (to != from) {
    windows_.clear(); // the pace of a new cell
    windowDone_ = done;
    windowStart_ = seconds;
  }
  done_ = done;
  seconds_ = seconds;
  if (seconds_ - windowStart_ >= 1.0) {
    windows_.push_back({static_cast<double>(done_ - windowDone_), seconds_ - windowStart_});
    windowDone_ = done_;
    windowStart_ = seconds_;
  }
}

double RunClock::CostPerWeight(const std::string& kind) const {
  double seconds = 0.0, weighed = 0.0, allSeconds = 0.0, allWeighed = 0.0;
  for (std::size_t cell = 0; cell < measured_.size(); ++cell) {
    const double w = measured_[cell].Runs * Weight(cell);
    allSeconds += measured_[cell].Seconds;
    allWeighed += w;
    if (!cells_.empty() && cells_[cell].Kind == kind) {
      seconds += measured_[cell].Seconds;
      weighed += w;
    }
  }
  return weighed > 0 ? seconds / weighed : allWeighed > 0 ? allSeconds / allWeighed : 0.0;
}

double RunClock::RestErrorOf(std::int64_t total, double rest) const {
  // Within the running cell: the ratio estimator over the closed windows,
  // rate = sum of runs over sum of seconds, its variance from the windows'
  // residuals runs - rate * seconds.
  double runs = 0.0, time = 0.0;
  for (const auto& w : windows_) {
    runs += w.Runs;
    time += w.Seconds;
  }
  const double rate = runs / time;
  double squares = 0.0;
  for (const auto& w : windows_) {
    const double residual = w.Runs - rate * w.Seconds;
    squares += residual * residual;
  }
  const double m = static_cast<double>(windows_.size());
  const double relative = std::sqrt(squares / (m - 1) / m) / (time / m) / rate;
  const std::size_t running = CellOf(done_);
  const std::int64_t runningEnd =
      runsPerCell_ > 0 && running + 1 < cells_.size() ? static_cast<std::int64_t>(running + 1) * runsPerCell_ : total;
  const double here = static_cast<double>(std::max<std::int64_t>(runningEnd - done_, 0)) / rate;
  // The cells to come: each strays from its kind's cost as the finished
  // cells strayed, independently.
  double strays = 0.0;
  std::size_t finished = 0;
  for (std::size_t cell = 0; cell < running && cell < measured_.size(); ++cell) {
    const double expected = CostPerWeight(cells_[cell].Kind) * measured_[cell].Runs * Weight(cell);
    if (expected > 0) {
      const double stray = measured_[cell].Seconds / expected - 1;
      strays += stray * stray;
      ++finished;
    }
  }
  const double toCome = rest - here;
  const double cellsToCome = static_cast<double>(cells_.empty() ? 0 : cells_.size() - running - 1);
  if (cellsToCome > 0 && finished < MinCells) {
    return -1;
  }
  const double stray = finished > 1 ? std::sqrt(strays / static_cast<double>(finished - 1)) : 0.0;
  const double comeError = cellsToCome > 0 ? stray * toCome / std::sqrt(cellsToCome) : 0.0;
  return std::hypot(here * relative, comeError);
}

TimeEstimate RunClock::Estimate(std::int64_t total) const {
  TimeEstimate estimate;
  estimate.Elapsed = seconds_;
  if (seconds_ <= 0) {
    return estimate;
  }
  estimate.Rate = static_cast<double>(done_) / seconds_;
  if (seconds_ < WarmUp || done_ == 0) {
    return estimate;
  }
  // The running cell at its own pace once it has a window of runs, the
  // cells to come at their kind's cost.
  const std::size_t running = CellOf(done_);
  double rest = 0.0;
  const std::size_t cells = cells_.empty() ? 1 : cells_.size();
  for (std::size_t cell = running; cell < cells; ++cell) {
    const std::int64_t start = runsPerCell_ > 0 ? static_cast<std::int64_t>(cell) * runsPerCell_ : 0;
    const std::int64_t end = runsPerCell_ > 0 && cell + 1 < cells ? start + runsPerCell_ : total;
    const double left = static_cast<double>(std::max<std::int64_t>(end - std::max(start, done_), 0));
    const bool own = cell == running && cell < measured_.size() && !windows_.empty() && measured_[cell].Runs > 0;
    const double perRun = own ? measured_[cell].Seconds / measured_[cell].Runs
                              : CostPerWeight(cells_.empty() ? std::string() : cells_[cell].Kind) * Weight(cell);
    rest += left * perRun;
  }
  estimate.Known = true;
  estimate.Rest = rest;
  if (windows_.size() >= MinWindows) {
    const double error = RestErrorOf(total, rest);
    estimate.ErrorKnown = error >= 0;
    estimate.RestError = std::max(error, 0.0);
  }
  return estimate;
}

std::string DurationText(double seconds) {
  if (seconds < 60) {
    return Decimal(seconds, seconds < 10 ? 1 : 0) + " s";
  }
  if (seconds < 3600) {
    const auto whole = static_cast<std::int64_t>(std::lround(seconds));
    const std::int64_t s = whole % 60;
    return std::to_string(whole / 60) + " min " + (s < 10 ? "0" : "") + std::to_string(s) + " s";
  }
  return Decimal(seconds / 3600, 1) + " h";
}

std::string PaceLine(std::int64_t done, std::int64_t total, const TimeEstimate& estimate, std::int64_t atLimit) {
  std::string line = ProgressLine(done, total, 10);
  line += ", " + Decimal(estimate.Rate, estimate.Rate < 10 ? 1 : 0) + "/s, " + DurationText(estimate.Elapsed) + " gone";
  if (estimate.Known) {
    line += ", about " + DurationText(estimate.Rest) + " left";
  }
  if (atLimit > 0) {
    line += ", " + std::to_string(atLimit) + " at limit";
  }
  return line;
}

} // namespace quorvan::lab
