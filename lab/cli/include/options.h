#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dynamics_request.h"
#include "help_formatter.h"
#include "message_text.h"
#include "request_options.h"
#include "request_rules.h"
#include "resources.h"
#include "settings.h"
#include "value_readers.h"

namespace CLI {
class App;
}

namespace quorvan::lab {

// An option given on the command line, with its value as given.
using GivenOption = std::pair<const RequestOption*, GivenValue>;

// The outcome of reading a command line.
struct ParsedCommandLine {
  bool Run = false;    // Settings hold a request that can run to its end
  int ExitStatus = 0;  // when not Run: 0 after --help or --version, 2 after a refusal
  std::string Message; // the help or version text (for standard output) or one line saying what was refused
  std::string Warning; // when Run: a line for standard error, such as more threads than CPUs; else empty
  LabSettings Settings;
  std::vector<std::string> MergeFiles; // when Run: the files to merge, for the merge command; empty for sync
  // For merge: the plot and fit options given, set once the merged grid is known.
  std::vector<GivenOption> MergeFigures;
  // When Run: what the dynamics command asks beyond its request; empty for sync.
  std::optional<DynamicsRequest> Dynamics;
};

// Sets the figure options merge was given into the settings of the merged
// grid and checks them against it.
Expected<void> SetMergeFigures(const std::vector<GivenOption>& given, LabSettings& settings);

// Reads the arguments after the program name and checks every value and the
// memory the request needs against the machine, so that a request that runs
// can run to its end. The threads default to the machine's cores. The help
// is wrapped to helpWidth columns (at least MinimumHelpWidth). When given,
// inspect is shown the whole command line's definition before the arguments
// are read: the manual's reference of the options is made from it.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args, const MachineResources& machine,
                                   std::size_t helpWidth = TerminalWidth(),
                                   const std::function<void(const CLI::App&)>& inspect = {});

} // namespace quorvan::lab
