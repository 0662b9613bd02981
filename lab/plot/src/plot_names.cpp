#include "plot_names.h"

#include <charconv>

#include "plot.h"
#include "plot_math.h"

namespace quorvan::lab {
namespace plotting {

namespace {

// A double as the shortest text that reads back as it.
std::string Shortest(double value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc{} ? std::string(buffer, end) : std::string("nan");
}

// The words of a series without queries, which a title leaves out.

} // namespace

// How a series' queries are written.
std::string QueriesText(const BatchSettings& batch) {
  if (!batch.Queries) {
    return std::string(RandomInputs);
  }
  switch (batch.QueryFrom) {
  case QueryPick::Auto:
    return "H auto";
  case QueryPick::PerL:
    return "H per L";
  case QueryPick::Fixed:
    break;
  }
  return "H=" + Shortest(batch.QueryField);
}

// Whether the facet tells some of the series apart, among those it applies to.
bool Differs(Facet facet, const std::vector<SeriesFit>& series) {
  std::string seen;
  for (const auto& s : series) {
    const std::string text = facet(s);
    if (!text.empty() && !seen.empty() && text != seen) {
      return true;
    }
    seen = text.empty() ? seen : text;
  }
  return false;
}

// The texts of the facets, of the series, that differ among them (or that
// they share), joined by `between`.
std::string FacetText(std::span<const Facet> facets, const std::vector<SeriesFit>& series, const SeriesFit& one,
                      bool differing, const char* between) {
  std::string text;
  for (const Facet facet : facets) {
    const std::string part = facet(one);
    if (!part.empty() && Differs(facet, series) == differing && (differing || part != RandomInputs)) {
      text += (text.empty() ? "" : between) + part;
    }
  }
  return text;
}

} // namespace plotting

std::vector<std::string> SeriesNames(const std::vector<SeriesFit>& series) {
  using plotting::AttackFacets, plotting::BatchFacets, plotting::FacetText, plotting::ShapeFacets;
  std::vector<std::string> names;
  for (const auto& s : series) {
    std::string name = FacetText(ShapeFacets, series, s, true, " ");
    for (const auto& part :
         {FacetText(AttackFacets, series, s, true, " "), FacetText(BatchFacets, series, s, true, ", ")}) {
      name += (name.empty() || part.empty() ? "" : ", ") + part;
    }
    names.push_back(name);
  }
  return names;
}

namespace plotting {

QString SharedText(const LabSettings& settings, const std::vector<SeriesFit>& series) {
  std::string text = FacetText(ShapeFacets, series, series.front(), false, " ");
  const std::string batch = FacetText(BatchFacets, series, series.front(), false, ", ");
  text += (text.empty() || batch.empty() ? "" : ", ") + batch;
  return Escaped(text) + (text.empty() ? "" : ", ") + Unbroken("seed " + QString::number(settings.Batch.Seed)) + ", " +
         QString::number(settings.Batch.Runs) + " runs " + Unbroken("per " + Symbol("L")) + ", " +
         Unbroken("95% intervals");
}

} // namespace plotting
} // namespace quorvan::lab
