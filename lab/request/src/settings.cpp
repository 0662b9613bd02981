#include "settings.h"

#include <functional>

#include <algorithm>
#include <limits>

#include "random_source.h"
#include "sync_run.h"

namespace quorvan::lab {

namespace {

inline constexpr std::int64_t Limit32 = std::int64_t{1} << 31;
inline constexpr std::int64_t Most64 = std::numeric_limits<std::int64_t>::max();

// Multiplies numbers of at least 1, saturating at 2^63 - 1.
constexpr std::int64_t Times(std::int64_t a, std::int64_t b) noexcept { return a > Most64 / b ? Most64 : a * b; }

std::int32_t Largest(const std::vector<std::int32_t>& values) noexcept {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

} // namespace

std::string ShapeText(const MachineShape& shape) {
  return "K=" + std::to_string(shape.K) + " N=" + std::to_string(shape.N) + " L=" + std::to_string(shape.L);
}

std::uint64_t RunSeed(std::uint64_t seed, std::int64_t run, std::uint64_t stream) noexcept {
  return SplitMix64(SplitMix64(SplitMix64(seed) ^ static_cast<std::uint64_t>(run)) ^ stream);
}

std::int64_t StepLimit(const MachineShape& shape, std::int64_t maxSteps) noexcept {
  return maxSteps > 0 ? maxSteps : StepLimitOf(std::max(shape.K, 1), std::max(shape.N, 1), std::max(shape.L, 1));
}

PlotSize PlotSizeOf(const PlotOptions& options, int charts) noexcept {
  return {options.WidthMm, options.HeightMm > 0 ? options.HeightMm : ChartHeightMm * std::max(charts, 1)};
}

int PlotCharts(const LabSettings& settings) noexcept { return RangesOverL(settings) && HasAttack(settings) ? 2 : 1; }

double PlotPixels(const LabSettings& settings) noexcept {
  const PlotSize size = PlotSizeOf(settings.Plot, PlotCharts(settings));
  const double legends =
      settings.Plot.HeightMm > 0
          ? 0.0
          : LegendLineMm * PlotCharts(settings) *
                static_cast<double>(std::min<std::int64_t>(ShapeCount(settings), MostPlotSeries + 3));
  const double perMm = settings.Plot.Dpi / 25.4;
  return size.WidthMm * perMm * (size.HeightMm + legends) * perMm;
}

PlotFormat PlotFormatOf(std::string_view path) noexcept {
  const auto endsWith = [path](std::string_view suffix) {
    if (path.size() < suffix.size()) {
      return false;
    }
    const auto tail = path.substr(path.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
      return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
  };
  return endsWith(".png")   ? PlotFormat::Png
         : endsWith(".svg") ? PlotFormat::Svg
         : endsWith(".pdf") ? PlotFormat::Pdf
                            : PlotFormat::Unknown;
}

std::int64_t DataKbOf(const MachineShape& shape, std::int64_t steps) noexcept {
  const std::int64_t kn = std::int64_t{shape.K} * shape.N;
  return (kn + 4) * steps / 1024;
}

std::string ShapeProblem(const MachineShape& shape, std::int64_t maxSteps) {
  if (shape.K < 1 || shape.N < 1 || shape.L < 1) {
    return "shape " + ShapeText(shape) + " needs K, N and L of at least 1";
  }
  const std::int64_t kn = Times(shape.K, shape.N);
  if (Times(Times(kn, shape.L), 2) >= Limit32) {
    return "shape " + ShapeText(shape) +
           " does not fit the engine's 32-bit integers: the largest distance 2*L*K*N must stay below 2^31";
  }
  const std::int64_t limit = StepLimit(shape, maxSteps);
  if (limit > Most64 / (kn + 4)) {
    // Only L^4*K*N saturates; a --max-steps is given as it is.
    const std::string steps = maxSteps <= 0 && limit == Most64 ? "2^63 or more" : std::to_string(limit);
    return "shape " + ShapeText(shape) + (maxSteps > 0 ? " with --max-steps " : " with its step limit L^4*K*N = ") +
           steps + " is too large: the data figure (K*N+4)*steps must stay below 2^63; give a --max-steps of at most " +
           std::to_string(Most64 / (kn + 4));
  }
  return {};
}

bool ShapeFits(const MachineShape& shape, std::int64_t maxSteps) { return ShapeProblem(shape, maxSteps).empty(); }

namespace {

// A swept list, or the batch's one value when the request sweeps nothing there.
template <class T> std::vector<T> Sweep(const std::vector<T>& list, const T& single) {
  return list.empty() ? std::vector<T>{single} : list;
}

QueryChoice BatchQueries(const BatchSettings& batch) { return {batch.Queries, batch.QueryFrom, batch.QueryField, {}}; }

} // namespace

bool SameSeries(const BatchSettings& a, const BatchSettings& b) noexcept {
  BatchSettings x = a;
  x.Seed = b.Seed;
  x.First = b.First;
  x.Runs = b.Runs;
  x.Threads = b.Threads;
  x.Processes = b.Processes;
  x.Cpus = b.Cpus;
  if (a.QueryFrom != QueryPick::Fixed && a.QueryFrom == b.QueryFrom) {
    x.QueryField = b.QueryField;
  }
  return x == b;
}

void CollapseSingleChoices(LabSettings& settings) {
  BatchSettings& batch = settings.Batch;
  const auto single = [](auto& list, auto& value) {
    if (list.size() == 1) {
      value = list.front();
      list.clear();
    }
  };
  single(settings.Rules, batch.Rule);
  if (settings.Attacks.size() == 1 && !settings.AttackersOf.empty() && settings.AttackersOf.front() > 0) {
    settings.AttackerCounts = {settings.AttackersOf.front()};
  }
  if (settings.Attacks.size() <= 1) {
    settings.AttackersOf.clear();
  }
  single(settings.Attacks, batch.Attack);
  single(settings.AttackerCounts, batch.Attackers);
  single(settings.StepLimits, batch.MaxSteps);
  // An H per L or per shape needs its list entry.
  if (settings.Queries.size() == 1 && settings.Queries.front().Pick == QueryPick::Fixed) {
    batch.Queries = settings.Queries.front().On;
    batch.QueryField = settings.Queries.front().Field;
    settings.Queries.clear();
  } else if (settings.Queries.size() == 1) {
    batch.Queries = true;
    batch.QueryFrom = settings.Queries.front().Pick;
  }
}

std::vector<BatchSettings> BatchChoices(const LabSettings& settings, std::int32_t L) {
  const BatchSettings& base = settings.Batch;
  std::vector<BatchSettings> batches;
  for (const auto rule : Sweep(settings.Rules, base.Rule)) {
    const auto attacks = Sweep(settings.Attacks, base.Attack);
    for (std::size_t a = 0; a < attacks.size(); ++a) {
      const auto* attack = attacks[a];
      for (const auto attackers : AttackerChoices(settings, a)) {
        for (const auto& queries : Sweep(settings.Queries, BatchQueries(base))) {
          for (const auto steps : Sweep(settings.StepLimits, base.MaxSteps)) {
            BatchSettings batch = base;
            batch.Rule = rule;
            batch.Attack = attack;
            batch.Attackers = attackers;
            batch.Queries = queries.On;
            batch.QueryFrom = queries.Pick;
            batch.QueryField = queries.Field;
            if (queries.Pick == QueryPick::PerL) {
              const auto pair =
                  std::find_if(queries.PerL.begin(), queries.PerL.end(), [L](const auto& p) { return p.first == L; });
              batch.QueryField = pair == queries.PerL.end() ? 0.0 : pair->second;
            } else if (queries.Pick == QueryPick::Auto) {
              batch.QueryField = 0.0;
            }
            batch.MaxSteps = steps;
            batches.push_back(batch);
          }
        }
      }
    }
  }
  return batches;
}

std::vector<std::int32_t> AttackerChoices(const LabSettings& settings, std::size_t i) {
  const auto* attack = settings.Attacks.empty() ? settings.Batch.Attack : settings.Attacks[i];
  // Without an attack the number of attackers means nothing: one batch.
  if (attack == nullptr) {
    return {settings.Batch.Attackers};
  }
  if (i < settings.AttackersOf.size() && settings.AttackersOf[i] > 0) {
    return {settings.AttackersOf[i]};
  }
  return Sweep(settings.AttackerCounts, settings.Batch.Attackers);
}

std::int64_t ShapeCount(const LabSettings& settings) noexcept {
  // The batches of one shape: attackers count only with an attack.
  std::int64_t attacks = 0;
  for (std::size_t i = 0; i < std::max<std::size_t>(settings.Attacks.size(), 1); ++i) {
    const auto* attack = settings.Attacks.empty() ? settings.Batch.Attack : settings.Attacks[i];
    const bool own = i < settings.AttackersOf.size() && settings.AttackersOf[i] > 0;
    attacks += attack == nullptr || own ? 1 : std::max<std::int64_t>(std::ssize(settings.AttackerCounts), 1);
  }
  const auto size = [](const auto& list) { return static_cast<std::int64_t>(std::max<std::size_t>(list.size(), 1)); };
  std::int64_t count = attacks;
  for (const std::int64_t factor : {size(settings.Ks), size(settings.Ns), size(settings.Ls), size(settings.Rules),
                                    size(settings.Queries), size(settings.StepLimits)}) {
    count = Times(count, factor);
  }
  return settings.Ks.empty() || settings.Ns.empty() || settings.Ls.empty() ? 0 : count;
}

void ForEachCell(const LabSettings& settings, const std::function<void(const GridCell&)>& visit) {
  // The choices of a cell do not depend on L but for an H given per L: the
  // choices of each L are made once, or once for all L without such an H.
  const bool perL = settings.Batch.QueryFrom == QueryPick::PerL ||
                    std::any_of(settings.Queries.begin(), settings.Queries.end(),
                                [](const QueryChoice& q) { return q.Pick == QueryPick::PerL; });
  std::vector<std::vector<BatchSettings>> byL;
  for (std::size_t l = 0; l < (perL ? settings.Ls.size() : std::min<std::size_t>(settings.Ls.size(), 1)); ++l) {
    byL.push_back(BatchChoices(settings, settings.Ls[l]));
  }
  for (const auto K : settings.Ks) {
    for (const auto N : settings.Ns) {
      for (std::size_t choice = 0; !byL.empty() && choice < byL.front().size(); ++choice) {
        for (std::size_t l = 0; l < settings.Ls.size(); ++l) {
          visit({{K, N, settings.Ls[l]}, byL[perL ? l : 0][choice]});
        }
      }
    }
  }
}

std::vector<GridCell> CellGrid(const LabSettings& settings) {
  std::vector<GridCell> grid;
  grid.reserve(static_cast<std::size_t>(ShapeCount(settings)));
  ForEachCell(settings, [&grid](const GridCell& cell) { grid.push_back(cell); });
  return grid;
}

bool HasAttack(const LabSettings& settings) noexcept {
  return settings.Attacks.empty() ? settings.Batch.Attack != nullptr
                                  : std::any_of(settings.Attacks.begin(), settings.Attacks.end(),
                                                [](const AttackType* attack) { return attack != nullptr; });
}

bool RangesOverL(const LabSettings& settings) noexcept { return settings.Ls.size() > 1; }

GridBounds BoundsOf(const LabSettings& settings) noexcept {
  // Every shape of the grid fits, the one of the largest K, N and L too, and
  // the step limit and the data figure grow with each of them.
  GridBounds bounds{Largest(settings.Ks), Largest(settings.Ns), Largest(settings.Ls)};
  const MachineShape largest{bounds.K, bounds.N, bounds.L};
  const auto limits =
      settings.StepLimits.empty() ? std::vector<std::int64_t>{settings.Batch.MaxSteps} : settings.StepLimits;
  for (const auto maxSteps : limits) {
    if (ShapeFits(largest, maxSteps)) {
      bounds.Steps = std::max(bounds.Steps, StepLimit(largest, maxSteps));
      bounds.DataKb = std::max(bounds.DataKb, DataKbOf(largest, bounds.Steps));
    }
  }
  return bounds;
}

std::string_view ProgramVersion() noexcept { return QUORVAN_VERSION; }

std::string_view RuleName(tLearningRule rule) noexcept { return NameOf(RuleNames, rule); }

} // namespace quorvan::lab
