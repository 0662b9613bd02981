#pragma once

#include <string>
#include <vector>

#include "options.h"
#include "resources.h"

namespace CLI {
class App;
class Option;
} // namespace CLI

namespace quorvan::lab {

// The text of the dynamics command's own options, as given.
struct DynamicsTexts {
  std::string Points = "500", Until, BinWidth = "0.05", Plot, PlotSize, PlotFont, PlotDpi;
  CLI::Option* UntilOption = nullptr;
  CLI::Option* PlotOption = nullptr;
  CLI::Option* SizeOption = nullptr;
  CLI::Option* FontOption = nullptr;
  CLI::Option* DpiOption = nullptr;
};

// Adds the dynamics command to the program's command line: its own options,
// into texts, and every option of sync, which it passes on to sync's reading.
CLI::App* AddDynamicsCommand(CLI::App& app, const CLI::App& sync, DynamicsTexts& texts);

// After the dynamics command was parsed: reads the request its arguments
// other than its own make, as sync reads them, then its own options; a
// request that runs has Dynamics set.
ParsedCommandLine ReadDynamicsCommand(const CLI::App& dynamics, const DynamicsTexts& texts,
                                      const MachineResources& machine, std::size_t helpWidth);

} // namespace quorvan::lab
