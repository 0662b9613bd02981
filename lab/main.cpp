#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cluster.h"
#include "lab_run.h"
#include "options.h"
#include "output.h"
#include "plot.h"
#include "progress.h"
#include "report.h"
#include "resources.h"

using namespace quorvan::lab;

namespace {

// A signal that asks the lab to stop, as its name and exit status.
struct StopSignal {
  int Number = 0; // 0: none arrived
  std::string_view Name;
};

// SIGINT and SIGTERM blocked in every thread: they stay pending until the main
// thread takes them with TakeStopSignal, between two glances at the batch.
// One the parent left ignored (as a shell without job control does for a
// command started with &, or `trap "" INT` asks) stays ignored and out of
// the set: blocked, it would be kept pending and taken all the same.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int number : {SIGINT, SIGTERM}) {
    struct sigaction inherited {};
    if (sigaction(number, nullptr, &inherited) == 0 && inherited.sa_handler != SIG_IGN) {
      sigaddset(&set, number);
    }
  }
  return set;
}

StopSignal TakeStopSignal(const sigset_t& set) {
  const timespec now{0, 0};
  const int number = sigtimedwait(&set, nullptr, &now);
  if (number == SIGINT) {
    return {number, "SIGINT"};
  }
  if (number == SIGTERM) {
    return {number, "SIGTERM"};
  }
  return {};
}

// Puts /dev/null on standard output and standard error where the caller
// closed them, so that no file or socket opened later (by MPI, say) takes
// their place; false when standard output was closed. The lowest free
// descriptor is not necessarily 2: with both closed, open gives 1.
bool FillClosedStreams() {
  bool outputOpen = true;
  for (const int stream : {STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(stream, F_GETFD) != -1) {
      continue;
    }
    outputOpen = outputOpen && stream != STDOUT_FILENO;
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0 && null != stream) {
      dup2(null, stream);
      close(null);
    }
  }
  return outputOpen;
}

void Complain(const std::string& message) {
  std::string line = "quorvan-lab: ";
  line += message;
  line += '\n';
  WriteAll(STDERR_FILENO, line);
}

// Standard output, where a failed write is remembered and nothing more is
// written. Only rank 0 of a job writes; on the others it takes the text and
// drops it.
class Report {
public:
  explicit Report(bool writes) : writes_(writes) {}
  bool Write(const std::string& text) {
    if (writes_ && error_ == 0 && !text.empty()) {
      error_ = WriteAll(STDOUT_FILENO, text);
    }
    return error_ == 0;
  }
  bool Failed() const noexcept { return error_ != 0; }
  int Error() const noexcept { return error_; }

private:
  bool writes_;
  int error_ = 0;
};

// The progress line on a terminal's standard error, cleared before a row of
// the report is written, since both may share the terminal.
class Progress {
public:
  explicit Progress(bool shown) : shown_(shown && isatty(STDERR_FILENO) == 1) {}
  void Show(std::int64_t done, std::int64_t total) {
    if (shown_) {
      std::string line = "\r";
      line += ProgressLine(done, total);
      WriteAll(STDERR_FILENO, line);
    }
  }
  void Clear() {
    if (shown_) {
      WriteAll(STDERR_FILENO, "\r\033[K");
    }
  }

private:
  bool shown_;
};

int CannotWriteReport(const Report& report) {
  Complain(std::string("cannot write the report: ") + std::strerror(report.Error()));
  return 1;
}

// Ends the process with the status: MPI is ended first on a clean finish;
// after a stop or a failure the other processes are ending on their own (or
// are gone), so this one leaves without waiting for them.
int Leave(const World& world, int status) {
  if (status == 0) {
    LeaveWorld(world);
    return 0;
  }
  if (world.Distributed) {
    if (world.Rank != 0) {
      // The launcher ends the whole job as soon as one process fails; give
      // rank 0 the time to write the rows it holds.
      std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    std::_Exit(status);
  }
  return status;
}

} // namespace

int main(int argc, char* argv[]) {
  const sigset_t stops = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  // A reader that goes away ends the lab quietly, whatever the parent ignored.
  signal(SIGPIPE, SIG_DFL);
  // A file-size limit makes a write fail with EFBIG, reported as any failed
  // write is, instead of ending the process.
  signal(SIGXFSZ, SIG_IGN);
  if (!FillClosedStreams()) {
    Complain("cannot write the report: standard output is closed");
    return 1;
  }
  // Under mpirun or srun this is one process of a job; its threads, MPI's
  // own among them, inherit the blocked stop signals.
  const World world = JoinWorld(argc, argv);
  const bool first = world.Rank == 0;

  const ParsedCommandLine parsed = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), ThisMachine());
  Report report(first);
  if (!parsed.Run) {
    if (parsed.ExitStatus != 0) {
      // Every process read the same command line; one says what is wrong.
      if (first) {
        Complain(parsed.Message);
      }
      return Leave(world, parsed.ExitStatus);
    }
    return Leave(world, report.Write(parsed.Message) ? 0 : CannotWriteReport(report));
  }
  LabSettings settings = parsed.Settings;
  settings.Batch.Processes = world.Size;

  Progress progress(first);
  StopSignal stop;
  const auto writer = MakeReportWriter(settings);
  LabHooks hooks;
  hooks.Poll = [&](std::int64_t done, std::int64_t total) {
    stop = TakeStopSignal(stops);
    if (stop.Number == 0) {
      progress.Show(done, total);
    }
    return stop.Number == 0;
  };
  hooks.ShapeDone = [&](const ShapeRow& row) {
    progress.Clear();
    return report.Write(writer->Shape(row));
  };

  LabResult result;
  if (report.Write(writer->Start())) {
    try {
      result = RunLab(settings, hooks, world);
    } catch (const std::system_error& e) {
      progress.Clear();
      Complain((world.Distributed ? "process " + std::to_string(world.Rank) + ": " : std::string()) +
               "cannot start a worker thread: " + e.what());
      return Leave(world, 1);
    }
  }
  progress.Clear();
  if (report.Failed()) {
    return Leave(world, CannotWriteReport(report));
  }
  if (!report.Write(writer->Finish({result.Fits, result.Complete, stop.Name, result.ShapesDone}))) {
    return Leave(world, CannotWriteReport(report));
  }
  if (result.Abandoned) {
    // A thread is still in a run whose machines never agree; ending the
    // process is the only way out of it, and all output is written.
    std::_Exit(128 + stop.Number);
  }
  if (stop.Number != 0) {
    return Leave(world, 128 + stop.Number);
  }

  if (first && !settings.PlotPath.empty()) {
    const std::string error =
        result.Fits.empty() ? PlotHistogram(settings.PlotPath, settings, result.Rows.back().Shape, result.LastRecords)
                            : PlotOverL(settings.PlotPath, settings, result.Rows, result.Fits.front());
    if (!error.empty()) {
      Complain("cannot write the plot to '" + settings.PlotPath + "': " + error);
      return Leave(world, 1);
    }
  }
  return Leave(world, 0);
}
