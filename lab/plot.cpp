#include "plot.h"

#include <algorithm>

#include "plot_charts.h"
#include "plot_names.h"
#include "plot_scene.h"

namespace quorvan::lab {

using namespace plotting;

bool LogScale(AxisScale scale, double low, double high) noexcept {
  if (scale != AxisScale::Auto) {
    return scale == AxisScale::Log;
  }
  return low > 0 && high >= LogSpan * low;
}

namespace {

// The series of the steps chart: each series once, save that series whose
// cells hold the same mean steps and errors at every L, with the same shape
// and batch facets, are drawn once (those that differ only in their attack,
// whose eavesdroppers listen without changing A and B's runs).
std::vector<SeriesFit> StepSeries(const std::vector<ShapeRow>& rows, const std::vector<SeriesFit>& series) {
  const auto facets = [](const SeriesFit& s) {
    std::vector<std::string> texts;
    for (const Facet facet : ShapeFacets) {
      texts.push_back(facet(s));
    }
    for (const Facet facet : BatchFacets) {
      texts.push_back(facet(s));
    }
    return texts;
  };
  const auto same = [&](const SeriesFit& a, const SeriesFit& b) {
    const auto pa = StepsPoints(rows, a), pb = StepsPoints(rows, b);
    return facets(a) == facets(b) &&
           std::equal(pa.begin(), pa.end(), pb.begin(), pb.end(), [](const MeanPoint& x, const MeanPoint& y) {
             return x.L == y.L && x.Mean == y.Mean && x.Error == y.Error;
           });
  };
  std::vector<SeriesFit> distinct;
  for (const auto& s : series) {
    if (std::none_of(distinct.begin(), distinct.end(), [&](const SeriesFit& kept) { return same(kept, s); })) {
      distinct.push_back(s);
    }
  }
  return distinct;
}

} // namespace

std::string PlotHistogram(const std::string& path, const LabSettings& settings, const MachineShape& shape,
                          const std::vector<RunRecord>& records) {
  return RenderCharts(path, settings.Plot, {[&](QGraphicsScene& scene, ChartSlot& slot) {
                        BuildHistogramChart(scene, slot, settings, shape, records);
                      }});
}

std::string PlotOverL(const std::string& path, const LabSettings& settings, const std::vector<ShapeRow>& rows,
                      const std::vector<SeriesFit>& series) {
  const std::vector<SeriesFit> steps = StepSeries(rows, series);
  std::vector<ChartBuilder> charts{
      [&](QGraphicsScene& scene, ChartSlot& slot) { BuildStepsChart(scene, slot, settings, rows, steps); }};
  if (std::any_of(series.begin(), series.end(), [](const SeriesFit& s) { return s.Batch.Attack != nullptr; })) {
    charts.push_back(
        [&](QGraphicsScene& scene, ChartSlot& slot) { BuildAttackChart(scene, slot, settings, rows, series); });
  }
  return RenderCharts(path, settings.Plot, charts);
}

} // namespace quorvan::lab
