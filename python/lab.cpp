#include "lab.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <limits>
#include <optional>
#include <utility>

#include "attack.h"
#include "batch.h"
#include "calibrate.h"
#include "keywords.h"
#include "lab_run.h"
#include "machine.h"
#include "report.h"
#include "request_options.h"
#include "resources.h"

namespace quorvan::python {

namespace py = pybind11;
using namespace quorvan::lab;

GridCell OneCell(const LabSettings& settings) {
  const auto shapes = settings.Ks.size() * settings.Ns.size() * settings.Ls.size();
  if (shapes != 1) {
    throw py::value_error("one run has one shape: -K, -N and -L must be one value each, not " + std::to_string(shapes) +
                          " shapes");
  }
  if (const auto cells = ShapeCount(settings); cells != 1) {
    throw py::value_error("one run has one value of each choice: the request sweeps " + std::to_string(cells) +
                          " choices of --rule, --attack, --attackers, --queries or --max-steps");
  }
  GridCell cell = CellGrid(settings).front();
  if (cell.Batch.Queries && cell.Batch.QueryFrom == QueryPick::Auto) {
    const py::gil_scoped_release released;
    cell.Batch.QueryField = CalibrateQueryField(cell.Shape, cell.Batch, settings.PilotRuns, {}, settings.Pilot).value();
  }
  return cell;
}

namespace {

// One agreeing step of a traced run.
struct TraceRow {
  std::int64_t step;
  std::int64_t agreeing;
  std::int32_t distance;
  double overlap;
  double eve_overlap;
};

// How often a run or a batch looks for a stop from the interpreter.
constexpr auto CheckPeriod = std::chrono::milliseconds(100);

// The best eavesdropper's overlap as the records give it: NaN for none.
double OverlapOrNan(double overlap) noexcept {
  return overlap == NoOverlap ? std::numeric_limits<double>::quiet_NaN() : overlap;
}

// Collects the steps of a traced run, and every 100 ms lets the interpreter
// take its signals: an error they raise, a KeyboardInterrupt most likely,
// leaves the run and is kept for the caller to raise.
class Tracer final : public RunObserver {
public:
  explicit Tracer(bool trace) : trace_(trace) {}

  void Started(const tRunMachines&) override {}
  bool Agreed(const AgreeingStep& step) override {
    ++agreeing_;
    if (trace_) {
      const Attack* attack = Eavesdroppers();
      const double best = OverlapOrNan(attack != nullptr ? attack->BestOverlap(step.Run) : NoOverlap);
      rows_.push_back({step.Iteration, agreeing_, step.Distance, Overlap(step.Run.A, step.Run.B), best});
    }
    if (agreeing_ % 64 == 0 && std::chrono::steady_clock::now() >= nextCheck_) {
      nextCheck_ = std::chrono::steady_clock::now() + CheckPeriod;
      const py::gil_scoped_acquire gil;
      if (PyErr_CheckSignals() != 0) {
        error_.emplace();
        return false;
      }
    }
    return true;
  }
  bool ReadsRecords() const noexcept override { return trace_; }

  const std::vector<TraceRow>& Rows() const noexcept { return rows_; }
  // The error that left the run, taken with the interpreter lock held; raised by the caller.
  std::optional<py::error_already_set>& Error() noexcept { return error_; }

private:
  bool trace_;
  std::int64_t agreeing_ = 0;
  std::vector<TraceRow> rows_;
  std::chrono::steady_clock::time_point nextCheck_ = std::chrono::steady_clock::now() + CheckPeriod;
  std::optional<py::error_already_set> error_;
};

py::array_t<TraceRow> ArrayOfRows(const std::vector<TraceRow>& rows) {
  py::array_t<TraceRow> array(static_cast<py::ssize_t>(rows.size()));
  std::copy(rows.begin(), rows.end(), array.mutable_data());
  return array;
}

py::dict SyncRun(const py::dict& options, bool trace) {
  const LabSettings settings = RequestOf(SyncCommand, options);
  const GridCell cell = OneCell(settings);
  Tracer tracer(trace);
  tTPM A, B;
  std::optional<Expected<RunRecord>> made;
  {
    const py::gil_scoped_release released;
    made.emplace(RunAlone(cell.Shape, cell.Batch, cell.Batch.First, A, B, &tracer));
  }
  if (tracer.Error()) {
    throw std::move(*tracer.Error());
  }
  const RunRecord& record = **made;
  py::dict result;
  result["run"] = cell.Batch.First;
  result["run_seed"] = RunSeed(cell.Batch.Seed, cell.Batch.First);
  result["success"] = record.Succeeded;
  result["steps"] = record.IterationCount;
  result["agreeing_steps"] = record.AgreeingSteps;
  result["attack_success"] = cell.Batch.Attack != nullptr ? py::object(py::bool_(record.AttackSucceeded)) : py::none();
  result["best_overlap"] = OverlapOrNan(record.BestOverlap);
  result["a"] = py::cast(std::move(A));
  result["b"] = py::cast(std::move(B));
  result["trace"] = trace ? py::object(ArrayOfRows(tracer.Rows())) : py::object(py::none());
  return result;
}

// The per-run records of a request as columns, each a NumPy array made at
// its full size before the runs start and filled run by run as the batches
// gather them, so that the records are never held twice. attack_null is
// true where the command line writes null for attack_success (a row
// without an attack).
class RecordColumns {
public:
  // The bytes a run takes in the columns.
  static constexpr std::uint64_t BytesPerRun =
      4 * sizeof(std::int64_t) + 3 * sizeof(std::int32_t) + sizeof(std::uint64_t) + 3 * sizeof(bool) + sizeof(double);

  explicit RecordColumns(std::size_t capacity)
      : row_(Column<std::int64_t>("row", capacity)), K_(Column<std::int32_t>("K", capacity)),
        N_(Column<std::int32_t>("N", capacity)), L_(Column<std::int32_t>("L", capacity)),
        run_(Column<std::int64_t>("run", capacity)), runSeed_(Column<std::uint64_t>("run_seed", capacity)),
        steps_(Column<std::int64_t>("steps", capacity)), success_(Column<bool>("success", capacity)),
        agreeing_(Column<std::int64_t>("agreeing_steps", capacity)),
        attackSuccess_(Column<bool>("attack_success", capacity)), attackNull_(Column<bool>("attack_null", capacity)),
        bestOverlap_(Column<double>("best_overlap", capacity)) {}

  // Adds the record of run `run` of the row at index `index`, of the shape
  // and settings; needs no interpreter lock.
  void Add(std::size_t index, const MachineShape& shape, const BatchSettings& batch, std::int64_t run,
           const RunRecord& r) noexcept {
    const bool attack = batch.Attack != nullptr;
    row_[count_] = static_cast<std::int64_t>(index);
    K_[count_] = shape.K;
    N_[count_] = shape.N;
    L_[count_] = shape.L;
    run_[count_] = run;
    runSeed_[count_] = RunSeed(batch.Seed, run);
    steps_[count_] = r.IterationCount;
    success_[count_] = r.Succeeded;
    agreeing_[count_] = r.AgreeingSteps;
    attackSuccess_[count_] = attack && r.AttackSucceeded;
    attackNull_[count_] = !attack;
    // As the command line writes it: no negative zero.
    bestOverlap_[count_] = r.BestOverlap == 0.0 ? 0.0 : OverlapOrNan(r.BestOverlap);
    ++count_;
  }

  // The columns of the runs added, by name, as views of the arrays.
  py::dict Take() const {
    py::dict out;
    const py::slice used(0, static_cast<py::ssize_t>(count_), 1);
    for (const auto [name, array] : arrays_) {
      out[name] = py::reinterpret_borrow<py::array>(array)[used];
    }
    return out;
  }

private:
  // A column of the records, kept by name; the pointer to its values.
  template <class T> T* Column(const char* name, std::size_t capacity) {
    py::array_t<T> array(static_cast<py::ssize_t>(capacity));
    T* data = array.mutable_data();
    arrays_[name] = std::move(array);
    return data;
  }

  py::dict arrays_; // first, so that it is made before the columns
  std::int64_t* row_;
  std::int32_t *K_, *N_, *L_;
  std::int64_t* run_;
  std::uint64_t* runSeed_;
  std::int64_t* steps_;
  bool* success_;
  std::int64_t* agreeing_;
  bool *attackSuccess_, *attackNull_;
  double* bestOverlap_;
  std::size_t count_ = 0;
};

// The runs of every row of the request.
std::uint64_t RunCount(const LabSettings& settings) {
  return static_cast<std::uint64_t>(ShapeCount(settings)) * static_cast<std::uint64_t>(settings.Batch.Runs);
}

// ValueError, before anything runs, when the request with the records of
// its runs needs more memory or address space than there is, as the command
// line refuses --runs-out.
void RequireRoomForRecords(const LabSettings& settings) {
  const MemoryEstimate need = EstimateMemory(settings, {RecordColumns::BytesPerRun});
  if (const auto room = RoomFor(settings, need, ThisMachine()); !room) {
    throw py::value_error(room.error());
  }
}

py::dict Sync(const py::dict& options, const std::string& call, bool keepRecords, const py::object& progress) {
  // The request as the call that made it, with when and where it ran.
  Provenance origin = ProvenanceOf({}, std::time(nullptr));
  origin.CommandLine = call;
  LabSettings settings = RequestOf(SyncCommand, options, std::move(origin));
  settings.Format = OutputFormat::JsonLines;
  std::optional<RecordColumns> records;
  if (keepRecords) {
    RequireRoomForRecords(settings);
    try {
      records.emplace(static_cast<std::size_t>(RunCount(settings)));
    } catch (const std::bad_alloc&) {
      throw py::value_error("the records of " + std::to_string(RunCount(settings)) + " runs need about " +
                            ByteText(RunCount(settings) * RecordColumns::BytesPerRun) + ", which could not be had");
    }
  }
  const auto writer = MakeReportWriter(settings);
  std::string text = writer->Start();
  // The Python error that stopped the request, taken in a poll with the
  // interpreter lock held, and kept until the batches are done.
  std::optional<py::error_already_set> stop;
  bool stoppedByCallback = false;

  LabHooks hooks;
  hooks.Poll = [&, last = std::int64_t{-1}](std::int64_t done, std::int64_t total) mutable {
    const py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) {
      stop.emplace();
      return false;
    }
    // The callback hears each count once: a poll between two shapes repeats the last.
    if (progress.is_none() || done == last) {
      return true;
    }
    last = done;
    try {
      const py::object goOn = progress(done, total);
      stoppedByCallback = goOn.is(py::bool_(false));
      return !stoppedByCallback;
    } catch (py::error_already_set& error) {
      stop.emplace(std::move(error));
      return false;
    }
  };
  hooks.ShapeDone = [&](const ShapeRow& row) {
    text += writer->Shape(row);
    return true;
  };
  hooks.SeriesDone = [&](const SeriesFit& fit) {
    text += writer->Series(fit);
    return true;
  };
  if (records) {
    // Each run's record goes to the columns as its batch gathers it, so
    // that no batch holds the records of its runs beside them.
    hooks.RunRecorded = [&records](std::size_t row, const MachineShape& shape, const BatchSettings& batch,
                                   std::int64_t run,
                                   const RunRecord& record) { records->Add(row, shape, batch, run, record); };
  }
  hooks.StopSignal = [&stop] { return stop ? SIGINT : 0; };

  LabResult result;
  {
    const py::gil_scoped_release released;
    result = RunLab(settings, hooks);
  }
  const bool byInterrupt = stop && stop->matches(PyExc_KeyboardInterrupt);
  const std::string_view stoppedBy = result.OutOfMemory ? std::string_view("out of memory")
                                     : result.Complete  ? std::string_view()
                                     : byInterrupt      ? std::string_view("SIGINT")
                                     : stop             ? std::string_view("exception")
                                                        : std::string_view("callback");
  text += writer->Finish({result.Fits, result.Complete, stoppedBy, result.ShapesDone});

  py::dict out;
  out["jsonl"] = py::str(text);
  out["records"] = records ? py::object(records->Take()) : py::object(py::none());
  out["out_of_memory"] = result.OutOfMemory;
  out["abandoned"] = result.Abandoned;
  out["stopped_by_callback"] = stoppedByCallback;
  if (stop) {
    out["error"] = stop->value();
    // An error the signal handlers raised from C has no traceback.
    out["traceback"] = stop->trace() ? stop->trace() : py::object(py::none());
  } else {
    out["error"] = py::none();
    out["traceback"] = py::none();
  }
  return out;
}

} // namespace

void BindLab(py::module_& module) {
  PYBIND11_NUMPY_DTYPE(TraceRow, step, agreeing, distance, overlap, eve_overlap);
  module.def("_sync", &Sync, py::arg("options"), py::arg("call"), py::arg("records"), py::arg("progress"),
             "The lab's request of the keyword arguments, run with the interpreter lock released; call is how "
             "it was asked for, which its settings record keeps.");
  module.def("_sync_run", &SyncRun, py::arg("options"), py::arg("trace"),
             "Run --first of the request's one shape, made alone as a batch makes it.");
  module.attr("__version__") = std::string(ProgramVersion());
}

} // namespace quorvan::python
