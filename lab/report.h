#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "settings.h"
#include "statistics.h"

namespace quorvan::lab {

// How a request ended.
struct ReportEnding {
  std::vector<SeriesFit> Fits; // one per (K, N) when the grid ranges over L
  bool Complete = true;        // false: stopped before the end of the grid
  std::string_view StoppedBy;  // the signal that stopped it, such as "SIGINT"
  std::int64_t ShapesDone = 0; // complete rows written
};

// Writes the output of a request in its format while the shapes finish:
// Start before the first shape, Shape for each finished or stopped shape,
// Series for the fits of each K and N once its shapes are done, and Finish at
// the end. Each returns the text to write at that moment; the table, CSV and
// JSON Lines give every record as it comes, JSON all of it at the end. So
// that little is left to write when a stop comes, the fits of a series are
// written with it, and Finish writes only those of ending.Fits that Series
// was not given.
class ReportWriter {
public:
  virtual ~ReportWriter() = default;
  virtual std::string Start() = 0;
  virtual std::string Shape(const ShapeRow& row) = 0;
  virtual std::string Series(const SeriesFit& fit) = 0;
  virtual std::string Finish(const ReportEnding& ending) = 0;
};

// The writer of settings.Format; settings must outlive it.
std::unique_ptr<ReportWriter> MakeReportWriter(const LabSettings& settings);

// The whole output at once, with the fits at the end as Finish gives them.
std::string FormatReport(const LabSettings& settings, const std::vector<ShapeRow>& rows, const ReportEnding& ending);

} // namespace quorvan::lab
