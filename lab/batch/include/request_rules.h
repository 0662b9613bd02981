#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "expected.h"
#include "request_options.h"
#include "resources.h"
#include "settings.h"

namespace quorvan::lab {

// The options a face was given for a request, by flag, whatever their values.
struct GivenOptions {
  std::vector<std::string_view> Flags;
  bool Has(std::string_view flag) const noexcept;
};

// A request the runs can be made for, and what the user should hear about it.
struct CheckedRequest {
  LabSettings Settings;
  std::string Warning; // a line for standard error, such as more threads than CPUs; else empty
};

// The request of the command (SyncCommand or DynamicsCommand) with the given
// values: the defaults (the threads the machine's CPUs), each value set in
// the order of RequestOptions(), then every rule between the options and the
// memory the request needs against the machine, so that a request that is
// not refused can run to its end. Nothing touches the file system but the
// last check, that each output file can be written.
Expected<CheckedRequest> MakeRequest(unsigned command,
                                     const std::vector<std::pair<const RequestOption*, GivenValue>>& given,
                                     const MachineResources& machine, Provenance origin = {});

// The rules of the figure options (--plot-size ... --plateau) once the grid
// is known, as merge knows it only after reading its parts.
Expected<void> CheckFigureOptions(const LabSettings& settings, const GivenOptions& given);

// The files a request writes besides its report, each with the option that
// names it; only those given.
std::vector<std::pair<std::string_view, std::string>> OutputFiles(const LabSettings& settings);

// What the name of an output file holds before anything runs: a file in a
// folder that exists, not a folder itself.
Expected<void> CheckFileName(std::string_view option, const std::string& path);

// Whether the file can be written: made and removed again when it did not
// exist, opened for writing without a change when it did.
Expected<void> CheckWritable(std::string_view option, const std::string& path);

// The most shapes one request may hold.
inline constexpr std::int64_t MostShapes = 100'000;

} // namespace quorvan::lab
