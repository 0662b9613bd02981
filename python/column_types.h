#pragma once

#include <pybind11/pybind11.h>

namespace quorvan::python {

// Adds _column_types to the module: the kind of every column of the shape
// and fit records, for the package's frames.
void BindColumns(pybind11::module_& module);

} // namespace quorvan::python
