#pragma once

#include <string>
#include <vector>

#include "expected.h"
#include "settings.h"

// The setters of the options whose values are texts of their own syntax,
// read with the request's grid and attacks known: each takes the option's
// texts (one for a single value, the items of a list) and refuses, naming the
// option, what it cannot take.
namespace quorvan::lab::setters {

// --attack: NAME or NAME:M items, none for no eavesdroppers.
Expected<void> Attacks(LabSettings& settings, const std::vector<std::string>& items);
// --queries: none, H, auto or L:H pairs.
Expected<void> Queries(LabSettings& settings, const std::vector<std::string>& items);
// --max-steps: step limits from 1 to the most the grid's largest K and N allow, each once.
Expected<void> StepLimits(LabSettings& settings, const std::vector<std::string>& items);
// --success: exact, overlap:q or mean-overlap:q.
Expected<void> Success(LabSettings& settings, const std::vector<std::string>& texts);
// --plot-size, --plot-font, --plot-dpi and --plot-axis.
Expected<void> PlotSize(LabSettings& settings, const std::vector<std::string>& texts);
Expected<void> PlotFont(LabSettings& settings, const std::vector<std::string>& texts);
Expected<void> PlotDpi(LabSettings& settings, const std::vector<std::string>& texts);
Expected<void> PlotAxis(LabSettings& settings, const std::vector<std::string>& texts);
// --fit-l and --plateau: a value for every series and ATTACK=VALUE items.
Expected<void> FitL(LabSettings& settings, const std::vector<std::string>& items);
Expected<void> Plateau(LabSettings& settings, const std::vector<std::string>& items);
// --bin-width of dynamics.
Expected<void> BinWidth(LabSettings& settings, const std::vector<std::string>& texts);

} // namespace quorvan::lab::setters
