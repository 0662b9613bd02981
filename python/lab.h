#pragma once

#include <pybind11/pybind11.h>

#include "settings.h"

namespace quorvan::python {

// The one cell of a request of one run: its shape and its batch, with an H
// found by a pilot when the queries' H is automatic. ValueError naming what
// makes more than one cell.
lab::GridCell OneCell(const lab::LabSettings& settings);

// Adds the lab's requests to the module: _sync (a whole request) and
// _sync_run (one run alone, optionally traced), each of keyword arguments.
void BindLab(pybind11::module_& module);

} // namespace quorvan::python
