/*
 * Picks the writer for the requested format and joins its pieces in the order a report needs:
 * Start once, Shape for each row, Finish last.
 */
#include "report.h"

#include "report_writers.h"

namespace quorvan::lab {

std::unique_ptr<ReportWriter> MakeReportWriter(const LabSettings& settings) {
  switch (settings.Format) {
  case OutputFormat::Csv:
    return MakeCsvWriter(settings);
  case OutputFormat::Json:
    return MakeJsonWriter(settings);
  case OutputFormat::JsonLines:
    return MakeJsonLinesWriter(settings);
  case OutputFormat::Table:
    break;
  }
  return MakeTableWriter(settings);
}

std::string FormatReport(const LabSettings& settings, const std::vector<ShapeRow>& rows, const ReportEnding& ending) {
  const auto writer = MakeReportWriter(settings);
  std::string out = writer->Start();
  for (const auto& row : rows) {
    out += writer->Shape(row);
  }
  // Series is not called here, so a writer that includes fits takes them from the ending.
  return out + writer->Finish(ending);
}

} // namespace quorvan::lab
