#pragma once

#include <QString>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "attack.h"
#include "settings.h"
#include "statistics.h"

// How the series of a plot are named: by the facets in which they differ,
// the title by those they share.
namespace quorvan::lab::plotting {

// The words of a series without queries, which a title leaves out.
inline constexpr std::string_view RandomInputs = "random inputs";

// How a series' queries are written.
std::string QueriesText(const BatchSettings& batch);

// One way in which series may differ, as the legend writes it; empty where
// it does not apply.
using Facet = std::string (*)(const SeriesFit&);
inline constexpr Facet ShapeFacets[] = {
    [](const SeriesFit& s) { return "K=" + std::to_string(s.K); },
    [](const SeriesFit& s) { return "N=" + std::to_string(s.N); },
};
inline constexpr Facet BatchFacets[] = {
    [](const SeriesFit& s) { return "rule " + std::string(RuleName(s.Batch.Rule)); },
    [](const SeriesFit& s) { return QueriesText(s.Batch); },
    [](const SeriesFit& s) {
      return s.Batch.MaxSteps > 0 ? "at most " + std::to_string(s.Batch.MaxSteps) + " steps" : std::string();
    },
};
inline constexpr Facet AttackFacets[] = {
    [](const SeriesFit& s) {
      return s.Batch.Attack != nullptr ? std::string(AttackName(s.Batch.Attack)) : "no attack";
    },
    [](const SeriesFit& s) {
      return s.Batch.Attack != nullptr ? "M=" + std::to_string(s.Batch.Attackers) : std::string();
    },
};

// Whether the facet tells some of the series apart, among those it applies to.
bool Differs(Facet facet, const std::vector<SeriesFit>& series);

// The texts of the facets, of the series, that differ among them (or that
// they share), joined by `between`.
std::string FacetText(std::span<const Facet> facets, const std::vector<SeriesFit>& series, const SeriesFit& one,
                      bool differing, const char* between);

// The settings the series of a plot share, for its caption (rich text): the
// shape, the batch's choices, the seed and the runs, and what the bars are.
QString SharedText(const LabSettings& settings, const std::vector<SeriesFit>& series);

} // namespace quorvan::lab::plotting
