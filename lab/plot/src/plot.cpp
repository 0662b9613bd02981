#include "plot.h"

#include <QTextDocument>

#include <algorithm>

#include "columns.h"
#include "plot_charts.h"
#include "plot_math.h"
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

// The series of the steps chart: those whose power law the fit records
// hold, so that series that differ only in their attack, whose
// eavesdroppers listen without changing A and B's runs, are drawn once.
std::vector<SeriesFit> StepSeries(const LabSettings& settings, const std::vector<SeriesFit>& series) {
  std::vector<SeriesFit> distinct;
  for (const FitRecord& record : FitRecords(settings, series)) {
    if (record.Kind == FitKind::StepsPowerLaw) {
      distinct.push_back(*record.Series);
    }
  }
  return distinct;
}

} // namespace

namespace {

// What a plot's file records of it beside the drawing: its caption as plain
// text and the command line that made it.
std::string Description(const QString& caption, const LabSettings& settings) {
  QTextDocument document;
  document.setHtml(caption);
  return document.toPlainText().toStdString() + "; made by " + settings.Origin.CommandLine;
}

} // namespace

PlotWritten PlotHistogram(const std::string& path, const LabSettings& settings, const MachineShape& shape,
                          const std::vector<RunRecord>& records) {
  const QString caption = Unbroken(QString("K=%1 N=%2 L=%3").arg(shape.K).arg(shape.N).arg(shape.L)) + ", rule " +
                          Escaped(RuleName(settings.Batch.Rule)) + ", " +
                          Unbroken("seed " + QString::number(settings.Batch.Seed));
  return RenderCharts(path, settings.Plot, {HistogramChart(settings, records)}, caption,
                      Description(caption, settings));
}

namespace {

// The charts of a plot over L and its caption.
struct OverL {
  std::vector<SeriesFit> Steps; // the series of the steps chart
  std::vector<ChartPlan> Charts;
  QString Caption;
};

// The plans refer to the settings, rows and the steps' series, which must
// outlive them.
void PlanOverL(OverL& plot, const LabSettings& settings, const std::vector<ShapeRow>& rows,
               const std::vector<SeriesFit>& series) {
  plot.Steps = StepSeries(settings, series);
  plot.Charts = {StepsChart(settings, rows, plot.Steps)};
  if (std::any_of(series.begin(), series.end(), [](const SeriesFit& s) { return s.Batch.Attack != nullptr; })) {
    plot.Charts.push_back(AttackChart(settings, rows, series));
  }
  plot.Caption = SharedText(settings, series);
}

// A fit with the widest parameters a fit of its kind is usually written
// with, for a layout made before the runs.
SeriesFit TypicalFit(SeriesFit series) {
  const FitQuality quality{8, 1, 8, 1.0, 6, 1.0};
  series.Steps = {true, "", {8888.8, 88.8}, {8.888, 0.088}, quality};
  series.Broken = {true, "", {0.888, 0.088}, {-8.88, 0.88}, quality};
  return series;
}

} // namespace

PlotWritten PlotOverL(const std::string& path, const LabSettings& settings, const std::vector<ShapeRow>& rows,
                      const std::vector<SeriesFit>& series) {
  OverL plot;
  PlanOverL(plot, settings, rows, series);
  return RenderCharts(path, settings.Plot, plot.Charts, plot.Caption, Description(plot.Caption, settings));
}

std::string PlotOverLRefusal(const LabSettings& settings, const std::vector<ShapeRow>& rows,
                             const std::vector<SeriesFit>& series) {
  OverL plot;
  PlanOverL(plot, settings, rows, series);
  return LayoutRefusal(settings.Plot, plot.Charts, plot.Caption);
}

std::string PlotRequestRefusal(const LabSettings& settings) {
  if (settings.PlotPath.empty() || !RangesOverL(settings) || settings.Plot.HeightMm <= 0) {
    return {};
  }
  std::vector<ShapeRow> rows;
  for (const GridCell& cell : CellGrid(settings)) {
    ShapeRow row;
    row.Shape = cell.Shape;
    row.Batch = cell.Batch;
    rows.push_back(row);
  }
  std::vector<SeriesFit> series = FitOverL(rows, settings.Fit);
  std::transform(series.begin(), series.end(), series.begin(), TypicalFit);
  return PlotOverLRefusal(settings, rows, series);
}

} // namespace quorvan::lab
