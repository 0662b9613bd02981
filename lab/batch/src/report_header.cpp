#include "report_header.h"

#include <algorithm>

#include "attack.h"
#include "batch.h"
#include "columns.h"
#include "report_text.h"

namespace quorvan::lab {

namespace {

using Json = OrderedJson;

// The value of a queries choice as the JSON formats echo it: null for random
// inputs, H, "auto", or an object of H by L.
Json QueryJson(const QueryChoice& choice) {
  if (!choice.On) {
    return nullptr;
  }
  if (choice.Pick == QueryPick::Auto) {
    return "auto";
  }
  if (choice.Pick == QueryPick::PerL) {
    Json byL = Json::object();
    for (const auto& [L, field] : choice.PerL) {
      byL[std::to_string(L)] = UnsignedZero(field);
    }
    return byL;
  }
  return UnsignedZero(choice.Field);
}

// The values of a choice the request sweeps, or its one value, each as JSON.
template <class T, class Value> Json ChoiceList(const std::vector<T>& list, const T& single, const Value& value) {
  Json values = Json::array();
  for (const auto& item : list.empty() ? std::vector<T>{single} : list) {
    values.push_back(value(item));
  }
  return values;
}

// A choice the grid may sweep that JSON writes as one value unless it is
// swept: the list of its values then.
template <class T, class Value> Json OneOrList(const std::vector<T>& list, const T& single, const Value& value) {
  return list.empty() ? Json(value(single)) : ChoiceList(list, single, value);
}

Json AsJson(std::int64_t value) { return value; }

// The request as the JSON formats echo it; each choice the grid sweeps as a
// list, as K, N and L are.
Json SettingsObject(const LabSettings& settings) {
  const auto& batch = settings.Batch;
  const bool attack = HasAttack(settings);
  const bool votes = AnyAttackVotes(settings);
  const bool overlap = attack && (batch.Success.Kind != SuccessKind::Exact ||
                                  std::any_of(settings.Successes.begin(), settings.Successes.end(),
                                              [](const SuccessCriterion& c) { return c.Kind != SuccessKind::Exact; }));
  const bool queries = batch.Queries || std::any_of(settings.Queries.begin(), settings.Queries.end(),
                                                    [](const QueryChoice& q) { return q.On; });
  return Json{
      {"K", settings.Ks},
      {"N", settings.Ns},
      {"L", settings.Ls},
      {"shape_count", ShapeCount(settings)},
      {"rule", ChoiceList(settings.Rules, batch.Rule, [](tLearningRule r) { return std::string(RuleName(r)); })},
      {"attack", AttackItems(settings, true)},
      {"attackers",
       Nullable(attack, ChoiceList(settings.AttackerCounts, batch.Attackers, [](std::int32_t m) { return Json(m); }))},
      {"queries",
       ChoiceList(settings.Queries, QueryChoice{batch.Queries, batch.QueryFrom, batch.QueryField, {}}, QueryJson)},
      {"query_construction", Nullable(queries, OneOrList(settings.Constructions, batch.UniformQueries,
                                                         [](bool u) { return Json(NameOf(ConstructionNames, u)); }))},
      {"pilot_runs", settings.PilotRuns},
      {"pilot_measure", NameOf(PilotMeasureNames, settings.Pilot)},
      {"max_steps",
       ChoiceList(settings.StepLimits, batch.MaxSteps, [](std::int64_t m) { return Nullable(m > 0, Json(m)); })},
      {"seed", batch.Seed},
      {"seed_text", std::to_string(batch.Seed)},
      {"first", batch.First},
      {"runs", batch.Runs},
      {"threads", batch.Threads},
      {"processes", batch.Processes},
      {"plot", Nullable(!settings.PlotPath.empty(), settings.PlotPath)},
      {"runs_out", Nullable(!settings.RunsPath.empty(), settings.RunsPath)},
      {"fits_out", Nullable(!settings.FitsPath.empty(), settings.FitsPath)},
      {"majority_start", Nullable(votes, OneOrList(settings.MajorityStarts, batch.Majority.Start, AsJson))},
      {"majority_period", Nullable(votes, OneOrList(settings.MajorityPeriods, batch.Majority.Period, AsJson))},
      {"success",
       Nullable(attack, OneOrList(settings.Successes, batch.Success,
                                  [](const SuccessCriterion& c) { return Json(std::string(SuccessName(c.Kind))); }))},
      {"success_overlap", Nullable(overlap, OneOrList(settings.Successes, batch.Success, [](const SuccessCriterion& c) {
                                     return Nullable(c.Kind != SuccessKind::Exact, c.Least);
                                   }))}};
}

// The version of the CSV layout, which the provenance line names: 2 holds
// shape lines alone, without the record column, the fits going to a file of
// their own; 1 had shape and fit lines in one table.
constexpr int CsvLayout = 2;

// How and where an output, or a part of a merge, was made.
Json OriginObject(const Provenance& origin) {
  Json parts = Json::array();
  for (const auto& part : origin.Parts) {
    parts.push_back(OriginObject(part));
  }
  return Json{{"version", origin.Version.empty() ? std::string(ProgramVersion()) : origin.Version},
              {"command_line", origin.CommandLine},
              {"started_at", origin.StartedAt},
              {"host", origin.Host},
              {"working_directory", origin.WorkingDirectory},
              {"threads", Nullable(origin.Threads > 0, origin.Threads)},
              {"processes", Nullable(origin.Processes > 0, origin.Processes)},
              {"parts", parts}};
}

} // namespace

Json Header(const LabSettings& settings) {
  const Json origin = OriginObject(settings.Origin);
  return Json{{"schema_version", SchemaVersion},
              {"program", "quorvan-lab"},
              {"version", origin["version"]},
              {"command_line", origin["command_line"]},
              {"started_at", origin["started_at"]},
              {"host", origin["host"]},
              {"working_directory", origin["working_directory"]},
              {"parts", origin["parts"]},
              {"settings", SettingsObject(settings)}};
}

Json EndingFields(const ReportEnding& ending) {
  return Json{{"complete", ending.Complete},
              {"stopped_by", Nullable(!ending.StoppedBy.empty(), std::string(ending.StoppedBy))},
              {"shapes_done", ending.ShapesDone}};
}

std::vector<Json> AttackItems(const LabSettings& settings, bool json) {
  std::vector<Json> items;
  const auto attacks =
      settings.Attacks.empty() ? std::vector<const AttackType*>{settings.Batch.Attack} : settings.Attacks;
  for (std::size_t i = 0; i < attacks.size(); ++i) {
    if (attacks[i] == nullptr) {
      items.push_back(json ? Json(nullptr) : Json("none"));
      continue;
    }
    const bool own = i < settings.AttackersOf.size() && settings.AttackersOf[i] > 0;
    std::string item(AttackName(attacks[i]));
    if (own) {
      item += ':';
      item += std::to_string(settings.AttackersOf[i]);
    }
    items.push_back(item);
  }
  return items;
}

std::string ProvenanceLine(const LabSettings& settings, bool csv) {
  const auto& origin = settings.Origin;
  return "# program=quorvan-lab version=" + std::string(ProgramVersion()) +
         (csv ? " csv_layout=" + std::to_string(CsvLayout) : std::string()) + " started_at=" + origin.StartedAt +
         " host=" + origin.Host + " processes=" + std::to_string(settings.Batch.Processes) +
         " threads=" + std::to_string(settings.Batch.Threads) + " command_line=" + origin.CommandLine + "\n";
}

} // namespace quorvan::lab
