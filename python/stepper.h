#pragma once

#include <pybind11/pybind11.h>

namespace quorvan::python {

// Adds the class _Run to the module: a run of the lab stepped one step at a time.
void BindStepper(pybind11::module_& module);

} // namespace quorvan::python
