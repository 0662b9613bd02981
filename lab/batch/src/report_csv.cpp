#include "columns.h"
#include "report_header.h"
#include "report_text.h"
#include "report_writers.h"

namespace quorvan::lab {

namespace {

// The columns of a CSV file of one kind of record, shapes or fits: those the
// kind fills, without the record column, since each file holds one kind.
std::vector<const Column*> CsvColumns(const LabSettings& settings, bool fits) {
  std::vector<const Column*> columns;
  for (const auto& column : Columns()) {
    if (column.Key != "record" && Written(column, settings) &&
        (fits ? column.OfFit != nullptr : column.OfShape != nullptr)) {
      columns.push_back(&column);
    }
  }
  return columns;
}

// One CSV line with the text of each column: its key, or its cell in a record.
template <class TextOf> std::string CsvLine(const std::vector<const Column*>& columns, const TextOf& textOf) {
  std::string line;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    line += i == 0 ? "" : ",";
    line += textOf(*columns[i]);
  }
  return line + '\n';
}

std::string CsvHeader(const std::vector<const Column*>& columns) {
  return CsvLine(columns, [](const Column& column) { return std::string(column.Key); });
}

// Shape lines alone; the fits go to the file of --fits-out.
class CsvWriter final : public ReportWriter {
public:
  explicit CsvWriter(const LabSettings& settings) : settings_(settings), columns_(CsvColumns(settings, false)) {}

  std::string Start() override { return ProvenanceLine(settings_, true) + CsvHeader(columns_); }
  std::string Shape(const ShapeRow& row) override {
    return CsvLine(columns_, [&](const Column& c) { return CsvText(c.OfShape(settings_, row), c); });
  }
  std::string Series(const SeriesFit&) override { return {}; }
  std::string Finish(const ReportEnding&) override { return {}; }

private:
  const LabSettings& settings_;
  std::vector<const Column*> columns_;
};

} // namespace

std::unique_ptr<ReportWriter> MakeCsvWriter(const LabSettings& settings) {
  return std::make_unique<CsvWriter>(settings);
}

std::string FitsCsv(const LabSettings& settings, const std::vector<SeriesFit>& fits) {
  const auto columns = CsvColumns(settings, true);
  std::string out = ProvenanceLine(settings, true) + CsvHeader(columns);
  for (const auto& record : FitRecords(settings, fits)) {
    out += CsvLine(columns, [&](const Column& c) { return CsvText(c.OfFit(settings, record), c); });
  }
  return out;
}

} // namespace quorvan::lab
