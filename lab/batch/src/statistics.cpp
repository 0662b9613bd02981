#include "statistics.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>

#include "heap_bytes.h"

namespace quorvan::lab {

namespace {

// A point (U, V) of a straight-line fit with its weight, the inverse variance of V.
struct WeightedPoint {
  double U = 0.0;
  double V = 0.0;
  double Weight = 0.0;
};

// V = Intercept + Slope * U by weighted least squares, with the covariance
// of the two parameters when the weights are the inverse variances of V.
struct LineFit {
  bool Valid = false; // two points or more, with different U
  double Intercept = 0.0;
  double Slope = 0.0;
  double InterceptVariance = 0.0;
  double SlopeVariance = 0.0;
  double Covariance = 0.0;
  double ChiSquare = 0.0; // the weighted squares of the residuals
};

LineFit FitLine(const std::vector<WeightedPoint>& points) noexcept {
  LineFit fit;
  double weight = 0, meanU = 0, meanV = 0;
  for (const auto& p : points) {
    weight += p.Weight;
    meanU += p.Weight * p.U;
    meanV += p.Weight * p.V;
  }
  if (points.size() < 2 || !(weight > 0)) {
    return fit;
  }
  meanU /= weight;
  meanV /= weight;
  // Sums about the weighted means, so that a large U costs no precision.
  double suu = 0, suv = 0, spread = 0;
  for (const auto& p : points) {
    const double du = p.U - meanU;
    suu += p.Weight * du * du;
    suv += p.Weight * du * (p.V - meanV);
    spread = std::max(spread, std::abs(du));
  }
  if (!(suu > 0) || spread <= 1e-9 * (1 + std::abs(meanU))) {
    return fit;
  }
  fit.Valid = true;
  fit.Slope = suv / suu;
  fit.Intercept = meanV - fit.Slope * meanU;
  fit.SlopeVariance = 1 / suu;
  fit.InterceptVariance = 1 / weight + meanU * meanU / suu;
  fit.Covariance = -meanU / suu;
  for (const auto& p : points) {
    const double r = p.V - fit.Intercept - fit.Slope * p.U;
    fit.ChiSquare += p.Weight * r * r;
  }
  return fit;
}

// The cells at these L, the range they span and the error scale of a chi-square.
FitQuality QualityOf(const std::vector<double>& Ls, double chiSquare) {
  FitQuality q;
  q.Points = static_cast<std::int64_t>(Ls.size());
  q.LowL = *std::min_element(Ls.begin(), Ls.end());
  q.HighL = *std::max_element(Ls.begin(), Ls.end());
  q.Dof = q.Points - 2;
  // Two points are fitted exactly: what is left is rounding.
  q.ChiSquare = q.Dof > 0 ? chiSquare : 0.0;
  // Cells that scatter more than their errors allow widen the errors by the
  // square root of chi-square per degree of freedom; never narrow them.
  q.ErrorScale = q.Dof > 0 ? std::max(1.0, std::sqrt(chiSquare / static_cast<double>(q.Dof))) : 1.0;
  return q;
}

// The log-likelihood of the binomial counts under ln P = intercept + slope * L;
// minus infinity where P reaches 1 in a cell.
double LogLikelihood(const std::vector<CountPoint>& cells, double intercept, double slope) noexcept {
  double sum = 0;
  for (const auto& c : cells) {
    const double eta = intercept + slope * c.L;
    if (!(eta < 0)) {
      return -std::numeric_limits<double>::infinity();
    }
    sum += static_cast<double>(c.Successes) * eta +
           static_cast<double>(c.Trials - c.Successes) * std::log1p(-std::exp(eta));
  }
  return sum;
}

// The maximum of the log-likelihood by Newton's method, each step the
// weighted least squares of the working response with the observed
// information as weights, halved until the likelihood grows. The
// log-likelihood is concave, so the maximum found is the only one. Every
// cell has fewer successes than trials, so every weight is positive.
std::optional<std::pair<double, double>> MaximumLikelihoodLine(const std::vector<CountPoint>& cells) {
  double successes = 0, trials = 0;
  for (const auto& c : cells) {
    successes += static_cast<double>(c.Successes);
    trials += static_cast<double>(c.Trials);
  }
  // The flat line at the pooled share, which lies below 1 everywhere.
  double intercept = std::log(successes / trials), slope = 0;
  double likelihood = LogLikelihood(cells, intercept, slope);
  std::vector<WeightedPoint> working(cells.size());
  for (int iteration = 0; iteration < 200; ++iteration) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const auto& c = cells[i];
      const double eta = intercept + slope * c.L;
      const double p = std::exp(eta);
      const double n = static_cast<double>(c.Trials), s = static_cast<double>(c.Successes);
      const double gradient = (s - n * p) / (1 - p);
      const double information = (n - s) * p / ((1 - p) * (1 - p));
      working[i] = {c.L, eta + gradient / information, information};
    }
    const LineFit step = FitLine(working);
    if (!step.Valid) {
      return std::nullopt;
    }
    double dIntercept = step.Intercept - intercept, dSlope = step.Slope - slope;
    double next = LogLikelihood(cells, intercept + dIntercept, slope + dSlope);
    for (int halving = 0; halving < 60 && !(next >= likelihood); ++halving) {
      dIntercept /= 2;
      dSlope /= 2;
      next = LogLikelihood(cells, intercept + dIntercept, slope + dSlope);
    }
    if (!(next >= likelihood)) {
      return std::nullopt;
    }
    intercept += dIntercept;
    slope += dSlope;
    const bool settled = std::abs(dIntercept) + std::abs(dSlope) <= 1e-10 * (1 + std::abs(intercept) + std::abs(slope));
    likelihood = next;
    if (settled) {
      return std::pair(intercept, slope);
    }
  }
  return std::nullopt;
}

} // namespace

Interval WilsonInterval(std::int64_t successes, std::int64_t trials) noexcept {
  if (trials <= 0) {
    return {};
  }
  const double n = static_cast<double>(trials);
  const double p = static_cast<double>(successes) / n;
  const double z2 = Z95 * Z95;
  const double centre = (p + z2 / (2 * n)) / (1 + z2 / n);
  const double half = Z95 / (1 + z2 / n) * std::sqrt(p * (1 - p) / n + z2 / (4 * n * n));
  // In exact arithmetic the bounds of no successes and of all are 0 and 1 and
  // every interval holds its estimate; rounding may miss either by an ulp.
  const double low = successes == 0 ? 0.0 : std::clamp(centre - half, 0.0, p);
  const double high = successes == trials ? 1.0 : std::clamp(centre + half, p, 1.0);
  return {low, high};
}

BatchSummary Summarise(const std::vector<RunRecord>& records, const MachineShape& shape) {
  const auto successes = std::count_if(records.begin(), records.end(), [](const auto& r) { return r.Succeeded; });
  RunTally tally = MakeTally(shape, successes, std::numeric_limits<std::int64_t>::max());
  for (const auto& r : records) {
    Tally(tally, r);
  }
  return SummaryOf(tally);
}

RunTally MakeTally(const MachineShape& shape, std::int64_t runs, std::int64_t mostSteps) {
  RunTally tally;
  tally.Shape = shape;
  if (mostSteps < runs) {
    tally.ByCount.assign(static_cast<std::size_t>(std::max<std::int64_t>(mostSteps, 1)), 0);
  } else {
    tally.Steps.reserve(static_cast<std::size_t>(std::max<std::int64_t>(runs, 0)));
  }
  return tally;
}

std::uint64_t TallyBytes(std::int64_t runs, std::int64_t mostSteps) noexcept {
  const auto entries = static_cast<std::uint64_t>(std::max<std::int64_t>(std::min(runs, mostSteps), 0));
  return HeapBytes(BytesTimes(entries, sizeof(std::int64_t)));
}

void Tally(RunTally& tally, const RunRecord& record) {
  ++tally.Runs;
  if (record.Succeeded) {
    ++tally.Successes;
    if (tally.ByCount.empty()) {
      tally.Steps.push_back(record.IterationCount);
    } else {
      ++tally.ByCount[static_cast<std::size_t>(record.IterationCount - 1)];
    }
  }
  tally.AttackSuccesses += record.AttackSucceeded ? 1 : 0;
  tally.Agreeing += static_cast<double>(record.AgreeingSteps);
  tally.DataKb += static_cast<double>(DataKbOf(tally.Shape, record.IterationCount));
}

namespace {

// Calls visit with the steps of every successful run tallied, from the fewest
// up, as sorted Steps give them.
template <class Visit> void Ascending(const RunTally& tally, Visit visit) {
  if (tally.ByCount.empty()) {
    for (const auto v : tally.Steps) {
      visit(v);
    }
    return;
  }
  for (std::size_t i = 0; i < tally.ByCount.size(); ++i) {
    for (std::int64_t c = 0; c < tally.ByCount[i]; ++c) {
      visit(static_cast<std::int64_t>(i) + 1);
    }
  }
}

// The steps of rank `rank` among the successful runs, 0 for the fewest.
std::int64_t StepsAt(const RunTally& tally, std::int64_t rank) {
  if (tally.ByCount.empty()) {
    return tally.Steps[static_cast<std::size_t>(rank)];
  }
  std::size_t i = 0;
  for (std::int64_t below = tally.ByCount[0]; below <= rank; below += tally.ByCount[++i]) {
  }
  return static_cast<std::int64_t>(i) + 1;
}

} // namespace

BatchSummary SummaryOf(RunTally& tally) {
  BatchSummary s;
  s.Runs = tally.Runs;
  s.Successes = tally.Successes;
  s.AttackSuccesses = tally.AttackSuccesses;
  if (s.Runs > 0) {
    const auto runs = static_cast<double>(s.Runs);
    s.SuccessRate = static_cast<double>(s.Successes) / runs;
    s.AttackSuccessRate = static_cast<double>(s.AttackSuccesses) / runs;
    s.AgreeingMean = tally.Agreeing / runs;
    s.DataKbMean = tally.DataKb / runs;
  }
  s.SuccessInterval = WilsonInterval(s.Successes, s.Runs);
  s.AttackInterval = WilsonInterval(s.AttackSuccesses, s.Runs);
  const std::int64_t n = s.Successes;
  if (n == 0) {
    return s;
  }

  std::sort(tally.Steps.begin(), tally.Steps.end());
  double sum = 0.0;
  Ascending(tally, [&sum](std::int64_t v) { sum += static_cast<double>(v); });
  s.StepsMean = sum / static_cast<double>(n);
  double squares = 0.0;
  Ascending(tally, [&squares, mean = s.StepsMean](std::int64_t v) {
    const double d = static_cast<double>(v) - mean;
    squares += d * d;
  });
  s.StepsSd = n > 1 ? std::sqrt(squares / static_cast<double>(n - 1)) : 0.0;
  s.StepsMedian =
      n % 2 == 1 ? static_cast<double>(StepsAt(tally, n / 2))
                 : (static_cast<double>(StepsAt(tally, n / 2 - 1)) + static_cast<double>(StepsAt(tally, n / 2))) / 2;
  s.StepsP90 = StepsAt(tally, (9 * n + 9) / 10 - 1);
  s.StepsMax = StepsAt(tally, n - 1);
  return s;
}

std::string EstimateText(const Estimate& estimate) {
  int decimals = 3;
  if (estimate.Error > 0 && std::isfinite(estimate.Error)) {
    decimals = std::clamp(1 - static_cast<int>(std::floor(std::log10(estimate.Error))), 0, 9);
  }
  const auto fixed = [decimals](double value) {
    char buffer[400];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return ec == std::errc{} ? std::string(buffer, end) : std::string("nan");
  };
  return fixed(estimate.Value) + " +- " + fixed(estimate.Error);
}

bool InFitRange(double L, const FitOptions& options) noexcept { return L >= options.LowL && L <= options.HighL; }

bool InPowerLawFit(const MeanPoint& point, const FitOptions& options) noexcept {
  return InFitRange(point.L, options) && point.L > 0 && point.Mean > 0 && point.Error > 0;
}

namespace {

// " in L = a..b" for a range the options narrow, to end the reason a fit is missing; else nothing.
std::string RangeText(const FitOptions& options) {
  const FitOptions all;
  if (options.LowL == all.LowL && options.HighL == all.HighL) {
    return {};
  }
  return " in L = " + std::to_string(options.LowL) + ".." + std::to_string(options.HighL);
}

} // namespace

PowerLawFit FitPowerLaw(const std::vector<MeanPoint>& points, const FitOptions& options) {
  std::vector<WeightedPoint> line;
  std::vector<double> Ls;
  for (const auto& p : points) {
    if (InPowerLawFit(p, options)) {
      const double relative = p.Error / p.Mean;
      line.push_back({std::log(p.L), std::log(p.Mean), 1 / (relative * relative)});
      Ls.push_back(p.L);
    }
  }
  PowerLawFit fit;
  fit.Quality.Points = static_cast<std::int64_t>(line.size());
  const LineFit f = FitLine(line);
  if (!f.Valid) {
    fit.Missing = "fewer than two values of L" + RangeText(options) + " with two or more successful runs";
    return fit;
  }
  fit.Valid = true;
  fit.Quality = QualityOf(Ls, f.ChiSquare);
  const double scale = fit.Quality.ErrorScale;
  fit.A = {std::exp(f.Intercept), std::exp(f.Intercept) * scale * std::sqrt(f.InterceptVariance)};
  fit.B = {f.Slope, scale * std::sqrt(f.SlopeVariance)};
  return fit;
}

bool InExponentialFit(const CountPoint& point, const FitOptions& options) noexcept {
  return InFitRange(point.L, options) && point.Trials > 0 && point.Successes >= 0 && point.Successes < point.Trials &&
         static_cast<double>(point.Successes) <= options.Plateau * static_cast<double>(point.Trials);
}

ExponentialFit FitExponentialFall(const std::vector<CountPoint>& points, const FitOptions& options) {
  std::vector<CountPoint> cells;
  std::vector<WeightedPoint> broken;
  for (const auto& p : points) {
    if (InExponentialFit(p, options)) {
      cells.push_back(p);
      if (p.Successes > 0) {
        broken.push_back({p.L, 0.0, 1.0});
      }
    }
  }
  ExponentialFit fit;
  fit.Quality.Points = static_cast<std::int64_t>(cells.size());
  // With fewer than two values of L that have broken runs, the likelihood
  // grows without bound as the line tips over.
  if (!FitLine(broken).Valid) {
    char share[32];
    std::snprintf(share, sizeof share, "%g%%", 100 * options.Plateau);
    fit.Missing = "fewer than two values of L" + RangeText(options) +
                  (options.Plateau == PlateauShare
                       ? std::string(" with broken runs in at most half of their runs")
                       : " with broken runs in at most " + std::string(share) + " of their runs and not all");
    return fit;
  }
  const auto line = MaximumLikelihoodLine(cells);
  if (!line) {
    fit.Missing = "the likelihood did not converge";
    return fit;
  }
  const auto& [intercept, slope] = *line;
  // The Fisher information of the line at the estimate: the weighted least
  // squares of ln P with weights n P / (1 - P), the inverse variance of ln P.
  std::vector<WeightedPoint> informed;
  std::vector<double> Ls;
  double chiSquare = 0;
  for (const auto& c : cells) {
    Ls.push_back(c.L);
    const double p = std::exp(intercept + slope * c.L);
    const double n = static_cast<double>(c.Trials);
    informed.push_back({c.L, intercept + slope * c.L, n * p / (1 - p)});
    const double d = static_cast<double>(c.Successes) - n * p;
    chiSquare += d * d / (n * p * (1 - p));
  }
  const LineFit f = FitLine(informed);
  if (slope >= 0) {
    fit.Missing = "the attack's success does not fall with L";
    return fit;
  }
  fit.Valid = true;
  fit.Quality = QualityOf(Ls, chiSquare);
  const double scale = fit.Quality.ErrorScale;
  fit.Y = {-slope, scale * std::sqrt(f.SlopeVariance)};
  // L0 = -intercept / slope; its variance by the delta method.
  const double dIntercept = -1 / slope;
  const double dSlope = intercept / (slope * slope);
  const double variance = dIntercept * dIntercept * f.InterceptVariance + dSlope * dSlope * f.SlopeVariance +
                          2 * dIntercept * dSlope * f.Covariance;
  fit.L0 = {-intercept / slope, scale * std::sqrt(std::max(0.0, variance))};
  return fit;
}

FitOptions FitOptionsOf(const FitOptions& options, const AttackType* attack) {
  FitOptions own = options;
  own.ByAttack.clear();
  for (const auto& given : options.ByAttack) {
    if (given.Attack == attack) {
      own.LowL = given.HighL > 0 ? given.LowL : own.LowL;
      own.HighL = given.HighL > 0 ? given.HighL : own.HighL;
      own.Plateau = given.Plateau > 0 ? given.Plateau : own.Plateau;
    }
  }
  return own;
}

bool InSeries(const ShapeRow& row, const SeriesFit& series) noexcept {
  return row.Shape.K == series.K && row.Shape.N == series.N && SameSeries(row.Batch, series.Batch);
}

std::uint64_t FitBytes(std::int64_t points, bool attack) noexcept {
  const auto count = static_cast<std::uint64_t>(std::max<std::int64_t>(points, 0));
  return BytesPlus(HeapBytes(BytesTimes(count, sizeof(ShapeRow))),
                   BytesTimes(attack ? 5 : 3, GrownBytes(count, sizeof(MeanPoint))));
}

std::vector<MeanPoint> StepsPoints(const std::vector<ShapeRow>& rows, const SeriesFit& series) {
  std::vector<MeanPoint> points;
  for (const auto& row : rows) {
    if (row.Complete && InSeries(row, series) && row.Summary.Successes > 0) {
      const auto& s = row.Summary;
      points.push_back(
          {static_cast<double>(row.Shape.L), s.StepsMean, s.StepsSd / std::sqrt(static_cast<double>(s.Successes))});
    }
  }
  return points;
}

std::vector<CountPoint> BrokenPoints(const std::vector<ShapeRow>& rows, const SeriesFit& series) {
  std::vector<CountPoint> points;
  for (const auto& row : rows) {
    if (row.Complete && InSeries(row, series)) {
      points.push_back({static_cast<double>(row.Shape.L), row.Summary.AttackSuccesses, row.Summary.Runs});
    }
  }
  return points;
}

std::vector<SeriesFit> FitOverL(const std::vector<ShapeRow>& rows, const FitOptions& options) {
  std::vector<SeriesFit> fits;
  for (const auto& row : rows) {
    const bool known = std::any_of(fits.begin(), fits.end(), [&row](const SeriesFit& f) { return InSeries(row, f); });
    if (!known) {
      fits.push_back({row.Shape.K, row.Shape.N, row.Batch, {}, {}});
    }
  }
  for (auto& fit : fits) {
    // A and B's steps do not depend on the attack that listens: only the
    // attack's fall takes the options given for it.
    FitOptions shared = options;
    shared.ByAttack.clear();
    fit.Steps = FitPowerLaw(StepsPoints(rows, fit), shared);
    fit.Broken = FitExponentialFall(BrokenPoints(rows, fit), FitOptionsOf(options, fit.Batch.Attack));
    // A stop leaves a series' last row partial, which no fit takes.
    const auto partial = std::find_if(rows.begin(), rows.end(),
                                      [&fit](const ShapeRow& row) { return !row.Complete && InSeries(row, fit); });
    if (partial != rows.end()) {
      const std::string stopped = "; the request stopped during L = " + std::to_string(partial->Shape.L);
      for (std::string* missing : {&fit.Steps.Missing, &fit.Broken.Missing}) {
        *missing += missing->empty() ? "" : stopped;
      }
    }
  }
  return fits;
}

} // namespace quorvan::lab
