#include "column_types.h"

#include <pybind11/stl.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "attack.h"
#include "columns.h"
#include "request_options.h"
#include "request_rules.h"
#include "resources.h"

namespace quorvan::python {

namespace py = pybind11;
using namespace quorvan::lab;

namespace {

// What one column holds over every record the lab can write: the kinds of
// its values (the Cell alternatives), whether it is ever null, and the
// words it takes, by the seed and fit reason of the requests asked.
struct Seen {
  std::set<std::size_t> Kinds;
  bool Null = false;
  std::map<int, std::set<std::string>> Words; // by variant of the requests
};

void Note(Seen& seen, const Cell& cell, int variant) {
  if (std::holds_alternative<std::monostate>(cell)) {
    seen.Null = true;
    return;
  }
  seen.Kinds.insert(cell.index());
  if (const auto* word = std::get_if<std::string_view>(&cell)) {
    seen.Words[variant].emplace(*word);
  }
}

// The option of sync with the flag, from the lab's table.
const RequestOption& SyncOption(std::string_view flag) { return *FindOption(flag, SyncCommand); }

// Requests that together give every figure and every word of a record: each
// rule, attack (and none), kind of queries, step limit or none and success
// criterion, from the lab's own tables. The variant changes the seed alone.
std::vector<LabSettings> EveryChoice(int variant) {
  // Every word of an option, or of an option of its own syntax every word its texts can be.
  const auto words = [](std::string_view flag) {
    const auto& option = SyncOption(flag);
    const auto& names = option.Names.empty() ? option.Offers : option.Names;
    return GivenValue(std::vector<std::string>(names.begin(), names.end()));
  };
  std::vector<LabSettings> requests;
  for (const char* success : {"exact", "overlap:0.5", "mean-overlap:0.5"}) {
    for (const std::uint64_t steps : {0, 100}) {
      std::vector<std::pair<const RequestOption*, GivenValue>> given{
          {&SyncOption("-K"), std::uint64_t{2}},
          {&SyncOption("-N"), std::uint64_t{2}},
          {&SyncOption("-L"), std::vector<std::uint64_t>{1, 2}},
          {&SyncOption("--rule"), words("--rule")},
          {&SyncOption("--attack"), words("--attack")},
          {&SyncOption("--queries"), std::vector<std::string>{"none", "1", "auto", "1:1", "2:1"}},
          {&SyncOption("--runs"), std::uint64_t{1}},
          {&SyncOption("--seed"), static_cast<std::uint64_t>(variant + 1)},
          {&SyncOption("--success"), std::string(success)}};
      if (steps != 0) {
        given.emplace_back(&SyncOption("--max-steps"), std::to_string(steps));
      }
      if (auto request = MakeRequest(SyncCommand, given, ThisMachine())) {
        requests.push_back(std::move(request->Settings));
      }
    }
  }
  return requests;
}

// Every column of the records of every request, with rows of no and of some
// successful runs and fits that could and could not be made.
std::map<std::string, std::map<std::string, Seen>> Survey() {
  std::map<std::string, std::map<std::string, Seen>> seen;
  for (int variant = 0; variant < 2; ++variant) {
    for (const LabSettings& settings : EveryChoice(variant)) {
      for (const GridCell& cell : CellGrid(settings)) {
        for (const std::int64_t successes : {0, 1}) {
          ShapeRow row{cell.Shape, cell.Batch, {}, 0.0, true};
          row.Summary.Runs = 1;
          row.Summary.Successes = successes;
          row.Summary.RanksExact = successes > 0;
          SeriesFit series{cell.Shape.K, cell.Shape.N, cell.Batch, {}, {}};
          series.Steps.Valid = series.Broken.Valid = successes > 0;
          // A fit with degrees of freedom, whose record holds its parameters.
          series.Steps.Quality.Dof = series.Broken.Quality.Dof = successes > 0 ? 1 : 0;
          series.Steps.Missing = series.Broken.Missing = "reason " + std::to_string(variant);
          const std::vector<SeriesFit> fits{series};
          for (const Column& column : Columns()) {
            const std::string key(column.Key);
            if (column.OfShape != nullptr) {
              Note(seen["shape"][key], column.OfShape(settings, row), variant);
            }
            for (const FitRecord& record : FitRecords(settings, fits)) {
              if (column.OfFit != nullptr) {
                Note(seen["fit"][key], column.OfFit(settings, record), variant);
              }
            }
          }
        }
      }
    }
  }
  return seen;
}

// The kind of a column for the frames: int, uint, float, bool, category (a
// word of the request's choices, with every word it can take) or text (a
// word that the seed or the figures decide, such as a fit's reason).
py::tuple TypeOf(const Seen& seen) {
  static const char* const Kinds[] = {"none", "int", "uint", "float", "word", "bool"};
  std::string kind = seen.Kinds.empty() ? "none" : Kinds[*seen.Kinds.rbegin()];
  // A count and a real in one column make a real column.
  if (seen.Kinds.count(3) > 0) {
    kind = "float";
  }
  py::list words;
  if (kind == "word") {
    const std::set<std::string> none;
    const auto at = [&](int variant) -> const std::set<std::string>& {
      const auto found = seen.Words.find(variant);
      return found == seen.Words.end() ? none : found->second;
    };
    kind = at(0) == at(1) ? "category" : "text";
    for (const auto& word : at(0)) {
      words.append(word);
    }
  }
  return py::make_tuple(kind, seen.Null, words);
}

} // namespace

void BindColumns(py::module_& module) {
  module.def(
      "_column_types",
      [] {
        py::dict out;
        // In the records' order, that of the columns.
        for (const auto& [record, columns] : Survey()) {
          py::dict types;
          for (const Column& column : Columns()) {
            if (const auto found = columns.find(std::string(column.Key)); found != columns.end()) {
              types[py::str(found->first)] = TypeOf(found->second);
            }
          }
          out[py::str(record)] = types;
        }
        return out;
      },
      "For shape and fit records: each column's kind, whether it can be null, and the words of a category.");
}

} // namespace quorvan::python
