/*
 * Writes the JSON Lines report and the per-run file, which share their first record, the settings,
 * and their last, the ending. JsonLinesWriter returns each record as text and leaves to its base
 * class which fits are still to be written. RunsWriter::Shape instead hands its lines to a
 * callback in pieces, since a shape may have very many runs.
 */
#include "batch.h"
#include "report_header.h"
#include "report_records.h"
#include "report_text.h"
#include "report_writers.h"
#include "run_columns.h"

namespace quorvan::lab {

namespace {

using Json = OrderedJson;

// The first record of the JSON Lines output and of the per-run file.
std::string SettingsLine(const LabSettings& settings) {
  Json line{{"record", "settings"}};
  // The keys stay in the order they are set, so "record" goes in before the header and leads the
  // line.
  line.update(Header(settings));
  return Dump(line) + '\n';
}

// The last record of both: how the request ended.
Json EndRecord(const ReportEnding& ending) {
  Json end{{"record", "end"}};
  end.update(EndingFields(ending));
  return end;
}

class JsonLinesWriter final : public RecordWriter {
public:
  explicit JsonLinesWriter(const LabSettings& settings) : RecordWriter(settings) {}

  std::string Start() override { return SettingsLine(settings_); }

  std::string Shape(const ShapeRow& row) override { return Dump(ShapeObject(settings_, row)) + '\n'; }

  std::string Finish(const ReportEnding& ending) override {
    // Fits not yet written come before the end record, which must stay last.
    return FitsLeft(ending.Fits) + Dump(EndRecord(ending)) + '\n';
  }

private:
  std::string FitText(const FitRecord& record) override { return Dump(FitObject(settings_, record)) + '\n'; }
};

} // namespace

std::unique_ptr<ReportWriter> MakeJsonLinesWriter(const LabSettings& settings) {
  return std::make_unique<JsonLinesWriter>(settings);
}

std::string ShapeRecordText(const LabSettings& settings, const ShapeRow& row) {
  return Dump(ShapeObject(settings, row));
}

std::string RunsWriter::Start() const { return SettingsLine(settings_); }

bool RunsWriter::Shape(const ShapeRow& row, const std::vector<RunRecord>& records,
                       const std::function<bool(const std::string& text)>& write) const {
  // The lines given to write at a time.
  constexpr std::size_t Piece = 4096;
  const Json shape = ShapeObject(settings_, row);
  // The keys that tell the shape are taken once from its own record and copied into each run's
  // line, so both hold equal values.
  Json identity{{"record", "run"}};
  for (const auto key : CellKeysOf(settings_)) {
    identity[std::string(key.Run)] = shape[std::string(key.Shape)];
  }
  std::string out;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const RunRecord& record = records[i];
    // Runs are numbered from First: with First 100, the record at index 2 is run 102, and its seed
    // follows from 102.
    const std::int64_t run = row.Batch.First + static_cast<std::int64_t>(i);
    Json line = identity;
    line["run"] = run;
    SetExactly(line, "run_seed", RunSeed(row.Batch.Seed, run));
    for (const auto& column : RunColumns()) {
      line[std::string(column.Key)] = JsonValue(column.Of(row.Batch, record));
    }
    out += Dump(line) + '\n';
    // 5000 records go out as pieces of 4096 and 904 lines; with no records, write is not called
    // and the result is true.
    if ((i + 1) % Piece == 0 || i + 1 == records.size()) {
      if (!write(out)) {
        return false;
      }
      out.clear();
    }
  }
  return true;
}

std::string RunsWriter::Finish(const ReportEnding& ending) const { return Dump(EndRecord(ending)) + '\n'; }

} // namespace quorvan::lab
