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

// The overlap q of each success criterion: one beside one criterion, a list
// beside the list of a swept one.
void ReadOverlaps(const Json& settings, LabSettings& request, RecordFields& fields) {
  const auto found = settings.find("success_overlap");
  if (found == settings.end() || !found->is_array()) {
    if (const auto least = fields.RealOrNull("success_overlap", 0.0, 1.0)) {
      request.Batch.Success.Least = *least;
    }
    return;
  }
  if (found->size() != request.Successes.size()) {
    fields.Fault("success_overlap", "holds " + std::to_string(found->size()) + " values for " +
                                        std::to_string(request.Successes.size()) + " criteria of success");
    return;
  }
  std::size_t i = 0;
  EachItem(settings, "success_overlap", fields, [&](RecordFields& one, const Json&) {
    if (const auto least = one.RealOrNull("success_overlap", 0.0, 1.0)) {
      request.Successes[i].Least = *least;
    }
    ++i;
  });
}

// The choices of every batch: the vote's schedule, the success criterion,
// the query construction and the pilot of an automatic H.
void ReadChoices(const Json& settings, LabSettings& request, RecordFields& fields) {
  BatchSettings& batch = request.Batch;
  // A swept choice is a list of its values, each read as the one value would be.
  const auto oneOrEach = [&](const char* key, const auto& read) {
    if (const auto found = settings.find(key); found != settings.end() && found->is_array()) {
      EachItem(settings, key, fields, [&](RecordFields& one, const Json& item) { read(one, Json{{key, item}}, true); });
    } else {
      read(fields, settings, false);
    }
  };
  oneOrEach("majority_start", [&](RecordFields& one, const Json&, bool each) {
    const auto start = one.CountOrNull("majority_start", 0, Most64).value_or(batch.Majority.Start);
    (each ? request.MajorityStarts.emplace_back() : batch.Majority.Start) = start;
  });
  oneOrEach("majority_period", [&](RecordFields& one, const Json&, bool each) {
    const auto period = one.CountOrNull("majority_period", 1, Most64).value_or(batch.Majority.Period);
    (each ? request.MajorityPeriods.emplace_back() : batch.Majority.Period) = period;
  });
  oneOrEach("success", [&](RecordFields& one, const Json& holder, bool each) {
    const SuccessKind kind = NamedOrNull(holder, "success", SuccessNames, one).value_or(SuccessKind::Exact);
    (each ? request.Successes.emplace_back() : batch.Success).Kind = kind;
  });
  ReadOverlaps(settings, request, fields);
  oneOrEach("query_construction", [&](RecordFields& one, const Json& holder, bool each) {
    const bool uniform = NamedOrNull(holder, "query_construction", ConstructionNames, one).value_or(false);
    if (each) {
      request.Constructions.push_back(uniform);
    } else {
      batch.UniformQueries = uniform;
    }
  });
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
