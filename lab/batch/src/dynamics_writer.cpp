/*
 * Turns the results of a dynamics run into text as JSON Lines, CSV, JSON or a table. Start gives
 * the opening, Cell the text of one cell and Finish the ending, and their texts joined in that
 * order make the output. Each cell is flattened into step and rho records, which the first three
 * formats share, while the table is laid out straight from the cell. JSON stays silent until the
 * end: Cell gathers its records in steps_ and rhos_, and Finish wraps them in one document.
 */
#include "dynamics_writer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "attack.h"
#include "report.h"

namespace quorvan::lab {

namespace {

using Json = nlohmann::ordered_json;

// The keys of each kind of record after its cell's keys, in order.
constexpr std::string_view StepKeys[] = {"step", "running", "rho_ab", "rho_ab_se", "rho_ae", "rho_ae_se"};
constexpr std::string_view RhoKeys[] = {
    "pair",         "rho",          "rho_low",         "rho_high",    "count",         "delta_rho",
    "delta_rho_se", "p_attractive", "p_attractive_se", "p_repulsive", "p_repulsive_se"};

// The settings record of sync's JSON Lines output of the request, with the dynamics' own choices.
Json Header(const LabSettings& settings, const DynamicsRequest& request) {
  // The copy asks for JSON Lines whatever format the request has, because Start's text must parse
  // here as a single JSON object.
  LabSettings lines = settings;
  lines.Format = OutputFormat::JsonLines;
  Json header = Json::parse(MakeReportWriter(lines)->Start());
  // An Until of 0 or less and an empty PlotPath are written as null, so both keys are present in
  // every header.
  header["dynamics"] = Json{{"step_points", request.Choices.Points},
                            {"until", request.Choices.Until > 0 ? Json(request.Choices.Until) : Json()},
                            {"bin_width", request.Choices.BinWidth},
                            {"plot", request.PlotPath.empty() ? Json() : Json(request.PlotPath)}};
  return header;
}

// The keys naming the cell, as sync's shape record of it has them.
Json CellFields(const LabSettings& settings, const CellDynamics& cell) {
  // The row carries only the shape and batch; taking the values from the report's own record keeps
  // them the same as sync's. A key of CellKeys missing from that record makes at() throw.
  const Json shape = Json::parse(ShapeRecordText(settings, ShapeRow{cell.Shape, cell.Batch, {}, {}, true}));
  Json fields = Json::object();
  for (const auto& key : CellKeys()) {
    fields[std::string(key)] = shape.at(std::string(key));
  }
  return fields;
}

// Count is deduced from the keys and the values alike, so a value list of the wrong length does
// not compile. Json is ordered, so the kind comes first, then the cell's keys, then the figures.
template <std::size_t Count>
Json Record(std::string_view kind, const Json& cell, const std::string_view (&keys)[Count],
            const std::array<Json, Count>& values) {
  Json record{{"record", kind}};
  record.update(cell);
  for (std::size_t i = 0; i < Count; ++i) {
    record[std::string(keys[i])] = values[i];
  }
  return record;
}

// Step records come first, then the bins of ab, then those of ae. Without an attack the rho_ae
// keys stay in the step records as null, so their set of keys does not change. The rho of a bin is
// its midpoint: bounds 0.2 and 0.4 give 0.3.
std::vector<Json> Records(const LabSettings& settings, const CellDynamics& cell) {
  const Json fields = CellFields(settings, cell);
  const bool attacked = cell.Batch.Attack != nullptr;
  std::vector<Json> records;
  for (const StepFigures& s : cell.Steps) {
    records.push_back(Record("step", fields, StepKeys,
                             std::array<Json, 6>{s.Step, s.Running, s.Ab, s.AbError, attacked ? Json(s.Ae) : Json(),
                                                 attacked ? Json(s.AeError) : Json()}));
  }
  for (const auto& [pair, bins] : {std::pair{"ab", &cell.Ab}, std::pair{"ae", &cell.Ae}}) {
    for (const BinFigures& b : *bins) {
      records.push_back(
          Record("rho", fields, RhoKeys,
                 std::array<Json, 11>{pair, (b.Low + b.High) / 2, b.Low, b.High, b.Count, b.Delta, b.DeltaError,
                                      b.Attractive, b.AttractiveError, b.Repulsive, b.RepulsiveError}));
    }
  }
  return records;
}

// A CSV field: a number as JSON writes it, text bare unless it holds a comma or a quote.
std::string CsvField(const Json& value) {
  if (value.is_null()) {
    return {};
  }
  if (!value.is_string()) {
    return value.dump();
  }
  const auto text = value.get<std::string>();
  // A line break also forces quotes, since a bare one would end the CSV row early. Quotes within
  // the text are doubled below.
  if (text.find_first_of(",\"\n") == std::string::npos) {
    return text;
  }
  std::string quoted = "\"";
  for (const char c : text) {
    quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  }
  return quoted + '"';
}

// Every key of the CSV, in order: the record's kind, the cell's, then each kind's own.
std::vector<std::string> CsvKeys() {
  std::vector<std::string> keys{"record"};
  for (const auto& key : CellKeys()) {
    keys.emplace_back(key);
  }
  for (const auto key : StepKeys) {
    keys.emplace_back(key);
  }
  for (const auto key : RhoKeys) {
    keys.emplace_back(key);
  }
  return keys;
}

// Both kinds of record share one set of columns, so the line walks every key and leaves empty
// those its kind lacks, such as pair in a step record. The key record comes first and so takes no
// comma before it.
std::string CsvLine(const Json& record) {
  std::string line;
  for (const auto& key : CsvKeys()) {
    line += key == "record" ? "" : ",";
    line += CsvField(record.value(key, Json()));
  }
  return line + '\n';
}

// The most step lines of a cell in the table: its grid thinned evenly, the last step kept.
constexpr std::size_t TableSteps = 21;

// A cell as the table shows it: its title, the overlaps on a thinned grid of
// steps, then each pair's bins.
std::string TableOf(const CellDynamics& cell) {
  const bool attacked = cell.Batch.Attack != nullptr;
  char title[200];
  std::snprintf(title, sizeof title, "\nK=%d N=%d L=%d rule=%s attack=%s", cell.Shape.K, cell.Shape.N, cell.Shape.L,
                std::string(RuleName(cell.Batch.Rule)).c_str(), std::string(AttackName(cell.Batch.Attack)).c_str());
  std::string text = title;
  if (attacked) {
    text += ':';
    text += std::to_string(cell.Batch.Attackers);
  }
  text += attacked ? "\n    step  running   rho_ab       se   rho_ae       se\n"
                   : "\n    step  running   rho_ab       se\n";
  const std::size_t n = cell.Steps.size();
  for (std::size_t k = 0; k < std::min(n, TableSteps); ++k) {
    // Integer division spreads 21 picks from the first step to the last. With n = 101, k = 1 picks
    // index 5 and k = 20 picks index 100; with n = 22 the indexes run 0 to 19 and then 21. Up to
    // 21 steps are shown as they are.
    const StepFigures& s = cell.Steps[n <= TableSteps ? k : k * (n - 1) / (TableSteps - 1)];
    char line[160];
    std::snprintf(line, sizeof line, "%8lld %8lld %8.4f %8.4f", static_cast<long long>(s.Step),
                  static_cast<long long>(s.Running), s.Ab, s.AbError);
    text += line;
    if (attacked) {
      std::snprintf(line, sizeof line, " %8.4f %8.4f", s.Ae, s.AeError);
      text += line;
    }
    text += "\n";
  }
  for (const auto& [pair, bins] : {std::pair{"ab", &cell.Ab}, std::pair{"ae", &cell.Ae}}) {
    // A pair without bins gets no heading either.
    if (bins->empty()) {
      continue;
    }
    text += std::string("pair ") + pair + ": rho_low rho_high      count  delta_rho       se  p_attr  p_repu\n";
    for (const BinFigures& b : *bins) {
      char line[160];
      std::snprintf(line, sizeof line, "        %7.3f  %7.3f %10lld %10.6f %8.6f  %6.4f  %6.4f\n", b.Low, b.High,
                    static_cast<long long>(b.Count), b.Delta, b.DeltaError, b.Attractive, b.Repulsive);
      text += line;
    }
  }
  return text;
}

} // namespace

std::string DynamicsWriter::Start() {
  switch (settings_.Format) {
  case OutputFormat::JsonLines:
    return Header(settings_, request_).dump() + '\n';
  case OutputFormat::Csv: {
    LabSettings csv = settings_;
    csv.Format = OutputFormat::Csv;
    const std::string start = MakeReportWriter(csv)->Start();
    std::string header;
    for (const auto& key : CsvKeys()) {
      header += header.empty() ? "" : ",";
      header += key;
    }
    // Only the first line of the report's opening is kept; the column names after it are those of
    // CsvKeys, in the order CsvLine fills them.
    return start.substr(0, start.find('\n') + 1) + header + '\n';
  }
  case OutputFormat::Json:
    return {};
  case OutputFormat::Table:
    break;
  }
  LabSettings table = settings_;
  const std::string start = MakeReportWriter(table)->Start();
  return start.substr(0, start.find('\n') + 1);
}

std::string DynamicsWriter::Cell(const CellDynamics& cell) {
  const auto records = Records(settings_, cell);
  std::string text;
  for (const Json& record : records) {
    switch (settings_.Format) {
    case OutputFormat::JsonLines:
      text += record.dump() + '\n';
      break;
    case OutputFormat::Csv:
      text += CsvLine(record);
      break;
    case OutputFormat::Json: {
      // A comma goes before each record but the first of its list, so Finish need only add
      // brackets to parse the text as an array.
      std::string& list = record["record"] == "step" ? steps_ : rhos_;
      list += list.empty() ? "" : ",";
      list += record.dump();
      break;
    }
    case OutputFormat::Table:
      break;
    }
  }
  if (settings_.Format == OutputFormat::Table) {
    text += TableOf(cell);
  }
  return text;
}

std::string DynamicsWriter::Finish(const DynamicsEnding& ending) {
  // JSON Lines and JSON share these fields: the first puts them in a record of its own, the second
  // at the end of the document.
  Json end{{"complete", ending.Complete},
           {"stopped_by", ending.StoppedBy.empty() ? Json() : Json(std::string(ending.StoppedBy))},
           {"cells_done", ending.CellsDone}};
  switch (settings_.Format) {
  case OutputFormat::JsonLines: {
    Json line{{"record", "end"}};
    line.update(end);
    return line.dump() + '\n';
  }
  case OutputFormat::Json: {
    Json document = Header(settings_, request_);
    // The header serves as the base of the whole document, where the key that tells kinds of lines
    // apart has no use.
    document.erase("record");
    document["steps"] = Json::parse("[" + steps_ + "]");
    document["rho"] = Json::parse("[" + rhos_ + "]");
    document.update(end);
    return document.dump(2) + '\n';
  }
  case OutputFormat::Csv:
    return {};
  case OutputFormat::Table:
    break;
  }
  // The table gets a closing line only when the run ended early.
  return ending.Complete ? std::string() : "# stopped by " + std::string(ending.StoppedBy) + "\n";
}

} // namespace quorvan::lab
