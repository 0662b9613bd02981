/*
 * Expands a request of swept lists into the batches and grid cells to run, and derives the step
 * limits, seeds, plot sizes and bounds that go with them. A table of axes carries the sweeps: each
 * entry can count a request's choices, write choice i into a batch, fold a list of one value into
 * the batch, and join two requests. An empty list means that the batch's own value holds, and
 * counting, expanding, collapsing and joining must agree on that. BatchChoices multiplies the axes
 * for one L, ForEachCell lays the result over K, N and L, and ShapeCount gives the number of cells
 * without building them.
 */
#include "settings.h"

#include <functional>

#include <algorithm>
#include <limits>

#include "random_source.h"
#include "sync_run.h"

namespace quorvan::lab {

namespace {

// The first value a signed 32-bit integer cannot hold, so figures are compared with >= against it.
inline constexpr std::int64_t Limit32 = std::int64_t{1} << 31;
inline constexpr std::int64_t Most64 = std::numeric_limits<std::int64_t>::max();

// Multiplies numbers of at least 1, saturating at 2^63 - 1.
constexpr std::int64_t Times(std::int64_t a, std::int64_t b) noexcept { return a > Most64 / b ? Most64 : a * b; }

// An empty list gives 0, as max_element would return end(), which must not be dereferenced.
std::int32_t Largest(const std::vector<std::int32_t>& values) noexcept {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

} // namespace

std::string ShapeText(const MachineShape& shape) {
  return "K=" + std::to_string(shape.K) + " N=" + std::to_string(shape.N) + " L=" + std::to_string(shape.L);
}

// The bits are mixed after each input, so run and stream cannot trade places: with a plain seed ^
// run ^ stream, run 1 of stream 2 and run 2 of stream 1 would share a seed. The thread or the
// order in which a run is made has no part in it.
std::uint64_t RunSeed(std::uint64_t seed, std::int64_t run, std::uint64_t stream) noexcept {
  return SplitMix64(SplitMix64(SplitMix64(seed) ^ static_cast<std::uint64_t>(run)) ^ stream);
}

// A positive maxSteps wins; 0 or less asks for the limit derived from the shape, with sides below
// 1 raised to 1 first.
std::int64_t StepLimit(const MachineShape& shape, std::int64_t maxSteps) noexcept {
  return maxSteps > 0 ? maxSteps : StepLimitOf(std::max(shape.K, 1), std::max(shape.N, 1), std::max(shape.L, 1));
}

// A height of 0 or less means automatic: one ChartHeightMm per chart, and room for one chart even
// when charts is 0.
PlotSize PlotSizeOf(const PlotOptions& options, int charts) noexcept {
  return {options.WidthMm, options.HeightMm > 0 ? options.HeightMm : ChartHeightMm * std::max(charts, 1)};
}

// The second chart needs both more than one L and at least one real attack.
int PlotCharts(const LabSettings& settings) noexcept { return RangesOverL(settings) && HasAttack(settings) ? 2 : 1; }

double PlotPixels(const LabSettings& settings) noexcept {
  const PlotSize size = PlotSizeOf(settings.Plot, PlotCharts(settings));
  // An automatic height gets the legend on top of the charts: a line per cell of the grid in each
  // chart, with the cells capped at MostPlotSeries + 3. A height given by the request is taken as
  // the whole height, so nothing is added.
  const double legends =
      settings.Plot.HeightMm > 0
          ? 0.0
          : LegendLineMm * PlotCharts(settings) *
                static_cast<double>(std::min<std::int64_t>(ShapeCount(settings), MostPlotSeries + 3));
  // An inch is 25.4 mm. The factor is applied once to each side below: at 254 dpi, 100 x 50 mm
  // becomes 1000 x 500, or 500000 pixels.
  const double perMm = settings.Plot.Dpi / 25.4;
  return size.WidthMm * perMm * (size.HeightMm + legends) * perMm;
}

// Only the end of the path decides, so a.svg.png is a PNG. Capitals in the path are lowered but
// the suffixes are not, so a suffix added here must be in lower case.
PlotFormat PlotFormatOf(std::string_view path) noexcept {
  const auto endsWith = [path](std::string_view suffix) {
    // Without this test the subtraction below would wrap round for a short path, and substr would
    // throw inside a noexcept function, which ends the program.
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

// Rounded down: K=3, N=100 and 1000 steps give 304 * 1000 / 1024 = 296. The product is not
// saturated, so the shape and its steps must have passed ShapeProblem before.
std::int64_t DataKbOf(const MachineShape& shape, std::int64_t steps) noexcept {
  // K is widened first so that the product is formed in 64 bits.
  const std::int64_t kn = std::int64_t{shape.K} * shape.N;
  return (kn + 4) * steps / 1024;
}

// Returns an empty text for a shape that fits, which ShapeFits relies on. The order of the checks
// matters: Times divides by its second argument, so sides below 1 must be refused before it is
// used.
std::string ShapeProblem(const MachineShape& shape, std::int64_t maxSteps) {
  if (shape.K < 1 || shape.N < 1 || shape.L < 1) {
    return "shape " + ShapeText(shape) + " needs K, N and L of at least 1";
  }
  const std::int64_t kn = Times(shape.K, shape.N);
  // Saturation keeps a huge product above the limit instead of letting it wrap to a small one. K=1
  // with N and L of 32768 gives exactly 2^31 and is refused.
  if (Times(Times(kn, shape.L), 2) >= Limit32) {
    return "shape " + ShapeText(shape) +
           " does not fit the engine's 32-bit integers: the largest distance 2*L*K*N must stay below 2^31";
  }
  const std::int64_t limit = StepLimit(shape, maxSteps);
  // Dividing tests limit * (kn + 4) without forming a product that could overflow. The check above
  // leaves kn below 2^30, so kn + 4 cannot overflow either.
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

} // namespace

// The seed, the range of runs and the way the work is spread are copied from b, so they cannot
// make a difference. Whatever else == compares separates two series, so a new field that should
// not do so must be copied here too.
bool SameSeries(const BatchSettings& a, const BatchSettings& b) noexcept {
  BatchSettings x = a;
  x.Seed = b.Seed;
  x.First = b.First;
  x.Runs = b.Runs;
  x.Threads = b.Threads;
  x.Processes = b.Processes;
  x.Cpus = b.Cpus;
  // When both batches take H from the same source other than a fixed value, the number in
  // QueryField is a result and not a choice. Two fixed values stay compared.
  if (a.QueryFrom != QueryPick::Fixed && a.QueryFrom == b.QueryFrom) {
    x.QueryField = b.QueryField;
  }
  return x == b;
}

namespace {

// A list of one value put into the batch, where a request that sweeps nothing keeps it.
template <class T, class U> void Single(std::vector<T>& list, U& value) {
  // A longer list is a real sweep, and an empty one already leaves the batch's value in force.
  if (list.size() == 1) {
    value = list.front();
    list.clear();
  }
}

// The attack and its own attackers, or the request's list of them, in one list.
void CollapseAttacks(LabSettings& settings) {
  // Must come before AttackersOf is cleared below, or the attack's own number would be lost. One
  // attack with its own 50 and shared counts of 10 and 100 ends as Batch.Attackers = 50, the same
  // choice AttackerChoices makes.
  if (settings.Attacks.size() == 1 && !settings.AttackersOf.empty() && settings.AttackersOf.front() > 0) {
    settings.AttackerCounts = {settings.AttackersOf.front()};
  }
  if (settings.Attacks.size() <= 1) {
    settings.AttackersOf.clear();
  }
  Single(settings.Attacks, settings.Batch.Attack);
  Single(settings.AttackerCounts, settings.Batch.Attackers);
}

// Each attack with each of its numbers of attackers, one after the other.
std::size_t AttackChoiceCount(const LabSettings& settings) {
  std::size_t count = 0;
  // At least one round, as an empty list still stands for the batch's attack. AttackerChoices
  // returns at least one number, so this axis never has size 0.
  for (std::size_t a = 0; a < std::max<std::size_t>(settings.Attacks.size(), 1); ++a) {
    count += AttackerChoices(settings, a).size();
  }
  return count;
}

// Finds the attack by taking each one's number of choices off i until it falls within one. With 2
// and 3 choices, i = 3 skips the first attack and becomes index 1 of the second. The order must
// stay that of AttackChoiceCount.
void PutAttack(const LabSettings& settings, std::size_t i, std::int32_t, BatchSettings& batch) {
  const auto attacks = Sweep(settings.Attacks, settings.Batch.Attack);
  for (std::size_t a = 0; a < attacks.size(); ++a) {
    const auto counts = AttackerChoices(settings, a);
    if (i < counts.size()) {
      batch.Attack = attacks[a];
      batch.Attackers = counts[i];
      return;
    }
    i -= counts.size();
  }
}

// An H per L or per shape needs its list entry.
void CollapseQueries(LabSettings& settings) {
  BatchSettings& batch = settings.Batch;
  if (settings.Queries.size() == 1 && settings.Queries.front().Pick == QueryPick::Fixed) {
    batch.Queries = settings.Queries.front().On;
    batch.QueryField = settings.Queries.front().Field;
    settings.Queries.clear();
  } else if (settings.Queries.size() == 1) {
    // The list entry stays here, unlike for a fixed H: the pairs of an H per L are held only
    // there, and PutQueries looks them up for each L. The axis so keeps a size of 1.
    batch.Queries = true;
    batch.QueryFrom = settings.Queries.front().Pick;
  }
}

// The queries of choice i for a shape of weight bound L: an H per L is
// that L's, an automatic H is left for the run to find.
void PutQueries(const LabSettings& settings, std::size_t i, std::int32_t L, BatchSettings& batch) {
  // Needs no fallback for an empty list, as BatchChoices skips an axis of size 0.
  const QueryChoice& queries = settings.Queries[i];
  batch.Queries = queries.On;
  batch.QueryFrom = queries.Pick;
  batch.QueryField = queries.Field;
  if (queries.Pick == QueryPick::PerL) {
    const auto pair =
        std::find_if(queries.PerL.begin(), queries.PerL.end(), [L](const auto& p) { return p.first == L; });
    // An L without a pair gets an H of 0.
    batch.QueryField = pair == queries.PerL.end() ? 0.0 : pair->second;
  } else if (queries.Pick == QueryPick::Auto) {
    batch.QueryField = 0.0;
  }
}

// A list's values, or the batch's one value where the list is empty.
template <class T, class U> std::vector<T> Values(const std::vector<T>& list, const U& single) {
  return list.empty() ? std::vector<T>{single} : list;
}

// The values of `from` that `into` lacks, added after its own.
template <class T> void AddNew(std::vector<T>& into, const std::vector<T>& from) {
  for (const auto& value : from) {
    // The search covers values added a moment ago, so repeats within `from` are dropped as well:
    // {1, 2} with {2, 3, 3} gives {1, 2, 3}.
    if (std::find(into.begin(), into.end(), value) == into.end()) {
      into.push_back(value);
    }
  }
}

// An axis over a plain list of the request and the batch's field it sets.
template <auto List, auto Field> constexpr SweepAxis PlainAxis(std::string_view flag, std::string_view column) {
  // The list and the field are template arguments, so the lambdas capture nothing. The size is the
  // plain length, where 0 tells BatchChoices to leave the batch's value alone.
  return {flag,
          column,
          [](const LabSettings& s) { return (s.*List).size(); },
          [](const LabSettings& s, std::size_t i, std::int32_t, BatchSettings& b) { Field(b) = (s.*List)[i]; },
          [](LabSettings& s) { Single(s.*List, Field(s.Batch)); },
          [](LabSettings& into, const LabSettings& part) {
            // Both sides are written out as lists first, so a value that one request holds only in
            // its batch is not lost: a batch value of 2 joined with the list {3, 4} gives {2, 3,
            // 4}.
            auto values = Values(into.*List, Field(into.Batch));
            AddNew(values, Values(part.*List, Field(part.Batch)));
            into.*List = std::move(values);
          }};
}

// Each attack of two requests with its own attackers, and the attackers of both.
void JoinAttacks(LabSettings& into, const LabSettings& part) {
  // An own number of 0 stands for none. Pairs are compared whole, so one attack with two different
  // own numbers stays as two entries.
  const auto items = [](const LabSettings& s) {
    std::vector<std::pair<const AttackType*, std::int32_t>> pairs;
    for (std::size_t i = 0; i < std::max<std::size_t>(s.Attacks.size(), 1); ++i) {
      pairs.emplace_back(s.Attacks.empty() ? s.Batch.Attack : s.Attacks[i],
                         i < s.AttackersOf.size() ? s.AttackersOf[i] : 0);
    }
    return pairs;
  };
  auto attacks = items(into);
  AddNew(attacks, items(part));
  into.Attacks.clear();
  into.AttackersOf.clear();
  for (const auto& [attack, own] : attacks) {
    into.Attacks.push_back(attack);
    into.AttackersOf.push_back(own);
  }
  // The joined counts serve each attack without its own number. Joining attack A with 10 attackers
  // and attack B with 100 therefore gives four batches, not two.
  auto counts = Values(into.AttackerCounts, into.Batch.Attackers);
  AddNew(counts, Values(part.AttackerCounts, part.Batch.Attackers));
  into.AttackerCounts = std::move(counts);
}

QueryChoice BatchQueries(const BatchSettings& batch) { return {batch.Queries, batch.QueryFrom, batch.QueryField, {}}; }

void JoinQueries(LabSettings& into, const LabSettings& part) {
  auto queries = Values(into.Queries, BatchQueries(into.Batch));
  AddNew(queries, Values(part.Queries, BatchQueries(part.Batch)));
  into.Queries = std::move(queries);
}

// These return references, const for a const batch, so one accessor serves both for reading a
// request's value and for setting it.
constexpr auto RuleOf = [](auto& b) -> auto& { return b.Rule; };
constexpr auto StepLimitOf = [](auto& b) -> auto& { return b.MaxSteps; };
constexpr auto SuccessOf = [](auto& b) -> auto& { return b.Success; };
constexpr auto VoteStartOf = [](auto& b) -> auto& { return b.Majority.Start; };
constexpr auto VotePeriodOf = [](auto& b) -> auto& { return b.Majority.Period; };
constexpr auto ConstructionOf = [](auto& b) -> auto& { return b.UniformQueries; };

// The order is part of the result: the first axis varies slowest in BatchChoices, so moving an
// entry changes the order of the batches and cells. The number of attackers has no entry of its
// own, as the attack axis counts it in.
const SweepAxis Axes[] = {
    PlainAxis<&LabSettings::Rules, RuleOf>("--rule", "rule"),
    {"--attack", "attack", AttackChoiceCount, PutAttack, CollapseAttacks, JoinAttacks},
    {"--queries", "queries", [](const LabSettings& s) { return s.Queries.size(); }, PutQueries, CollapseQueries,
     JoinQueries},
    PlainAxis<&LabSettings::StepLimits, StepLimitOf>("--max-steps", "max_steps"),
    PlainAxis<&LabSettings::Successes, SuccessOf>("--success", "success"),
    PlainAxis<&LabSettings::MajorityStarts, VoteStartOf>("--majority-start", "majority_start"),
    PlainAxis<&LabSettings::MajorityPeriods, VotePeriodOf>("--majority-period", "majority_period"),
    PlainAxis<&LabSettings::Constructions, ConstructionOf>("--query-construction", "query_construction"),
};

} // namespace

std::span<const SweepAxis> SweepAxes() noexcept { return Axes; }

void CollapseSingleChoices(LabSettings& settings) {
  for (const auto& axis : Axes) {
    axis.Collapse(settings);
  }
}

// The first request is the base: whatever is neither compared nor joined below, such as the plot
// options, is taken from it alone.
Expected<LabSettings> JoinRequests(std::span<const LabSettings> parts) {
  if (parts.empty()) {
    return Refuse("no request to join");
  }
  LabSettings joined = parts.front();
  for (const auto& part : parts.subspan(1)) {
    if (part.Batch.Seed != joined.Batch.Seed) {
      return Refuse("seed " + std::to_string(part.Batch.Seed) + " is not " + std::to_string(joined.Batch.Seed));
    }
    if (part.PilotRuns != joined.PilotRuns || part.Pilot != joined.Pilot) {
      return Refuse("the pilot of an automatic H differs");
    }
    // Each side is joined on its own and the grid is their full product: K=3, L=2 joined with K=5,
    // L=4 gives four shapes, not two.
    for (auto* sides : {&joined.Ks, &joined.Ns, &joined.Ls}) {
      const auto& theirs = sides == &joined.Ks ? part.Ks : sides == &joined.Ns ? part.Ns : part.Ls;
      AddNew(*sides, theirs);
    }
    for (const auto& axis : Axes) {
      axis.Join(joined, part);
    }
  }
  // Join leaves a list even where both requests agree on one value, so the folding has to wait
  // until the last part is in.
  CollapseSingleChoices(joined);
  return joined;
}

std::vector<BatchSettings> BatchChoices(const LabSettings& settings, std::int32_t L) {
  // Each axis multiplies the batches so far by its values, the first outermost.
  std::vector<BatchSettings> batches{settings.Batch};
  for (const auto& axis : Axes) {
    const std::size_t values = axis.Size(settings);
    if (values == 0) {
      continue;
    }
    std::vector<BatchSettings> next;
    next.reserve(batches.size() * values);
    // Two rules and three step limits come out as rule 1 with each limit, then rule 2 with each
    // limit. Put changes only its own axis in the copy, which keeps the choices of the axes
    // before.
    for (const auto& outer : batches) {
      for (std::size_t i = 0; i < values; ++i) {
        next.push_back(outer);
        axis.Put(settings, i, L, next.back());
      }
    }
    batches = std::move(next);
  }
  return batches;
}

std::vector<std::int32_t> AttackerChoices(const LabSettings& settings, std::size_t i) {
  const auto* attack = settings.Attacks.empty() ? settings.Batch.Attack : settings.Attacks[i];
  // Without an attack the number of attackers means nothing: one batch.
  if (attack == nullptr) {
    return {settings.Batch.Attackers};
  }
  // An attack's own number goes before the shared list, and the shared list before the batch's
  // value. A missing entry or a 0 means no own number.
  if (i < settings.AttackersOf.size() && settings.AttackersOf[i] > 0) {
    return {settings.AttackersOf[i]};
  }
  return Sweep(settings.AttackerCounts, settings.Batch.Attackers);
}

std::int64_t ShapeCount(const LabSettings& settings) noexcept {
  std::int64_t count = 1;
  for (const auto* list : {&settings.Ks, &settings.Ns, &settings.Ls}) {
    count = Times(count, static_cast<std::int64_t>(list->size()));
  }
  for (const auto& axis : Axes) {
    // An axis of size 0 counts as 1, since BatchChoices keeps one batch for it. Two K, one N,
    // three L and two rules make 12 cells when nothing else is swept.
    count = Times(count, static_cast<std::int64_t>(std::max<std::size_t>(axis.Size(settings), 1)));
  }
  return count;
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
      // The number of choices does not depend on L, so the length of the first list holds for each
      // of them. L runs innermost, which keeps the cells that differ only in L next to each other.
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

// A list may hold a null entry for a run without an attack, so a list that is not empty proves
// nothing by itself.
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
    // A limit that does not fit the largest shape is left out, which also keeps the product in
    // DataKbOf from overflowing.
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
