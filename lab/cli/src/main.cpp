#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "cluster.h"
#include "dynamics_main.h"
#include "lab_run.h"
#include "merge.h"
#include "options.h"
#include "output.h"
#include "packed_tpm.h"
#include "plot.h"
#include "progress.h"
#include "report.h"
#include "resources.h"
#include "stop_watcher.h"

using namespace quorvan::lab;

namespace {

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
      error_ = WriteStoppably(STDOUT_FILENO, text);
    }
    return error_ == 0;
  }
  bool Failed() const noexcept { return error_ != 0; }
  // Whether a stop ended a write, which is no failure to tell of.
  bool Stopped() const noexcept { return error_ == EINTR; }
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
  void Show(std::int64_t done, std::int64_t total, const TimeEstimate& estimate, std::int64_t atLimit) {
    if (shown_) {
      std::string line = "\r\033[K";
      line += PaceLine(done, total, estimate, atLimit);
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
  if (report.Stopped()) {
    return 128 + TakenStop();
  }
  Complain(std::string("cannot write the report: ") + std::strerror(report.Error()));
  return 1;
}

// The file of --runs-out, written as the shapes come; a failed write is
// remembered and nothing more is written.
class RunsFile {
public:
  explicit RunsFile(const std::string& path) : path_(path) {
    if (!path_.empty()) {
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      error_ = fd_ < 0 ? errno : 0;
    }
  }
  ~RunsFile() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  RunsFile(const RunsFile&) = delete;
  RunsFile& operator=(const RunsFile&) = delete;

  bool Write(const std::string& text) {
    if (fd_ >= 0 && error_ == 0) {
      error_ = WriteStoppably(fd_, text);
    }
    return error_ == 0;
  }
  // Closes the file: false when anything went wrong, after saying why
  // unless a stop ended a write.
  bool Close() {
    if (fd_ >= 0 && ::close(fd_) != 0 && error_ == 0) {
      error_ = errno;
    }
    fd_ = -1;
    if (error_ != 0 && error_ != EINTR) {
      Complain(OneLine("cannot write the runs to " + Quoted(path_) + ": " + std::strerror(error_)));
    }
    return error_ == 0;
  }

private:
  std::string path_;
  int fd_ = -1;
  int error_ = 0;
};

// The status of a request stopped by --stop-if-longer.
constexpr int StoppedByEstimate = 3;

// Whether a process that ends early ends on its own or with the others.
enum class Ending {
  Alone,      // a failure of its own: the launcher ends the others
  WithTheJob, // a stop, or a failure every process meets: all end together
};

// Ends the process with the status. A clean finish ends MPI, which waits for
// every process and so for rank 0's report. Otherwise the launcher ends the
// whole job as soon as one process leaves, and stops reading rank 0's output
// then: ending with the job, rank 0 tells the others once everything is
// written, and they leave only on its word, with its status.
int Leave(const World& world, int status, Ending ending = Ending::WithTheJob) {
  if (status == 0) {
    LeaveWorld(world);
    return 0;
  }
  if (!world.Distributed) {
    return status;
  }
  if (ending == Ending::WithTheJob && world.Rank == 0) {
    TellTheJobToLeave(world, status);
  } else if (ending == Ending::WithTheJob) {
    EnterStage(Stage::Waiting);
    status = AwaitLeave(world);
  }
  std::_Exit(status);
}

// Refuses a request two of whose files are one, by any name: two outputs,
// an output and standard output, or an output and a file merge reads.
void RefuseSharedFiles(ParsedCommandLine& parsed) {
  if (!parsed.Run) {
    return;
  }
  std::vector<NamedFile> files;
  for (const auto& [role, path] : OutputFiles(parsed.Settings)) {
    files.push_back({std::string(role), path, false});
  }
  for (const auto& input : parsed.MergeFiles) {
    files.push_back({"the input", input, true});
  }
  if (const std::string problem = SameFileProblem(files, STDOUT_FILENO); !problem.empty()) {
    parsed.Run = false;
    parsed.ExitStatus = 2;
    parsed.Message = OneLine(problem);
  }
}

// Writes the plot of the rows and fits the settings ask for; 0 when written
// or none was asked for, else after saying why not 2 for a size too small
// for its text and 1 for any other failure.
int WritePlot(const LabSettings& settings, const std::vector<ShapeRow>& rows, const std::vector<SeriesFit>& fits,
              const std::vector<RunRecord>& records) {
  if (settings.PlotPath.empty()) {
    return 0;
  }
  const PlotWritten written = fits.empty() ? PlotHistogram(settings.PlotPath, settings, rows.back().Shape, records)
                                           : PlotOverL(settings.PlotPath, settings, rows, fits);
  if (!written.Error.empty()) {
    Complain(OneLine("cannot write the plot to " + Quoted(settings.PlotPath) + ": " + written.Error));
    return written.Refused ? 2 : 1;
  }
  return 0;
}

// The status of a merge whose parts do not hold every run of their grid.
constexpr int MergedIncomplete = 4;

// The merged rows and fits in the format asked for, as sync writes them:
// each series' fits after its last row.
std::string MergedReport(const LabSettings& settings, const MergedOutput& merged, const std::vector<SeriesFit>& fits,
                         std::string_view stoppedBy) {
  const auto writer = MakeReportWriter(settings);
  std::string text = writer->Start();
  std::size_t fit = 0;
  std::int64_t done = 0;
  for (std::size_t i = 0; i < merged.Rows.size(); ++i) {
    const ShapeRow& row = merged.Rows[i];
    text += writer->Shape(row);
    done += row.Complete ? 1 : 0;
    if (fit < fits.size() && InSeries(row, fits[fit]) &&
        (i + 1 == merged.Rows.size() || !InSeries(merged.Rows[i + 1], fits[fit]))) {
      text += writer->Series(fits[fit++]);
    }
  }
  return text + writer->Finish({fits, merged.Complete, stoppedBy, done});
}

// Why the plot asked for cannot be drawn from the merged parts; empty when it can.
std::string MergedPlotProblem(const LabSettings& settings, const std::vector<SeriesFit>& fits,
                              const MergedOutput& merged) {
  if (settings.PlotPath.empty()) {
    return {};
  }
  if (RangesOverL(settings)) {
    return fits.empty() || fits.size() > static_cast<std::size_t>(MostPlotSeries)
               ? "--plot draws a range over L of at most " + std::to_string(MostPlotSeries) + " series"
               : std::string();
  }
  if (ShapeCount(settings) != 1) {
    return "--plot draws a range over L, or the steps of one shape";
  }
  return merged.Records.empty()
             ? "--plot of one shape draws the steps of its runs, which --runs-out records give and rows do not"
             : std::string();
}

// Merges saved outputs into the rows of one request, fits them again and
// writes them in the format asked for, with their plot.
int Merge(const ParsedCommandLine& parsed, Report& report) {
  const auto merged = MergeOutputs(parsed.MergeFiles, [] { return TakenStop() != 0; });
  if (!merged) {
    Complain(OneLine(merged.error()));
    return merged.refusal().Status;
  }
  if (merged->Stopped && !merged->RequestRead) {
    Complain("merge: stopped by " + std::string(StopName(TakenStop())) + " before a settings record was read");
    return 128 + TakenStop();
  }
  LabSettings settings = merged->Settings;
  settings.Format = parsed.Settings.Format;
  settings.TableColumns = parsed.Settings.TableColumns;
  settings.PlotPath = parsed.Settings.PlotPath;
  settings.FitsPath = parsed.Settings.FitsPath;
  // The provenance of the merge itself, with each part's beside it.
  settings.Origin = parsed.Settings.Origin;
  settings.Origin.Parts = merged->Settings.Origin.Parts;
  settings.Plot = parsed.Settings.Plot;
  settings.Fit = parsed.Settings.Fit;
  if (const auto set = SetMergeFigures(parsed.MergeFigures, settings); !set) {
    Complain(OneLine("merge: " + set.error()));
    return 2;
  }
  // Fits and plots take the complete rows alone, as a stopped sync's do.
  std::vector<ShapeRow> complete;
  std::copy_if(merged->Rows.begin(), merged->Rows.end(), std::back_inserter(complete),
               [](const ShapeRow& row) { return row.Complete; });
  const std::vector<SeriesFit> fits =
      RangesOverL(settings) ? FitOverL(complete, settings.Fit) : std::vector<SeriesFit>{};
  if (const std::string problem = merged->Complete ? MergedPlotProblem(settings, fits, *merged) : std::string();
      !problem.empty()) {
    Complain("merge: " + problem);
    return 2;
  }
  if (const std::string refusal =
          !settings.PlotPath.empty() && fits.size() > 0 ? PlotOverLRefusal(settings, complete, fits) : std::string();
      !refusal.empty()) {
    Complain(OneLine("merge: " + refusal));
    return 2;
  }
  const std::string stoppedBy = merged->Stopped ? std::string(StopName(TakenStop())) : merged->StoppedBy;
  EnterStage(Stage::Reporting);
  if (!report.Write(MergedReport(settings, *merged, fits, merged->Complete ? std::string_view() : stoppedBy))) {
    return CannotWriteReport(report);
  }
  if (merged->Stopped) {
    return 128 + TakenStop();
  }
  if (!settings.FitsPath.empty()) {
    if (const std::string error = WriteFile(settings.FitsPath, FitsCsv(settings, fits)); !error.empty()) {
      Complain(OneLine("cannot write the fits to " + Quoted(settings.FitsPath) + ": " + error));
      return 1;
    }
  }
  if (!merged->Complete) {
    Complain(OneLine("merge: the parts do not hold every run of their grid (" + merged->Missing +
                     "); the rows they hold are written, marked incomplete"));
    return MergedIncomplete;
  }
  return WritePlot(settings, complete, fits, merged->Records);
}

// Runs the batches of sync's request on this process of the job and, on
// rank 0, writes their report, runs, fits and plot; the status to leave with.
int RunSync(const ParsedCommandLine& parsed, const World& world, Report& report) {
  const bool first = world.Rank == 0;
  LabSettings settings = parsed.Settings;
  settings.Batch.Processes = world.Size;

  Progress progress(first);
  const auto writer = MakeReportWriter(settings);
  RunsFile runs(first ? settings.RunsPath : std::string());
  const RunsWriter runsWriter(settings);
  // The pace of the runs, from the first poll on: an estimate of the whole
  // request over LongRequest is said once, and one over --stop-if-longer stops it.
  RunClock clock(settings.Batch.Runs);
  ForEachCell(settings, [&clock](const GridCell& cell) { clock.AddCell(CostOf(cell.Shape, cell.Batch)); });
  std::int64_t atLimit = 0; // runs of the finished shapes that reached their step limit
  const auto started = std::chrono::steady_clock::now();
  bool warned = false;
  bool tooLong = false;
  LabHooks hooks;
  hooks.Poll = [&](std::int64_t done, std::int64_t total) {
    const bool goOn = TakenStop() == 0 && !tooLong;
    if (!goOn || !first) {
      return goOn;
    }
    clock.Add(done, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    const TimeEstimate estimate = clock.Estimate(total);
    const double whole = estimate.Elapsed + estimate.Rest;
    const std::string about =
        "about " + DurationText(whole) + " in all" +
        (estimate.ErrorKnown ? " (standard error " + DurationText(estimate.RestError) + ")" : std::string()) + ": " +
        std::to_string(done) + " of " + std::to_string(total) + " runs done in " + DurationText(estimate.Elapsed) +
        " at " + std::to_string(std::lround(estimate.Rate)) + " runs/s";
    if (estimate.Known && settings.StopIfLonger > 0 && whole > settings.StopIfLonger) {
      progress.Clear();
      Complain("stopping: the request would take " + about + ", beyond --stop-if-longer " +
               DurationText(settings.StopIfLonger));
      tooLong = true;
      return false;
    }
    if (estimate.Known && !warned && whole > LongRequest) {
      progress.Clear();
      Complain("the request will take " + about + "; it goes on (--stop-if-longer SECONDS stops such a request)");
      warned = true;
    }
    progress.Show(done, total, estimate, atLimit);
    return true;
  };
  if (!settings.RunsPath.empty()) {
    hooks.ShapeRecords = [&](const ShapeRow& row, const std::vector<RunRecord>& records) {
      return runsWriter.Shape(row, records, [&runs](const std::string& text) { return runs.Write(text); });
    };
  }
  hooks.ShapeDone = [&](const ShapeRow& row) {
    atLimit += LimitHits(row.Summary);
    progress.Clear();
    return report.Write(writer->Shape(row));
  };
  hooks.SeriesDone = [&](const SeriesFit& fit) { return report.Write(writer->Series(fit)); };
  hooks.StopSignal = [] { return TakenStop(); };

  if (!report.Write(writer->Start())) {
    return Leave(world, CannotWriteReport(report), Ending::Alone);
  }
  if (!runs.Write(runsWriter.Start())) {
    runs.Close();
    return Leave(world, 1, Ending::Alone);
  }
  LabResult result;
  try {
    result = RunLab(settings, hooks, world);
  } catch (const std::system_error& e) {
    progress.Clear();
    Complain((world.Distributed ? "process " + std::to_string(world.Rank) + ": " : std::string()) +
             "cannot start a worker thread: " + e.what());
    return Leave(world, 1, Ending::Alone);
  }
  // The stop of this process, or else of another one that stopped the job.
  const auto stopOf = [&result] { return TakenStop() != 0 ? TakenStop() : result.StopSignal; };
  if (!first) {
    // Rank 0 reports; after a stop this process leaves on its word.
    EnterStage(Stage::Waiting);
    return Leave(world, result.Complete ? 0 : 128 + stopOf());
  }
  EnterStage(Stage::Reporting);
  progress.Clear();
  // A report a stop cut short still leaves the runs file ended as a stop ends it.
  if (report.Failed() && !report.Stopped()) {
    return Leave(world, CannotWriteReport(report));
  }
  // A stop after the last batch leaves the grid complete, and the report
  // says so; memory that ran out is named before any stop.
  const std::string_view stoppedBy = result.OutOfMemory ? std::string_view("out of memory")
                                     : result.Complete  ? std::string_view()
                                     : tooLong          ? std::string_view("--stop-if-longer")
                                                        : StopName(stopOf());
  const ReportEnding reportEnding{result.Fits, result.Complete, stoppedBy, result.ShapesDone};
  std::string ending;
  try {
    ending = writer->Finish(reportEnding);
  } catch (const std::bad_alloc&) {
    result.OutOfMemory = true;
  }
  if (!report.Write(ending) && !report.Stopped()) {
    return Leave(world, CannotWriteReport(report));
  }
  runs.Write(runsWriter.Finish(reportEnding));
  bool filesWritten = runs.Close();
  if (!settings.FitsPath.empty()) {
    if (const std::string error = WriteFile(settings.FitsPath, FitsCsv(settings, result.Fits)); !error.empty()) {
      Complain(OneLine("cannot write the fits to " + Quoted(settings.FitsPath) + ": " + error));
      filesWritten = false;
    }
  }
  EnterStage(Stage::Finishing);
  if (result.OutOfMemory) {
    Complain("out of memory after " + std::to_string(result.ShapesDone) + " of " +
             std::to_string(ShapeCount(settings)) + " shapes; fewer runs a shape, threads or attackers need less");
    // A thread may still be in a run; ending the process ends it too.
    std::_Exit(Leave(world, 1));
  }
  if (const int stop = stopOf(); stop != 0 || !result.Complete || result.Abandoned) {
    // A thread may still be in a run whose machines never agree; ending the
    // process is the only way out of it, and all output is written.
    std::_Exit(Leave(world, stop != 0 ? 128 + stop : tooLong ? StoppedByEstimate : 1));
  }
  if (!filesWritten) {
    return Leave(world, 1);
  }

  return Leave(world, WritePlot(settings, result.Rows, result.Fits, result.LastRecords));
}

} // namespace

int main(int argc, char* argv[]) {
  if (const std::string refusal = quorvan::KernelsRefusal(); !refusal.empty()) {
    // Every process of a job would say the same: the first one says it.
    if (LaunchedWorld().Rank == 0) {
      WriteAll(STDERR_FILENO, refusal + "\n");
    }
    return 2;
  }
  ShareOneHeap();
  BlockStopSignals();
  // A reader that goes away ends the lab quietly, whatever the parent ignored.
  signal(SIGPIPE, SIG_DFL);
  // A file-size limit makes a write fail with EFBIG, reported as any failed
  // write is, instead of ending the process.
  signal(SIGXFSZ, SIG_IGN);
  if (!FillClosedStreams()) {
    Complain("cannot write the report: standard output is closed");
    return 1;
  }
  if (const int error = InterruptWritesOnStop(); error != 0) {
    Complain(std::string("cannot take a signal: ") + std::strerror(error));
    return 1;
  }
  if (const int error = StartStopWatcher(); error != 0) {
    Complain(std::string("cannot start a thread: ") + std::strerror(error));
    return 1;
  }
  ParsedCommandLine parsed = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), ThisMachine());
  parsed.Settings.Origin = ProvenanceOf(std::vector<std::string>(argv, argv + argc), std::time(nullptr));
  RefuseSharedFiles(parsed);
  if (const World launched = LaunchedWorld(); parsed.Run && launched.Rank == 0) {
    LabSettings settings = parsed.Settings;
    settings.Batch.Processes = launched.Size;
    for (const int number : {SIGINT, SIGTERM}) {
      const auto writer = MakeReportWriter(settings);
      ReportIfStoppedWhileJoining(number, writer->Start() + writer->Finish({{}, false, StopName(number), 0}));
    }
  }
  // The report of a stop from here until the batches is ready.
  EnterStage(Stage::Joining);
  // Under mpirun or srun this is one process of a job; its threads, MPI's
  // own among them, inherit the blocked stop signals.
  const World world = JoinWorld(argc, argv);
  if (!StartWorking()) {
    // A stop came first; the watcher writes the report and ends the process.
    for (;;) {
      pause();
    }
  }
  const bool first = world.Rank == 0;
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
  if (!parsed.MergeFiles.empty()) {
    return Leave(world, first ? Merge(parsed, report) : 0);
  }
  if (const std::string refusal = PlotRequestRefusal(parsed.Settings); !refusal.empty()) {
    if (first) {
      Complain(OneLine(refusal));
    }
    return Leave(world, 2);
  }
  if (first && !parsed.Warning.empty()) {
    Complain(parsed.Warning);
  }
  if (parsed.Dynamics) {
    return Leave(world, DynamicsMain(parsed, world, [] { return TakenStop(); }));
  }
  return RunSync(parsed, world, report);
}
