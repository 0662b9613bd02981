#include "machine.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "attack.h"
#include "machine_bytes.h"
#include "message_text.h"
#include "resources.h"
#include "settings.h"
#include "shared_key.h"

namespace quorvan::python {

namespace py = pybind11;
using lab::MachineShape;

namespace {

// The shape as the lab writes it in messages.
std::string ShapeText(std::int64_t K, std::int64_t N, std::int64_t L) {
  return "K=" + std::to_string(K) + " N=" + std::to_string(N) + " L=" + std::to_string(L);
}

// The dtype's name, such as float64, for messages.
std::string DtypeName(const py::array& array) { return py::str(array.dtype()).cast<std::string>(); }

// The values of an array of integers of any width, each checked to lie in
// [low, high] (and not to be 0 for signs): what wrote them as 64-bit integers could not hold an unsigned
// one above 2^63, so those are read as unsigned.
template <class Wide>
tVector Checked(const py::array& array, std::int32_t low, std::int32_t high, bool signs, const char* what) {
  const auto wide = py::array_t<Wide, py::array::c_style | py::array::forcecast>::ensure(array);
  if (!wide) {
    throw py::type_error(std::string(what) + " must be an array of integers");
  }
  tVector values(static_cast<std::size_t>(wide.size()));
  const Wide* data = wide.data();
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Wide v = data[i];
    bool inside = false;
    if constexpr (std::is_signed_v<Wide>) {
      inside = v >= low && v <= high;
    } else {
      inside = high >= 0 && v <= static_cast<Wide>(high) && (low <= 0 || v >= static_cast<Wide>(low));
    }
    if (signs && v == 0) {
      inside = false;
    }
    if (!inside) {
      const std::string range =
          signs ? " must be +1 or -1" : " must lie in [" + std::to_string(low) + ", " + std::to_string(high) + "]";
      throw py::value_error(std::string(what) + range + ", got " + std::to_string(v) + " at index " +
                            std::to_string(i));
    }
    values[i] = static_cast<std::int32_t>(v);
  }
  return values;
}

// The K*N values of an integer array of shape (K, N) or (K*N,) for the
// machine, each in [low, high] and not 0 for signs; TypeError for another
// kind of array, ValueError for another shape or a value outside, naming `what`.
tVector ValuesFor(const tTPM& machine, const py::handle& values, std::int32_t low, std::int32_t high, bool signs,
                  const char* what) {
  const auto array = py::array::ensure(values);
  if (!array) {
    throw py::type_error(std::string(what) + " must be an array of integers");
  }
  const char kind = array.dtype().kind();
  if (kind != 'i' && kind != 'u') {
    throw py::type_error(std::string(what) + " must hold integers, got dtype " + DtypeName(array));
  }
  const auto K = static_cast<py::ssize_t>(machine.K);
  const auto N = static_cast<py::ssize_t>(machine.N);
  const bool grid = array.ndim() == 2 && array.shape(0) == K && array.shape(1) == N;
  const bool flat = array.ndim() == 1 && array.shape(0) == K * N;
  if (!grid && !flat) {
    std::string shape = "(";
    for (py::ssize_t d = 0; d < array.ndim(); ++d) {
      shape += (d == 0 ? "" : ", ") + std::to_string(array.shape(d));
    }
    shape += array.ndim() == 1 ? ",)" : ")";
    throw py::value_error(std::string(what) + " must have shape (K, N) = (" + std::to_string(K) + ", " +
                          std::to_string(N) + ") or (K*N,) = (" + std::to_string(K * N) + ",), got " + shape);
  }
  return kind == 'u' ? Checked<std::uint64_t>(array, low, high, signs, what)
                     : Checked<std::int64_t>(array, low, high, signs, what);
}

// The input x of the machine: K*N signs. Its argument has None for its
// default, so that a call without it is this one-line TypeError.
tVector InputFor(const tTPM& machine, const py::handle& x) {
  if (x.is_none()) {
    throw py::type_error("the input x is missing: K*N signs as an integer array of shape (K, N) or (K*N,)");
  }
  return ValuesFor(machine, x, -1, 1, true, "the input");
}

// The values as an int32 array of shape (rows, columns), or (columns,) when rows is 0.
py::array_t<std::int32_t> ArrayOf(const tVector& values, std::int32_t rows, std::int32_t columns) {
  py::array_t<std::int32_t> array(rows == 0 ? std::vector<py::ssize_t>{columns}
                                            : std::vector<py::ssize_t>{rows, columns});
  std::copy(values.begin(), values.end(), array.mutable_data());
  return array;
}

// The value of an argument that must be a whole number (an int or a NumPy
// integer, not a bool or a float), checked to lie in [low, high]: TypeError
// for another kind, ValueError outside, naming the argument.
template <class Whole> Whole WholeArgument(const py::handle& value, const char* name, Whole low, Whole high) {
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
    throw py::type_error(std::string(name) + " must be an int, not " +
                         std::string(py::str(py::type::handle_of(value).attr("__name__"))));
  }
  const py::int_ whole = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
  const py::int_ lowest(low), highest(high);
  if (whole < lowest || whole > highest) {
    throw py::value_error(std::string(name) + " must lie in [" + std::to_string(low) + ", " + std::to_string(high) +
                          "], got " + py::str(static_cast<const py::handle&>(whole)).cast<std::string>());
  }
  return whole.cast<Whole>();
}

// The shape of a machine from its arguments, each an int of at least 1 that
// fits the engine's 32-bit integers; ValueError for a shape the lab refuses.
MachineShape ShapeArguments(const py::handle& K, const py::handle& N, const py::handle& L) {
  constexpr auto most = std::numeric_limits<std::int64_t>::max();
  const auto k = WholeArgument<std::int64_t>(K, "K", std::numeric_limits<std::int64_t>::min(), most);
  const auto n = WholeArgument<std::int64_t>(N, "N", std::numeric_limits<std::int64_t>::min(), most);
  const auto l = WholeArgument<std::int64_t>(L, "L", std::numeric_limits<std::int64_t>::min(), most);
  if (k < 1 || n < 1 || l < 1) {
    throw py::value_error("shape " + ShapeText(k, n, l) + " needs K, N and L of at least 1");
  }
  if (k > lab::MostShapeValue || n > lab::MostShapeValue || l > lab::MostShapeValue) {
    throw py::value_error("shape " + ShapeText(k, n, l) +
                          " does not fit the engine's 32-bit integers: the largest distance 2*L*K*N must stay "
                          "below 2^31");
  }
  const MachineShape shape{static_cast<std::int32_t>(k), static_cast<std::int32_t>(n), static_cast<std::int32_t>(l)};
  // One step is enough for the check: a machine alone has no step limit.
  if (const auto problem = lab::ShapeProblem(shape, 1); !problem.empty()) {
    throw py::value_error(problem);
  }
  return shape;
}

// A machine of the shape with every weight 0, or drawn from a generator
// seeded with seed as a run draws them; MemoryError, with its size, for one
// too large for the free memory or the address-space limit.
tTPM MakeMachine(const py::handle& K, const py::handle& N, const py::handle& L, const py::handle& seed) {
  const MachineShape shape = ShapeArguments(K, N, L);
  std::optional<std::uint64_t> drawn;
  if (!seed.is_none()) {
    drawn = WholeArgument<std::uint64_t>(seed, "seed", 0, std::numeric_limits<std::uint64_t>::max());
  }
  const lab::MachineResources here = lab::ThisMachine();
  const auto bytes = MachineBytes(shape.K, shape.N);
  const std::string need = "a machine of shape " + ShapeText(shape.K, shape.N, shape.L) + " needs about " +
                           lab::ByteText(bytes) + " of memory, ";
  if (bytes > here.MemoryBytes || bytes > here.AddressSpaceBytes) {
    PyErr_SetString(
        PyExc_MemoryError,
        (need + "more than the " + lab::ByteText(std::min(here.MemoryBytes, here.AddressSpaceBytes)) + " available")
            .c_str());
    throw py::error_already_set();
  }
  tTPM machine;
  machine.K = shape.K;
  machine.N = shape.N;
  machine.L = shape.L;
  try {
    TPMInit(machine);
  } catch (const std::bad_alloc&) {
    PyErr_SetString(PyExc_MemoryError, (need + "which could not be had").c_str());
    throw py::error_already_set();
  }
  if (drawn) {
    tRandomState random;
    SeedState(random, *drawn);
    TPMRandomWeights(machine, random);
  }
  return machine;
}

// What a pickle keeps of a machine: its shape, weights and last outputs.
py::tuple MachineState(const tTPM& m) {
  return py::make_tuple(m.K, m.N, m.L, ArrayOf(m.Weights, m.K, m.N), ArrayOf(m.Sigma, 0, m.K), m.Tau);
}

// The machine a pickle kept, each part checked as an assignment checks it.
tTPM MachineOfState(const py::tuple& state) {
  if (state.size() != 6) {
    throw py::value_error("a machine's state has 6 parts, got " + std::to_string(state.size()));
  }
  tTPM machine = MakeMachine(state[0], state[1], state[2], py::none());
  machine.Weights = ValuesFor(machine, state[3], -machine.L, machine.L, false, "weights");
  const auto sigma = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>::ensure(state[4]);
  if (!sigma || sigma.size() != machine.K) {
    throw py::value_error("a machine's state has K outputs of its hidden units");
  }
  std::copy(sigma.data(), sigma.data() + machine.K, machine.Sigma.begin());
  machine.Tau = WholeArgument<std::int32_t>(state[5], "tau", -1, 1);
  return machine;
}

// The other machine of a comparison: TypeError for anything else, ValueError
// unless it has the same K, N and L.
const tTPM& SameShape(const tTPM& first, const py::handle& other) {
  if (!py::isinstance<tTPM>(other)) {
    throw py::type_error("other must be a Machine, not " +
                         py::type::handle_of(other).attr("__name__").cast<std::string>());
  }
  const auto& second = other.cast<const tTPM&>();
  if (first.K != second.K || first.N != second.N || first.L != second.L) {
    throw py::value_error("the machines have different shapes, " + ShapeText(first.K, first.N, first.L) + " and " +
                          ShapeText(second.K, second.N, second.L));
  }
  return second;
}

} // namespace

double Overlap(const tTPM& first, const tTPM& second) noexcept {
  return lab::MeanOverlap(first.K, first.N, first.Weights, second.Weights);
}

namespace {

// The learning rule the command line names so; ValueError for another name.
tLearningRule RuleNamed(const std::string& name) {
  if (const auto rule = lab::ValueOf(lab::RuleNames, name)) {
    return *rule;
  }
  std::string choices;
  for (const auto word : lab::NamesOf(lab::RuleNames)) {
    choices += (choices.empty() ? "" : ", ") + std::string(word);
  }
  throw py::value_error("rule must be one of " + choices + ", got " + lab::Quoted(name));
}

} // namespace

void BindMachine(py::module_& module) {
  py::class_<tTPM>(module, "Machine", R"doc(
A tree parity machine: K hidden units of N inputs each, integer weights in [-L, L].

Machine(K, N, L) starts with every weight 0; Machine(K, N, L, seed=S) draws
each weight uniformly from [-L, L] from a generator seeded with S, in index
order, as the engine draws a run's machines. A shape must have K, N and L of
at least 1 and 2*L*K*N below 2^31, as the command line requires.
)doc")
      .def(py::init(&MakeMachine), py::arg("K") = py::none(), py::arg("N") = py::none(), py::arg("L") = py::none(),
           py::kw_only(), py::arg("seed") = py::none())
      .def(py::pickle(&MachineState, &MachineOfState))
      .def_property_readonly(
          "K", [](const tTPM& m) { return m.K; }, "Hidden units.")
      .def_property_readonly(
          "N", [](const tTPM& m) { return m.N; }, "Inputs per hidden unit.")
      .def_property_readonly(
          "L", [](const tTPM& m) { return m.L; }, "Weight bound.")
      .def_property(
          "weights", [](const tTPM& m) { return ArrayOf(m.Weights, m.K, m.N); },
          [](tTPM& m, const py::handle& values) { m.Weights = ValuesFor(m, values, -m.L, m.L, false, "weights"); },
          R"doc(The weights as a (K, N) int32 array, a copy: unit i, input j at [i, j].

Assigning takes an integer array of shape (K, N) or (K*N,) whose values lie in
[-L, L]; anything else raises TypeError or ValueError and leaves the weights
as they were.)doc")
      .def_property_readonly(
          "sigma", [](const tTPM& m) { return ArrayOf(m.Sigma, 0, m.K); },
          "The output (+1 or -1) of each hidden unit for the last input, a (K,) int32 array.")
      .def_property_readonly(
          "tau", [](const tTPM& m) { return m.Tau; },
          "The machine's output (+1 or -1) for the last input; 0 before any.")
      .def(
          "output",
          [](tTPM& m, const py::handle& x) {
            TPMOutput(m, InputFor(m, x));
            return m.Tau;
          },
          py::arg("x") = py::none(), R"doc(The machine's output tau for the input x, +1 or -1.

x holds K*N signs (+1 or -1) as an integer array of shape (K, N) or (K*N,).
The hidden units' outputs are then in sigma: sigma_i = sgn(sum_j w_ij x_ij),
where a zero sum gives -1, and tau is their product.)doc")
      .def(
          "local_fields",
          [](const tTPM& m, const py::handle& x) {
            const tVector values = InputFor(m, x);
            tVector fields(static_cast<std::size_t>(m.K));
            lab::LocalFields(m, values, fields.data());
            return ArrayOf(fields, 0, m.K);
          },
          py::arg("x") = py::none(), R"doc(The local field of each hidden unit for the input x, a (K,) int32 array.

The field of unit i is the integer sum_j w_ij x_ij, sqrt(N) times the
normalised field h_i of the papers; its sign is sigma_i (zero gives -1).)doc")
      .def(
          "learn",
          [](tTPM& m, const py::handle& x, const py::handle& rule, const py::handle& tau) {
            const tVector values = InputFor(m, x);
            if (!py::isinstance<py::str>(rule)) {
              throw py::type_error("rule must be a str, not " +
                                   py::type::handle_of(rule).attr("__name__").cast<std::string>());
            }
            const tLearningRule learning = RuleNamed(rule.cast<std::string>());
            std::optional<std::int32_t> given;
            if (!tau.is_none()) {
              given = WholeArgument<std::int32_t>(tau, "tau", -1, 1);
              if (*given == 0) {
                throw py::value_error("tau must be +1 or -1, got 0");
              }
            }
            TPMOutput(m, values);
            if (given) {
              m.Tau = *given;
            }
            TPMLearnRule(m, values, learning);
          },
          py::arg("x") = py::none(), py::arg("rule") = py::str("hebbian"), py::kw_only(), py::arg("tau") = py::none(),
          R"doc(One learning step on the input x by the rule.

The machine first computes its output for x; with tau given (+1 or -1, such
as the partner's output an eavesdropper learns with) that output is replaced
by tau. Then every hidden unit whose sigma equals tau moves its weights by
x * tau (rule "hebbian"), -x * tau ("anti-hebbian") or x ("random-walk"),
clipped to [-L, L]. In a key exchange both machines learn only on steps
where their outputs agree.)doc")
      .def(
          "distance", [](const tTPM& m, const py::handle& other) { return TPMDistance(m, SameShape(m, other)); },
          py::arg("other") = py::none(),
          "The L1 distance sum |w - w'| between the weights of two machines of the same shape.")
      .def(
          "overlap", [](const tTPM& m, const py::handle& other) { return Overlap(m, SameShape(m, other)); },
          py::arg("other") = py::none(), R"doc(The overlap of two machines of the same shape, from -1 to 1.

The mean over hidden units of the normalised overlap
rho_i = w_i . w'_i / (|w_i| |w'_i|) of the papers (Ruttor, "Neural
Synchronization and Cryptography", arXiv 0711.2411): 1 for equal weights. Of
a unit whose weights are all 0 in one machine, rho_i is 1 when they are all 0
in the other too, else 0.)doc")
      .def_property_readonly(
          "key", [](const tTPM& m) { return DeriveKey(m); },
          R"doc(The key text the window derives from the weights: one character of
ABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789 per group of 37 div (2L+1) weights,
at 1 + sum(w + L). Raises ValueError for L above 18.)doc")
      .def(
          "copy", [](const tTPM& m) { return m; }, "A copy of the machine.")
      .def("__copy__", [](const tTPM& m) { return m; })
      .def(
          "__deepcopy__", [](const tTPM& m, const py::dict&) { return m; }, py::arg("memo"))
      .def("__eq__",
           [](const tTPM& m, const py::object& other) {
             if (!py::isinstance<tTPM>(other)) {
               return false;
             }
             const auto& o = other.cast<const tTPM&>();
             return m.K == o.K && m.N == o.N && m.L == o.L && m.Weights == o.Weights;
           })
      .def("__repr__", [](const tTPM& m) {
        return "Machine(K=" + std::to_string(m.K) + ", N=" + std::to_string(m.N) + ", L=" + std::to_string(m.L) + ")";
      });
}

} // namespace quorvan::python
