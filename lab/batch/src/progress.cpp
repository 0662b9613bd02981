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

RunClock::RunClock() : weights_{1.0F}, kinds_{0}, byKind_(1), weightToCome_(1, 0.0) {}

RunClock::RunClock(std::int64_t runsPerCell) : runsPerCell_(runsPerCell) {}

void RunClock::AddCell(const CellCost& cell) {
  auto known = std::find(kindNames_.begin(), kindNames_.end(), cell.Kind);
  if (known == kindNames_.end() && kindNames_.size() < 0xffff) {
    kindNames_.push_back(cell.Kind);
    known = std::prev(kindNames_.end());
    byKind_.emplace_back();
    weightToCome_.push_back(0.0);
  }
  const auto kind = static_cast<std::uint16_t>(known == kindNames_.end() ? 0 : known - kindNames_.begin());
  kinds_.push_back(kind);
  weights_.push_back(static_cast<float>(cell.Weight));
  // The first cell runs from the start; the others are to come.
  if (weights_.size() > 1) {
    weightToCome_[kind] += weights_.back();
  }
}

RunClock::RunClock(const std::vector<CellCost>& cells, std::int64_t runsPerCell) : RunClock(runsPerCell) {
  for (const auto& cell : cells) {
    AddCell(cell);
  }
  if (weights_.empty()) {
    *this = RunClock();
  }
}

std::size_t RunClock::CellOf(std::int64_t run) const {
  if (runsPerCell_ <= 0) {
    return 0;
  }
  return std::min(static_cast<std::size_t>(run / runsPerCell_), weights_.size() - 1);
}

void RunClock::Finish() {
  const double expected = CostPerWeight(kinds_[running_]) * runningCell_.Weighed;
  if (expected > 0) {
    const double stray = runningCell_.Seconds / expected - 1;
    strays_ += stray * stray;
    ++finished_;
  }
  ++running_;
  weightToCome_[kinds_[running_]] -= weights_[running_];
  runningCell_ = {};
  windows_.clear(); // the pace of a new cell
}

void RunClock::Add(std::int64_t done, double seconds) {
  if (weights_.empty()) {
    *this = RunClock(); // no cells given: one throughout
  }
  done = std::max(done_, done);
  seconds = std::max(seconds_, seconds);
  // The seconds since the last poll go to the cells its runs finished in, by
  // their runs and weights; with none finished, to the running cell.
  const std::size_t to = CellOf(done);
  const auto runsIn = [&](std::size_t cell) {
    const std::int64_t start = runsPerCell_ > 0 ? static_cast<std::int64_t>(cell) * runsPerCell_ : 0;
    const std::int64_t end = runsPerCell_ > 0 && cell + 1 < weights_.size() ? start + runsPerCell_ : done;
    return static_cast<double>(std::max<std::int64_t>(0, std::min(end, done) - std::max(start, done_)));
  };
  double weighed = 0.0;
  for (std::size_t cell = running_; cell <= to; ++cell) {
    weighed += runsIn(cell) * weights_[cell];
  }
  for (;;) {
    const double runs = runsIn(running_);
    const double share = weighed > 0 ? runs * weights_[running_] / weighed : (running_ == to ? 1.0 : 0.0);
    const Measured part{runs, runs * weights_[running_], share * (seconds - seconds_)};
    for (Measured* m : {&runningCell_, &byKind_[kinds_[running_]]}) {
      m->Runs += part.Runs;
      m->Weighed += part.Weighed;
      m->Seconds += part.Seconds;
    }
    if (running_ >= to) {
      break;
    }
    Finish();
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

double RunClock::CostPerWeight(std::size_t kind) const {
  Measured all;
  for (const auto& m : byKind_) {
    all.Weighed += m.Weighed;
    all.Seconds += m.Seconds;
  }
  const Measured& mine = byKind_[kind];
  return mine.Weighed > 0 ? mine.Seconds / mine.Weighed : all.Weighed > 0 ? all.Seconds / all.Weighed : 0.0;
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
  const std::int64_t runningEnd = runsPerCell_ > 0 && running_ + 1 < weights_.size()
                                      ? static_cast<std::int64_t>(running_ + 1) * runsPerCell_
                                      : total;
  const double here = static_cast<double>(std::max<std::int64_t>(runningEnd - done_, 0)) / rate;
  // The cells to come: each strays from its kind's cost as the finished
  // cells strayed, independently.
  const double cellsToCome = static_cast<double>(weights_.size() - running_ - 1);
  if (cellsToCome > 0 && finished_ < MinCells) {
    return -1;
  }
  const double stray = finished_ > 1 ? std::sqrt(strays_ / static_cast<double>(finished_ - 1)) : 0.0;
  const double comeError = cellsToCome > 0 ? stray * (rest - here) / std::sqrt(cellsToCome) : 0.0;
  return std::hypot(here * relative, comeError);
}

TimeEstimate RunClock::Estimate(std::int64_t total) const {
  TimeEstimate estimate;
  estimate.Elapsed = seconds_;
  if (seconds_ <= 0 || weights_.empty()) {
    return estimate;
  }
  estimate.Rate = static_cast<double>(done_) / seconds_;
  if (seconds_ < WarmUp || done_ == 0) {
    return estimate;
  }
  // The running cell at its own pace once it has a window of runs, the
  // cells to come at their kind's cost.
  const std::int64_t runningEnd = runsPerCell_ > 0 && running_ + 1 < weights_.size()
                                      ? static_cast<std::int64_t>(running_ + 1) * runsPerCell_
                                      : total;
  const double left = static_cast<double>(std::max<std::int64_t>(runningEnd - done_, 0));
  const bool own = !windows_.empty() && runningCell_.Runs > 0;
  double rest =
      left * (own ? runningCell_.Seconds / runningCell_.Runs : CostPerWeight(kinds_[running_]) * weights_[running_]);
  const double runsToCome = static_cast<double>(runsPerCell_);
  for (std::size_t kind = 0; kind < weightToCome_.size(); ++kind) {
    rest += runsToCome * std::max(weightToCome_[kind], 0.0) * CostPerWeight(kind);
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
