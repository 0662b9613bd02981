#include "stepper.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>

#include "attack.h"
#include "keywords.h"
#include "lab.h"
#include "machine.h"
#include "queries.h"
#include "random_source.h"
#include "request_options.h"
#include "run.h"
#include "run_events.h"

namespace quorvan::python {

namespace py = pybind11;
using namespace quorvan::lab;

namespace {

py::array_t<std::int32_t> Vector(const tVector& values, std::int32_t rows, std::int32_t columns) {
  py::array_t<std::int32_t> array(rows == 0 ? std::vector<py::ssize_t>{columns}
                                            : std::vector<py::ssize_t>{rows, columns});
  std::copy(values.begin(), values.end(), array.mutable_data());
  return array;
}

// Which hidden units of a machine learned on a step: those whose output
// equals the machine's, when both machines agreed.
py::array_t<bool> Learners(const tTPM& machine, bool agreed) {
  py::array_t<bool> array(machine.K);
  for (std::int32_t i = 0; i < machine.K; ++i) {
    array.mutable_data()[i] = agreed && machine.Sigma[static_cast<std::size_t>(i)] == machine.Tau;
  }
  return array;
}

// Run i of a batch, one step at a time: the generators seeded as the batch
// seeds them, A's and then B's weights drawn, and each step drawing its
// input (or making its query) from the run's generator, both outputs, and on
// an agreeing step both machines learning and the eavesdroppers stepping, in
// the order and with the draws of the engine's run (run.h) on the machines'
// records. The fast form makes the same steps, so the run ends as the
// batch's run i does.
class SteppedRun {
public:
  explicit SteppedRun(const GridCell& cell) : shape_(cell.Shape), batch_(cell.Batch) {
    const std::int64_t run = batch_.First;
    SeedState(random_, RunSeed(batch_.Seed, run));
    SeedState(attackRandom_, RunSeed(batch_.Seed, run, AttackStream));
    for (tTPM* machine : {&A_, &B_}) {
      machine->K = shape_.K;
      machine->N = shape_.N;
      machine->L = shape_.L;
      TPMInit(*machine);
      TPMRandomWeights(*machine, random_);
    }
    inputs_.Values.assign(static_cast<std::size_t>(shape_.K) * static_cast<std::size_t>(shape_.N), 0);
    bits_.assign((inputs_.Values.size() + 63) / 64 + 1, 0);
    fieldsA_.assign(static_cast<std::size_t>(shape_.K), 0);
    fieldsB_ = fieldsA_;
    distance_ = TPMDistance(A_, B_);
    maxSteps_ = StepLimit(shape_, batch_.MaxSteps);
    if (batch_.Queries) {
      queries_.emplace();
      queries_->Field = batch_.QueryField;
      queries_->Uniform = batch_.UniformQueries;
    }
    if (batch_.Attack != nullptr) {
      attack_ = batch_.Attack->MakeWith(batch_.Attackers, batch_.Rule, batch_.Majority);
      // The eavesdroppers step on the records, which this run holds.
      if (auto* eves = dynamic_cast<EavesdropperAttack*>(attack_.get())) {
        eves->KeepRecords();
      }
      attack_->RunStarted(shape_, attackRandom_);
    }
  }

  bool Finished() const noexcept { return iteration_ >= maxSteps_ || (agreeing_ > 0 && distance_ == 0); }

  // The next step, told as a dict.
  py::dict Step() {
    if (Finished()) {
      throw py::stop_iteration("the run has ended");
    }
    const Busy busy(*this);
    Advance(true);
    py::dict step;
    step["step"] = iteration_;
    step["input"] = Vector(inputs_.Values, shape_.K, shape_.N);
    step["fields_a"] = Vector(fieldsA_, 0, shape_.K);
    step["fields_b"] = Vector(fieldsB_, 0, shape_.K);
    step["sigma_a"] = Vector(A_.Sigma, 0, shape_.K);
    step["sigma_b"] = Vector(B_.Sigma, 0, shape_.K);
    step["tau_a"] = A_.Tau;
    step["tau_b"] = B_.Tau;
    step["agreed"] = agreed_;
    // Learning leaves the outputs as they were.
    step["learned_a"] = Learners(A_, agreed_);
    step["learned_b"] = Learners(B_, agreed_);
    step["agreeing_steps"] = agreeing_;
    step["distance"] = distance_;
    step["overlap"] = Overlap(A_, B_);
    step["eve_overlap"] = eveOverlap_;
    return step;
  }

  // Makes the steps left with the interpreter lock released, letting the
  // interpreter take its signals every 100 ms: a KeyboardInterrupt leaves
  // the run where it is.
  void Finish() {
    const Busy busy(*this);
    const py::gil_scoped_release released;
    auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    for (std::int64_t i = 1; !Finished(); ++i) {
      Advance(false);
      if (i % 64 == 0 && std::chrono::steady_clock::now() >= next) {
        next = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        const py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0) {
          throw py::error_already_set();
        }
      }
    }
  }

  // The run's record so far: the batch's record of the run once it has ended.
  py::dict Record() const {
    const Busy busy(*this);
    py::dict record;
    record["run"] = batch_.First;
    record["run_seed"] = RunSeed(batch_.Seed, batch_.First);
    record["success"] = distance_ == 0 && agreeing_ > 0;
    record["steps"] = iteration_;
    record["agreeing_steps"] = agreeing_;
    record["attack_success"] = attack_ != nullptr ? py::object(py::bool_(broken_)) : py::none();
    record["best_overlap"] = best_;
    record["a"] = A_;
    record["b"] = B_;
    return record;
  }

  std::int32_t K() const noexcept { return shape_.K; }
  std::int32_t N() const noexcept { return shape_.N; }
  std::int32_t L() const noexcept { return shape_.L; }
  std::int64_t MaxSteps() const noexcept { return maxSteps_; }

private:
  // Marks the run in use while run_to_end steps it without the interpreter
  // lock, so that another thread's call is refused rather than racing it.
  class Busy {
  public:
    explicit Busy(const SteppedRun& run) : run_(run) {
      if (run_.busy_) {
        throw std::runtime_error("the run is being stepped by run_to_end in another thread");
      }
      run_.busy_ = true;
    }
    ~Busy() { run_.busy_ = false; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

  private:
    const SteppedRun& run_;
  };

  // One step: the input, both outputs (and, to describe the step, the
  // fields before learning), and learning when they agree.
  void Advance(bool describe) {
    ++iteration_;
    const auto count = static_cast<std::int32_t>(inputs_.Values.size());
    if (queries_) {
      queries_->MakeInput(iteration_, WeightRowsOf(A_), WeightRowsOf(B_), bits_.data(), random_);
    } else {
      DrawSignBits(random_, bits_.data(), count);
    }
    SpreadSignBits(bits_.data(), count, inputs_.Values.data());
    TPMOutput(A_, inputs_.Values);
    TPMOutput(B_, inputs_.Values);
    if (describe) {
      LocalFields(A_, inputs_.Values, fieldsA_.data());
      LocalFields(B_, inputs_.Values, fieldsB_.data());
    }
    agreed_ = A_.Tau == B_.Tau;
    if (agreed_) {
      Learn();
    }
  }

  void Learn() {
    const std::int32_t tau = A_.Tau;
    TPMLearnRule(A_, inputs_.Values, batch_.Rule);
    TPMLearnRule(B_, inputs_.Values, batch_.Rule);
    distance_ = TPMDistance(A_, B_);
    ++agreeing_;
    if (queries_) {
      queries_->Learned({bits_.data(), A_.Sigma.data(), B_.Sigma.data(), tau, batch_.Rule});
    }
    if (attack_ != nullptr) {
      const tRunMachines run{A_, B_, inputs_};
      attack_->StepAgreed({iteration_, tau, distance_, run}, attackRandom_);
      const double overlap = attack_->BestOverlap(run);
      eveOverlap_ = overlap == NoOverlap ? std::numeric_limits<double>::quiet_NaN() : overlap;
      if (distance_ == 0) {
        broken_ = attack_->HoldsKeyBy(run, batch_.Success);
        best_ = eveOverlap_;
      }
    }
  }

  MachineShape shape_;
  BatchSettings batch_;
  tRandomState random_, attackRandom_;
  tTPM A_, B_;
  tInputVector inputs_;
  std::vector<std::uint64_t> bits_;
  tVector fieldsA_, fieldsB_;
  std::optional<QuerySource> queries_;
  std::unique_ptr<Attack> attack_;
  std::int64_t iteration_ = 0;
  std::int64_t agreeing_ = 0;
  std::int64_t maxSteps_ = 0;
  std::int32_t distance_ = 0;
  bool agreed_ = false;
  mutable bool busy_ = false; // read and written with the interpreter lock held
  bool broken_ = false;
  double best_ = std::numeric_limits<double>::quiet_NaN();
  double eveOverlap_ = std::numeric_limits<double>::quiet_NaN();
};

} // namespace

void BindStepper(py::module_& module) {
  py::class_<SteppedRun>(module, "_Run", "Run --first of a request of one shape, one step at a time.")
      .def(py::init([](const py::dict& options) { return SteppedRun(OneCell(RequestOf(SyncCommand, options))); }),
           py::arg("options"))
      .def("step", &SteppedRun::Step, "The next step as a dict; StopIteration once the run has ended.")
      .def_property_readonly("finished", &SteppedRun::Finished, "Whether the run has ended.")
      .def("finish", &SteppedRun::Finish, "Makes the steps left.")
      .def("record", &SteppedRun::Record, "The run's figures so far, and its machines.")
      .def_property_readonly("K", &SteppedRun::K)
      .def_property_readonly("N", &SteppedRun::N)
      .def_property_readonly("L", &SteppedRun::L)
      .def_property_readonly("max_steps", &SteppedRun::MaxSteps);
}

} // namespace quorvan::python
