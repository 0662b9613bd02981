#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch.h"

namespace quorvan::lab {

// How the figures are written to standard output.
enum class OutputFormat { Table, Csv, Json };

// What `quorvan-lab sync` was asked to do.
struct LabOptions {
  std::vector<std::int32_t> Ks{8};
  std::vector<std::int32_t> Ns{12};
  std::vector<std::int32_t> Ls{4};
  tLearningRule Rule = tLearningRule::Hebbian;
  AttackKind Attack = AttackKind::None;
  std::int32_t Attackers = 1;
  std::uint64_t Seed = 1;
  std::int64_t First = 0;
  std::int64_t Runs = 1000;
  std::int32_t Threads = 1;
  OutputFormat Format = OutputFormat::Table;
  std::string PlotPath; // empty: no plot
};

// The outcome of reading a command line.
struct ParsedCommandLine {
  bool Run = false;    // Options hold a valid request
  int ExitStatus = 0;  // when not Run: 0 after help, 2 after a bad argument
  std::string Message; // the help text (for standard output) or one error line (for standard error)
  LabOptions Options;
};

// The values of "8", "4..30", "3,4,5,6" or a mix such as "3,5..7", in the
// order written; nothing when the text is malformed or a value exceeds `most`.
std::optional<std::vector<std::int32_t>> ParseValueList(std::string_view text, std::int32_t most);

// Whether a shape is at least 1 in K, N and L and its limit L^4*K*N and data
// figure (K*N + 4)*L^4*K*N stay below 2^31.
bool ShapeFits(const MachineShape& shape) noexcept;

// Every shape of the grid, K outermost and L innermost.
std::vector<MachineShape> ShapeGrid(const LabOptions& options);

// The batch settings of one shape of the grid.
BatchSettings SettingsFor(const LabOptions& options, const MachineShape& shape);

// The name of a rule or an attack as the command line writes it.
std::string_view RuleName(tLearningRule rule) noexcept;
std::string_view AttackName(AttackKind attack) noexcept;

// Reads the arguments after the program name and checks every value, so that
// a request that runs can run to the end. threadsByDefault is the thread count
// when --threads is not given.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args, std::int32_t threadsByDefault);

} // namespace quorvan::lab
