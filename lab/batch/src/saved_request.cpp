#include "saved_request.h"

#include <charconv>
#include <limits>

#include "attack.h"
#include "record_fields.h"
#include "request_rules.h"
#include "value_readers.h"

namespace quorvan::lab {

namespace {

using Json = nlohmann::json;

constexpr std::int64_t Most64 = std::numeric_limits<std::int64_t>::max();

// The list under the key, or a fault of the key when it is none.
const Json* ListOf(const Json& settings, const char* key, RecordFields& fields) {
  const auto found = settings.find(key);
  if (found == settings.end() || !found->is_array() || found->empty() ||
      found->size() > static_cast<std::size_t>(MostValues)) {
    fields.Fault(key, "is not a list of 1 to " + std::to_string(MostValues) + " values");
    return nullptr;
  }
  return &*found;
}

// Each item of a list read by one RecordFields of a one-key object, so that
// every item is checked as a field is and named by its list.
template <class Read> void EachItem(const Json& settings, const char* key, RecordFields& fields, const Read& read) {
  const Json* list = ListOf(settings, key, fields);
  for (std::size_t i = 0; list != nullptr && i < list->size() && !fields.Problem(); ++i) {
    const Json item{{key, (*list)[i]}};
    RecordFields one(item);
    read(one, (*list)[i]);
    if (one.Problem()) {
      fields.Fault(key, "item " + std::to_string(i) + ": " + one.Problem()->substr(std::string_view(key).size() + 1));
    }
  }
}

std::vector<std::int32_t> Sides(const Json& settings, const char* key, RecordFields& fields) {
  std::vector<std::int32_t> sides;
  EachItem(settings, key, fields, [&](RecordFields& one, const Json&) {
    sides.push_back(static_cast<std::int32_t>(one.Count(key, 1, MostShapeValue)));
  });
  return sides;
}

// An attack item: its name, and its own attackers after a colon.
void ReadAttack(LabSettings& request, RecordFields& one, const Json& item) {
  if (item.is_null()) {
    request.Attacks.push_back(nullptr);
    request.AttackersOf.push_back(0);
    return;
  }
  const std::string text = item.is_string() ? item.get<std::string>() : std::string();
  const auto colon = text.find(':');
  const AttackType* attack = FindAttack(std::string_view(text).substr(0, colon));
  std::int32_t own = 0;
  if (colon != std::string::npos) {
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data() + colon + 1, end, own);
    if (ec != std::errc{} || stop != end || own < 1 || own > MostAttackers) {
      attack = nullptr;
    }
  }
  if (attack == nullptr) {
    one.Fault("attack", item.dump() + " is not an attack (a name, or a name and its attackers as name:M)");
  }
  request.Attacks.push_back(attack);
  request.AttackersOf.push_back(own);
}

void ReadQueries(LabSettings& request, RecordFields& one, const Json& item) {
  QueryChoice choice;
  choice.On = !item.is_null();
  if (item == "auto") {
    choice.Pick = QueryPick::Auto;
  } else if (item.is_object()) {
    choice.Pick = QueryPick::PerL;
    for (const auto& [L, field] : item.items()) {
      std::int32_t side = 0;
      const auto [stop, ec] = std::from_chars(L.data(), L.data() + L.size(), side);
      const Json pair{{"queries", field}};
      RecordFields h(pair);
      const double value = h.Real("queries", 0.0, MostQueryField);
      if (ec != std::errc{} || stop != L.data() + L.size() || h.Problem()) {
        one.Fault("queries", "holds " + Json{{L, field}}.dump() + ", not an L and its H");
      }
      choice.PerL.emplace_back(side, value);
    }
  } else if (choice.On) {
    choice.Field = one.Real("queries", 0.0, MostQueryField);
  }
  request.Queries.push_back(choice);
}

// The choices a request sweeps.
void ReadSwept(const Json& settings, LabSettings& request, RecordFields& fields) {
  EachItem(settings, "rule", fields, [&](RecordFields& one, const Json& item) {
    const auto rule = ValueOf(RuleNames, item.is_string() ? item.get<std::string>() : std::string());
    if (!rule) {
      one.Fault("rule", item.dump() + " is not a learning rule");
    }
    request.Rules.push_back(rule.value_or(tLearningRule::Hebbian));
  });
  EachItem(settings, "attack", fields, [&](RecordFields& one, const Json& item) { ReadAttack(request, one, item); });
  if (const auto found = settings.find("attackers"); found != settings.end() && !found->is_null()) {
    EachItem(settings, "attackers", fields, [&](RecordFields& one, const Json&) {
      request.AttackerCounts.push_back(static_cast<std::int32_t>(one.Count("attackers", 1, MostAttackers)));
    });
  }
  EachItem(settings, "queries", fields, [&](RecordFields& one, const Json& item) { ReadQueries(request, one, item); });
  EachItem(settings, "max_steps", fields, [&](RecordFields& one, const Json&) {
    request.StepLimits.push_back(one.CountOrNull("max_steps", 1, Most64).value_or(0));
  });
}

// A name of one of the tables, or nothing where the record gives null.
template <class T, std::size_t Count>
std::optional<T> NamedOrNull(const Json& settings, const char* key, const std::array<Named<T>, Count>& table,
                             RecordFields& fields) {
  const auto found = settings.find(key);
  if (found == settings.end() || found->is_null()) {
    return std::nullopt;
  }
  const auto value = ValueOf(table, found->is_string() ? found->get<std::string>() : std::string());
  if (!value) {
    fields.Fault(key, found->dump() + " is not one of its names");
  }
  return value;
}

// The choices of every batch: the vote's schedule, the success criterion,
// the query construction and the pilot of an automatic H.
void ReadChoices(const Json& settings, LabSettings& request, RecordFields& fields) {
  BatchSettings& batch = request.Batch;
  batch.Majority.Start = fields.CountOrNull("majority_start", 0, Most64).value_or(batch.Majority.Start);
  batch.Majority.Period = fields.CountOrNull("majority_period", 1, Most64).value_or(batch.Majority.Period);
  batch.Success.Kind = NamedOrNull(settings, "success", SuccessNames, fields).value_or(SuccessKind::Exact);
  if (const auto least = fields.RealOrNull("success_overlap", 0.0, 1.0)) {
    batch.Success.Least = *least;
  }
  batch.UniformQueries = NamedOrNull(settings, "query_construction", ConstructionNames, fields).value_or(false);
  request.PilotRuns = fields.CountOrNull("pilot_runs", 1, MostRuns).value_or(request.PilotRuns);
  request.Pilot = NamedOrNull(settings, "pilot_measure", PilotMeasureNames, fields).value_or(PilotMeasure::Median);
}

} // namespace

Expected<LabSettings> SavedRequest(const Json& settings) {
  if (!settings.is_object()) {
    return Refuse("the settings record holds no settings object");
  }
  LabSettings request;
  RecordFields fields(settings);
  request.Ks = Sides(settings, "K", fields);
  request.Ns = Sides(settings, "N", fields);
  request.Ls = Sides(settings, "L", fields);
  ReadSwept(settings, request, fields);
  ReadChoices(settings, request, fields);
  BatchSettings& batch = request.Batch;
  batch.Seed = fields.Seed("seed");
  batch.First = fields.Count("first", 0, Most64 - 1);
  batch.Runs = fields.Count("runs", 1, std::min(MostRuns, Most64 - batch.First));
  batch.Threads = static_cast<std::int32_t>(fields.CountOrNull("threads", 1, 1 << 20).value_or(1));
  batch.Processes = static_cast<std::int32_t>(fields.CountOrNull("processes", 1, 1 << 20).value_or(1));
  if (fields.Problem()) {
    return Refuse(*fields.Problem());
  }
  CollapseSingleChoices(request);
  if (ShapeCount(request) > MostShapes) {
    return Refuse("its grid holds more than " + std::to_string(MostShapes) + " cells");
  }
  for (const auto& cell : CellGrid(request)) {
    if (const std::string problem = ShapeProblem(cell.Shape, cell.Batch.MaxSteps); !problem.empty()) {
      return Refuse(problem);
    }
  }
  return request;
}

} // namespace quorvan::lab
