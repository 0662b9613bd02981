/*
 * Runs a dynamics request on each process of a job while rank 0 alone writes the report, cell by
 * cell, and then the plot. The report goes out in the order Start, Cell for each finished cell,
 * Finish. A failed write and a stop signal end the runs through the same check, and the exit
 * status then tells them apart.
 */
#include "dynamics_main.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "dynamics_run.h"
#include "dynamics_writer.h"
#include "output.h"
#include "plot_dynamics.h"

namespace quorvan::lab {

namespace {

void Complain(const std::string& message) { WriteAll(STDERR_FILENO, "quorvan-lab: " + OneLine(message) + "\n"); }

std::string_view StopName(int signal) { return signal == 2 ? "SIGINT" : signal == 15 ? "SIGTERM" : "a stop"; }

} // namespace

// Needs parsed.Dynamics to be set, as it is dereferenced without a test.
int DynamicsMain(const ParsedCommandLine& parsed, const World& world, const std::function<int()>& stopSignal) {
  LabSettings settings = parsed.Settings;
  settings.Batch.Processes = world.Size;
  const DynamicsRequest& request = *parsed.Dynamics;
  DynamicsWriter writer(settings, request);
  const bool first = world.Rank == 0;
  // On other ranks this drops the text and counts as success, so only rank 0 can fail here.
  const auto write = [first](const std::string& text) { return !first || WriteAll(STDOUT_FILENO, text) == 0; };
  if (!write(writer.Start())) {
    Complain(std::string("cannot write the report: ") + std::strerror(errno));
    return 1;
  }
  // Each cell is written as soon as it is done; a failed write stops the request.
  bool written = true;
  // Reads written by reference: once cellDone has failed to write, the next call asks the run to
  // end.
  const auto stopped = [&] { return stopSignal() != 0 || !written; };
  const auto cellDone = [&](const CellDynamics& cell) { written = written && write(writer.Cell(cell)); };
  DynamicsResult result;
  try {
    result = RunDynamics(settings, request.Choices, stopped, world, cellDone);
  } catch (const std::system_error& e) {
    Complain(std::string("cannot start a worker thread: ") + e.what());
    return 1;
  }
  // Read once after the run, so the stop named in the report and the exit status agree even if
  // another signal comes meanwhile.
  const int stop = stopSignal();
  if (!first) {
    // A stop by signal 15 gives 128 + 15 = 143.
    return result.Complete ? 0 : stop != 0 ? 128 + stop : 1;
  }
  if (!written) {
    Complain(std::string("cannot write the report: ") + std::strerror(errno));
    return 1;
  }
  const std::string_view stoppedBy = result.OutOfMemory ? "out of memory"
                                     : result.Complete  ? std::string_view()
                                                        : StopName(stop);
  // An incomplete run is finished too, so its report says what stopped it and how many cells it
  // holds.
  if (!write(writer.Finish({result.Complete, stoppedBy, static_cast<std::int64_t>(result.Cells.size())}))) {
    Complain(std::string("cannot write the report: ") + std::strerror(errno));
    return 1;
  }
  if (result.OutOfMemory) {
    Complain("out of memory; fewer runs, threads or attackers need less");
    return 1;
  }
  if (!result.Complete) {
    return stop != 0 ? 128 + stop : 1;
  }
  // Reached only by a complete run, so the plot shows the whole grid.
  if (!request.PlotPath.empty()) {
    if (const std::string error = PlotDynamics(request.PlotPath, settings, result.Cells); !error.empty()) {
      Complain("cannot write the plot to " + Quoted(request.PlotPath) + ": " + error);
      return 1;
    }
  }
  return 0;
}

} // namespace quorvan::lab
