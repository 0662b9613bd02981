#include "merge.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <span>

#include "columns.h"
#include "line_reader.h"
#include "message_text.h"
#include "record_fields.h"
#include "report.h"
#include "saved_records.h"
#include "saved_request.h"

namespace quorvan::lab {

namespace {

using Json = nlohmann::json;

// The oldest layout whose settings, shape and run records merge reads as
// they are; later versions changed only the fit records, which merge makes again.
constexpr int OldestReadableSchema = 3;

// Keys of the settings record that parts of one request may differ in: the
// runs each part took, how they were spread and where its plot went, and when,
// where and how it ran.
constexpr std::string_view PartKeys[] = {
    "first", "runs",    "threads", "processes", "plot",     "started_at",        "host", "command_line",
    "argv",  "version", "commit",  "runs_out",  "fits_out", "working_directory", "parts"};

// The most threads or processes a part's record may say it ran on.
constexpr std::int32_t MostPartThreads = 1 << 20;

// How and where a part was made, from its settings record, with the parts of
// a part that is itself a merge.
Provenance PartOrigin(const Json& record) {
  const auto text = [&record](const char* key) {
    const auto found = record.find(key);
    return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  Provenance origin{text("command_line"), text("started_at"), text("host"), text("working_directory"), text("version")};
  // The threads and processes are the settings' in a settings record, the
  // entry's own in the parts of a merged part.
  const auto settings = record.find("settings");
  const Json& counts = settings != record.end() && settings->is_object() ? *settings : record;
  const auto count = [&counts](const char* key) {
    const auto found = counts.find(key);
    return found != counts.end() && found->is_number_integer() && *found >= 1 && *found <= MostPartThreads
               ? found->get<std::int32_t>()
               : 0;
  };
  origin.Threads = count("threads");
  origin.Processes = count("processes");
  if (const auto parts = record.find("parts"); parts != record.end() && parts->is_array()) {
    for (const auto& part : *parts) {
      if (part.is_object()) {
        origin.Parts.push_back(PartOrigin(part));
      }
    }
  }
  return origin;
}

// The keys of a shape record, beyond CellKeys, that its settings record decides.
std::vector<std::string_view> ChoiceKeys() {
  std::vector<std::string_view> keys;
  for (const auto& column : Columns()) {
    if (column.Tells == Role::Choice) {
      keys.push_back(column.Key);
    }
  }
  return keys;
}

// The runs First .. First + Runs - 1 of a part.
struct RunRange {
  std::int64_t First = 0;
  std::int64_t Runs = 0;
  std::int64_t End() const noexcept { return First + Runs; }
};

// One input file of the merge.
struct Part {
  std::string File;
  RunRange Range;
  bool Ended = false;    // its end record was read
  bool Finished = false; // its end record says complete
  std::string StoppedBy; // why it ended early: the end record's stop, or that it was cut short
  std::int64_t Records = 0;
  bool Partial = false; // it holds a partial row
};

// A cell of the grid and what the parts hold of it.
struct CellHeld {
  GridCell Cell;
  Json Names; // the values its records have of CellKeys and ChoiceKeys, as the writers give them
  std::vector<std::pair<RunRange, ShapeRow>> Rows;                // complete rows, with their parts' runs
  std::map<std::int64_t, std::pair<RunRecord, std::size_t>> Runs; // by index: the record and its part
  std::optional<double> FoundH;                                   // an automatic H, as the parts found it
};

// Whether a key of CellKeys tells the cell of the record apart: an automatic
// H is each shape's own, and the seed's text is checked against the seed.
bool Telling(std::string_view name, const Json& record) {
  return name != "seed_text" && (name != "queries" || record.value("queries_from", Json()) != "auto");
}

// Whether the record is a run record, which names the keys of the cells by their Run names.
bool IsRun(const Json& record) {
  const auto kind = record.find("record");
  return kind != record.end() && *kind == "run";
}

// The name of a key of the cells in a record of the kind, run or shape.
std::string KeyIn(const CellKey& key, bool run) { return std::string(run ? key.Run : key.Shape); }
std::string KeyIn(const CellKey& key, const Json& record) { return KeyIn(key, IsRun(record)); }

// The values of the keys of a record, as one text that two records share
// exactly when they name one cell.
std::string CellText(const Json& record, std::span<const CellKey> keys) {
  const bool run = IsRun(record);
  Json text = Json::object();
  for (const auto& key : keys) {
    if (Telling(key.Shape, record)) {
      text[std::string(key.Shape)] = record.value(KeyIn(key, run), Json());
    }
  }
  return text.dump();
}

// Whether the record's values of the keys are those of a cell's names.
bool NamesCell(const Json& record, const Json& names, std::span<const CellKey> keys) {
  const bool run = IsRun(record);
  return std::all_of(keys.begin(), keys.end(), [&](const CellKey& key) {
    const auto found = record.find(KeyIn(key, run));
    return !Telling(key.Shape, record) || (found != record.end() ? *found : Json()) == names[std::string(key.Shape)];
  });
}

// The keys of a settings record in which parts may differ and still join
// into one study: the shapes and the choices a request sweeps.
constexpr std::string_view JoinKeys[] = {
    "K",       "N",         "L",       "shape_count",     "rule",           "attack",          "attackers",
    "queries", "max_steps", "success", "success_overlap", "majority_start", "majority_period", "query_construction"};

// A part's identity without what parts of one study may differ in.
Json JoinIdentity(Json identity) {
  for (const auto key : JoinKeys) {
    identity["settings"].erase(std::string(key));
  }
  return identity;
}

// The name of the first field, in key order, in which two settings records
// differ: a key of their settings, or of the record itself.
std::string FirstDifference(const Json& a, const Json& b) {
  const Json patch = Json::diff(a, b);
  std::string path = patch.empty() ? std::string() : patch.front().value("path", std::string());
  if (path.rfind("/settings/", 0) == 0) {
    path.erase(0, std::string_view("/settings").size());
  }
  // The key under the root: "/rules/0" names rules.
  return path.size() < 2 ? std::string("the record") : path.substr(1, path.find('/', 1) - 1);
}

// Runs a .. b as a message names them.
std::string RunsText(std::int64_t a, std::int64_t b) {
  return a == b ? "run " + std::to_string(a) : "runs " + std::to_string(a) + ".." + std::to_string(b);
}

// Reads the parts one after the other into the cells of their one grid.
class Merger {
public:
  explicit Merger(const std::function<bool()>& stopped) : stopped_(stopped) {}

  // Reads one part; false when a stop came.
  Expected<bool> Read(const std::string& file);
  Expected<MergedOutput> Result();
  // What a stop while reading leaves: the request of the first part, if one was read.
  MergedOutput Stopped() const;

private:
  Expected<void> Record(const Json& record, Part& part);
  Expected<void> Settings(const Json& record, Part& part);
  Expected<CellHeld*> CellOf(const Json& record);
  Expected<void> Shape(const Json& record, Part& part);
  Expected<void> Run(const Json& record, Part& part);
  Expected<void> End(const Json& record, Part& part);
  Expected<void> Close(Part& part);
  Expected<ShapeRow> CellRow(CellHeld& cell, const RunRange& range);
  LabSettings Request() const;
  Json NamesOf(const GridCell& cell) const;
  void Grid(const LabSettings& request);
  void ReadPart(const LabSettings& request);

  const std::function<bool()>& stopped_;
  std::vector<Part> parts_;
  Json identity_; // the first part's settings record, without what parts may differ in
  LabSettings request_;
  std::vector<Provenance> origins_; // of each part read
  std::vector<CellHeld> cells_;
  std::map<std::string, std::size_t> byText_; // cells by CellText
  std::vector<CellKey> keys_;                 // the keys that tell the request's cells apart
  std::vector<bool> inPart_;                  // beside cells_: whether the part being read has the cell
  Json partValues_;                           // its one value of each swept key it does not sweep
  std::optional<bool> byRuns_;                // whether the parts hold runs, once one record says
  bool settingsRead_ = false;                 // of the part being read
  std::vector<RunRecord> records_;            // the runs of a grid of one cell
  std::size_t last_ = 0;                      // the cell of the last record
};

Expected<bool> Merger::Read(const std::string& file) {
  const auto refuse = [&file](const std::string& why, int status = 2) {
    return Refuse("merge: " + Quoted(file) + ": " + why, status);
  };
  LineReader reader(stopped_);
  if (!reader.Open(file)) {
    return refuse(std::string("cannot be read: ") + std::strerror(reader.Error()));
  }
  Part& part = parts_.emplace_back();
  part.File = file;
  settingsRead_ = false;
  std::string line;
  for (std::size_t number = 1;; ++number) {
    const auto got = reader.Next(line);
    const std::string where = "line " + std::to_string(number) + ": ";
    if (got == LineReader::Got::Stopped) {
      return false;
    }
    if (got == LineReader::Got::TooLong) {
      return refuse(where + "longer than " + std::to_string(MostRecordBytes >> 20) +
                        " MiB, which no record of quorvan-lab is",
                    1);
    }
    if (got == LineReader::Got::Failed) {
      return refuse(where + "cannot be read: " + std::strerror(reader.Error()), 1);
    }
    if (got == LineReader::Got::End) {
      break;
    }
    if (line.empty()) {
      continue;
    }
    const auto record = ParseRecord(line);
    if (!record && !reader.LastLineEnded() && settingsRead_) {
      break; // the last record, cut as it was written: the part ends before it
    }
    if (!record) {
      const bool json = record.error() != "not a JSON object";
      return refuse(where + record.error() +
                    (json ? "" : "; merge reads the --format jsonl output or --runs-out records"));
    }
    if (const auto read = Record(*record, part); !read) {
      return refuse(where + read.error());
    }
  }
  if (!settingsRead_) {
    return refuse("no settings record; merge reads the --format jsonl output or --runs-out records");
  }
  if (const auto closed = Close(part); !closed) {
    return refuse(closed.error());
  }
  return true;
}

Expected<void> Merger::Record(const Json& record, Part& part) {
  const auto kind = record.value("record", Json());
  if (kind == "settings") {
    return settingsRead_ ? Refuse("a second settings record") : Settings(record, part);
  }
  if (!settingsRead_) {
    return Refuse("a record before the settings record");
  }
  if (part.Ended) {
    return Refuse("a record after the end record");
  }
  if (kind == "shape" || kind == "run") {
    const bool runs = kind == "run";
    if (byRuns_ && *byRuns_ != runs) {
      return Refuse(std::string("a ") + (runs ? "run" : "shape") + " record among parts of " +
                    (runs ? "shape" : "run") + " records; merge either rows or runs");
    }
    byRuns_ = runs;
    ++part.Records;
    return runs ? Run(record, part) : Shape(record, part);
  }
  if (kind == "end") {
    return End(record, part);
  }
  if (kind == "fit") {
    return {}; // fits are made again
  }
  return Refuse("the record " + kind.dump() + " is not one of sync's (settings, shape, fit, run, end)");
}

Expected<void> Merger::Settings(const Json& record, Part& part) {
  settingsRead_ = true;
  RecordFields fields(record);
  fields.Count("schema_version", OldestReadableSchema, SchemaVersion);
  if (fields.Problem()) {
    return Refuse(*fields.Problem() + ": this quorvan-lab reads the layouts " + std::to_string(OldestReadableSchema) +
                  ".." + std::to_string(SchemaVersion));
  }
  auto request = SavedRequest(record.value("settings", Json()));
  if (!request) {
    return Refuse("the settings record: " + request.error());
  }
  Json settings = record.value("settings", Json::object());
  origins_.push_back(PartOrigin(record));
  Json identity = record;
  identity.erase("settings");
  for (const auto key : PartKeys) {
    settings.erase(std::string(key));
    identity.erase(std::string(key));
  }
  identity["settings"] = settings;
  part.Range = {request->Batch.First, request->Batch.Runs};
  // The settings must be those the writers give the request they hold, so
  // that no value the request does not read goes unchecked.
  LabSettings echoed = *request;
  echoed.Format = OutputFormat::JsonLines;
  Json given = Json::parse(MakeReportWriter(echoed)->Start()).value("settings", Json::object());
  for (const auto key : PartKeys) {
    given.erase(std::string(key));
  }
  // A key added to the layout after the file was written is absent, and was
  // read as its default.
  for (auto key = given.begin(); key != given.end();) {
    key = settings.contains(key.key()) ? std::next(key) : given.erase(key);
  }
  if (given != settings) {
    return Refuse("the settings record: " + FirstDifference(given, settings) + " is not what the rest of it gives");
  }
  if (parts_.size() > 1) {
    if (JoinIdentity(identity) != JoinIdentity(identity_)) {
      return Refuse("its request differs from that of " + Quoted(parts_.front().File) + " in " +
                    FirstDifference(JoinIdentity(identity_), JoinIdentity(identity)));
    }
    if (identity != identity_) {
      // A part that differs in its shapes or swept choices joins the study:
      // each difference becomes a series of its own.
      const LabSettings both[] = {request_, *request};
      auto joined = JoinRequests(both);
      if (!joined) {
        return Refuse("its request cannot join that of " + Quoted(parts_.front().File) + ": " + joined.error());
      }
      Grid(*joined);
    }
    ReadPart(*request);
    return {};
  }
  identity_ = identity;
  Grid(*request);
  ReadPart(*request);
  return {};
}

Json Merger::NamesOf(const GridCell& cell) const {
  const ShapeRow row{cell.Shape, cell.Batch, {}, std::nullopt, true};
  const Json expected = Json::parse(ShapeRecordText(request_, row));
  Json names = Json::object();
  for (const auto& key : CellKeys()) {
    names[key] = expected.value(key, Json());
  }
  const auto choiceKeys = ChoiceKeys();
  for (const auto keys :
       {std::span<const std::string_view>(choiceKeys), std::span<const std::string_view>(SweptCellKeys)}) {
    for (const auto key : keys) {
      names[std::string(key)] = expected.value(std::string(key), Json());
    }
  }
  return names;
}

void Merger::Grid(const LabSettings& request) {
  request_ = request;
  keys_ = CellKeysOf(request_);
  // The cells read so far keep what they hold, in the new grid's order.
  std::map<std::string, CellHeld> held;
  for (auto& cell : cells_) {
    held.emplace(CellText(cell.Names, keys_), std::move(cell));
  }
  cells_.clear();
  byText_.clear();
  last_ = 0;
  for (const auto& cell : CellGrid(request_)) {
    Json names = NamesOf(cell);
    const std::string text = CellText(names, keys_);
    byText_.emplace(text, cells_.size());
    if (const auto kept = held.find(text); kept != held.end()) {
      cells_.push_back(std::move(kept->second));
    } else {
      cells_.push_back({cell, std::move(names), {}, {}, {}});
    }
  }
}

void Merger::ReadPart(const LabSettings& request) {
  inPart_.assign(cells_.size(), false);
  partValues_ = Json::object();
  for (const auto& cell : CellGrid(request)) {
    const Json names = NamesOf(cell);
    if (const auto found = byText_.find(CellText(names, keys_)); found != byText_.end()) {
      inPart_[found->second] = true;
    }
    // A part that does not sweep a choice the study sweeps has one value of
    // it, which its run records do not carry.
    for (const auto key : SweptCellKeys) {
      partValues_.emplace(std::string(key), names.value(std::string(key), Json()));
    }
  }
}

Expected<CellHeld*> Merger::CellOf(const Json& record) {
  RecordFields fields(record);
  if (const std::uint64_t seed = fields.Seed("seed"); !fields.Problem() && seed != request_.Batch.Seed) {
    return Refuse("seed " + std::to_string(seed) + " is not the settings record's " +
                  std::to_string(request_.Batch.Seed));
  }
  if (!fields.Problem() && record.contains("seed_text") && record["seed_text"] != std::to_string(request_.Batch.Seed)) {
    fields.Fault("seed_text", "is not seed's text");
  }
  // The shape must be there; a choice added to the layout after the file was
  // written is absent and reads as null, as those files hold no such choice.
  for (const auto name : {"K", "N", "L"}) {
    if (!record.contains(name)) {
      fields.Fault(name, "is missing");
    }
  }
  if (fields.Problem()) {
    return Refuse(*fields.Problem());
  }
  // A run record of a part that does not sweep a choice the study sweeps
  // names its cell by the part's one value of it.
  Json named = record;
  if (record.value("record", Json()) == "run") {
    for (const auto& key : keys_) {
      if (!named.contains(std::string(key.Run)) && partValues_.contains(std::string(key.Shape))) {
        named[std::string(key.Run)] = partValues_[std::string(key.Shape)];
      }
    }
  }
  // Records come cell after cell: the last one's cell is asked first.
  if (last_ < cells_.size() && inPart_[last_] && NamesCell(named, cells_[last_].Names, keys_)) {
    return &cells_[last_];
  }
  if (const auto found = byText_.find(CellText(named, keys_)); found != byText_.end() && inPart_[found->second]) {
    last_ = found->second;
    return &cells_[found->second];
  }
  // Name the first key whose value no cell of the grid has.
  for (const auto& name : keys_) {
    const std::string key = KeyIn(name, named);
    const Json value = named.value(key, Json());
    if (Telling(name.Shape, named) && std::none_of(cells_.begin(), cells_.end(), [&](const CellHeld& c) {
          return c.Names.value(std::string(name.Shape), Json()) == value;
        })) {
      return Refuse(key + " " + value.dump() + " is not in the settings record's grid");
    }
  }
  return Refuse("its cell is not in the settings record's grid");
}

Expected<void> Merger::Shape(const Json& record, Part& part) {
  auto cell = CellOf(record);
  if (!cell) {
    return cell.refusal();
  }
  CellHeld& held = **cell;
  for (const auto name : ChoiceKeys()) {
    const std::string key(name);
    const Json want = key == "first" ? Json(part.Range.First) : held.Names.value(key, Json());
    if (record.contains(key) && record[key] != want) {
      return Refuse(key + " " + record.value(key, Json()).dump() + " is not the settings record's " + want.dump());
    }
  }
  if (record.value("complete", Json()) == false) {
    part.Partial = true;
    return {}; // a stopped batch's row: which runs it holds, only a runs file tells
  }
  auto row = SavedRow(record, held.Cell, part.Range.Runs);
  if (!row) {
    return row.refusal();
  }
  if (held.Cell.Batch.QueryFrom == QueryPick::Auto) {
    RecordFields fields(record);
    const double found = fields.Real("queries", 0.0, MostQueryField);
    if (fields.Problem()) {
      return Refuse(*fields.Problem());
    }
    if (held.FoundH && *held.FoundH != found) {
      return Refuse("queries " + Json(found).dump() + " of " + ShapeText(held.Cell.Shape) +
                    " is not the H another part found, " + Json(*held.FoundH).dump());
    }
    held.FoundH = found;
    row->Batch.QueryField = found;
  }
  held.Rows.emplace_back(part.Range, *row);
  return {};
}

Expected<void> Merger::Run(const Json& record, Part& part) {
  auto cell = CellOf(record);
  if (!cell) {
    return cell.refusal();
  }
  CellHeld& held = **cell;
  RecordFields fields(record);
  const std::int64_t index = fields.Count("run", part.Range.First, part.Range.End() - 1);
  const std::uint64_t seed = fields.Seed("run_seed");
  if (!fields.Problem() && seed != RunSeed(request_.Batch.Seed, index)) {
    fields.Fault("run_seed", std::to_string(seed) + " is not the seed of run " + std::to_string(index));
  }
  if (!fields.Problem() && record.contains("run_seed_text") && record["run_seed_text"] != std::to_string(seed)) {
    fields.Fault("run_seed_text", "is not run_seed's text");
  }
  if (fields.Problem()) {
    return Refuse(*fields.Problem());
  }
  const auto run = SavedRun(record, held.Cell);
  if (!run) {
    return run.refusal();
  }
  const std::size_t partIndex = parts_.size() - 1;
  const auto [at, added] = held.Runs.try_emplace(index, *run, partIndex);
  if (!added && at->second.second == partIndex) {
    return Refuse("run " + std::to_string(index) + " of " + ShapeText(held.Cell.Shape) + " is given twice");
  }
  // The same run made by two parts is the same run: the seed decides it.
  if (!added && at->second.first != *run) {
    return Refuse("run " + std::to_string(index) + " of " + ShapeText(held.Cell.Shape) + " differs from that of " +
                  Quoted(parts_[at->second.second].File));
  }
  return {};
}

Expected<void> Merger::End(const Json& record, Part& part) {
  RecordFields fields(record);
  part.Ended = true;
  part.Finished = fields.Flag("complete");
  fields.Count("shapes_done", 0, static_cast<std::int64_t>(cells_.size()));
  const Json stop = record.value("stopped_by", Json());
  if (!fields.Problem() && (part.Finished ? !stop.is_null() : !stop.is_string() || stop.get<std::string>().empty())) {
    fields.Fault("stopped_by", stop.dump() + (part.Finished ? " is given for a complete part" : " names no stop"));
  }
  if (fields.Problem()) {
    return Refuse(*fields.Problem());
  }
  part.StoppedBy = stop.is_string() ? stop.get<std::string>() : part.Finished ? "" : "a stop";
  return {};
}

// Checks that a part that says it is complete holds every record of its grid.
Expected<void> Merger::Close(Part& part) {
  if (!part.Ended) {
    part.StoppedBy = "a part cut short";
  }
  const auto partCells = std::count(inPart_.begin(), inPart_.end(), true);
  const auto wanted = static_cast<std::int64_t>(partCells) * (byRuns_.value_or(false) ? part.Range.Runs : 1);
  if (part.Finished && (part.Partial || part.Records != wanted)) {
    return Refuse("its end record says it is complete, but it holds " + std::to_string(part.Records) + " of the " +
                  std::to_string(wanted) + " " + (byRuns_.value_or(false) ? "runs" : "rows") + " of its grid");
  }
  return {};
}

// The cell's row over the runs of the parts' range: complete when the parts
// hold every run of it, else partial over those they hold.
Expected<ShapeRow> Merger::CellRow(CellHeld& cell, const RunRange& range) {
  ShapeRow row{cell.Cell.Shape, cell.Cell.Batch, {}, std::nullopt, false};
  row.Batch.First = range.First;
  row.Batch.Runs = range.Runs;
  if (cell.FoundH) {
    row.Batch.QueryField = *cell.FoundH;
  }
  if (byRuns_.value_or(false)) {
    std::vector<RunRecord> records;
    records.reserve(cell.Runs.size());
    for (const auto& [index, held] : cell.Runs) {
      records.push_back(held.first);
    }
    row.Summary = Summarise(records, row.Shape);
    row.Complete = static_cast<std::int64_t>(records.size()) == range.Runs;
    if (cells_.size() == 1) {
      records_ = std::move(records);
    }
    return row;
  }
  std::sort(cell.Rows.begin(), cell.Rows.end(),
            [](const auto& a, const auto& b) { return a.first.First < b.first.First; });
  std::vector<ShapeRow> rows;
  std::int64_t held = 0;
  for (std::size_t i = 0; i < cell.Rows.size(); ++i) {
    if (i > 0 && cell.Rows[i].first.First < cell.Rows[i - 1].first.End()) {
      return Refuse("merge: " + Quoted(parts_.front().File) + ": runs from " +
                    std::to_string(cell.Rows[i].first.First) + " of " + ShapeText(row.Shape) + " are in two parts");
    }
    held += cell.Rows[i].first.Runs;
    rows.push_back(cell.Rows[i].second);
  }
  if (!rows.empty()) {
    row = PooledRow(rows, row);
  }
  row.Complete = held == range.Runs;
  return row;
}

// The request of the parts as the merge made it: its own provenance and
// threads, each part's beside it. The merge reads its parts on one thread of
// one process; the threads each part ran on are its own.
LabSettings Merger::Request() const {
  LabSettings request = request_;
  request.Origin.Parts = origins_;
  request.Batch.Threads = 1;
  request.Batch.Processes = 1;
  request.Batch.Cpus = 0;
  return request;
}

Expected<MergedOutput> Merger::Result() {
  MergedOutput out;
  out.Settings = Request();
  // The parts' runs, in order, must make one range without a gap.
  std::vector<RunRange> ranges;
  for (const auto& part : parts_) {
    ranges.push_back(part.Range);
  }
  std::sort(ranges.begin(), ranges.end(), [](const RunRange& a, const RunRange& b) { return a.First < b.First; });
  RunRange whole = ranges.front();
  for (const auto& range : ranges) {
    if (range.First > whole.End()) {
      return Refuse("merge: " + Quoted(parts_.front().File) + ": " + RunsText(whole.End(), range.First - 1) +
                    " are in no part");
    }
    whole.Runs = std::max(whole.End(), range.End()) - whole.First;
  }
  out.Settings.Batch.First = whole.First;
  out.Settings.Batch.Runs = whole.Runs;
  for (auto& cell : cells_) {
    auto row = CellRow(cell, whole);
    if (!row) {
      return row.refusal();
    }
    if (!row->Complete && out.Missing.empty()) {
      out.Missing = ShapeText(row->Shape) + " has " + std::to_string(row->Summary.Runs) + " of the " +
                    std::to_string(whole.Runs) + " runs from " + std::to_string(whole.First);
    }
    out.Complete = out.Complete && row->Complete;
    if (row->Summary.Runs > 0) {
      out.Rows.push_back(*row);
    }
  }
  for (const auto& part : parts_) {
    if (!out.Complete && out.StoppedBy.empty()) {
      out.StoppedBy = part.StoppedBy;
    }
  }
  if (!out.Complete && out.StoppedBy.empty()) {
    out.StoppedBy = "runs in no part";
  }
  out.Records = std::move(records_);
  return out;
}

MergedOutput Merger::Stopped() const {
  MergedOutput out;
  out.Settings = Request();
  out.Stopped = true;
  out.Complete = false;
  out.RequestRead = !cells_.empty();
  return out;
}

} // namespace

Expected<MergedOutput> MergeOutputs(const std::vector<std::string>& files, const std::function<bool()>& stopped) {
  if (files.empty()) {
    return Refuse("merge: no files to merge");
  }
  try {
    Merger merger(stopped);
    for (const auto& file : files) {
      const auto read = merger.Read(file);
      if (!read) {
        return read.refusal();
      }
      if (!*read) {
        return merger.Stopped();
      }
    }
    return merger.Result();
  } catch (const std::bad_alloc&) {
    return Refuse("merge: out of memory", 1);
  }
}

} // namespace quorvan::lab
