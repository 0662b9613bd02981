#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "settings.h"

namespace quorvan::python {

// The request the command line makes of the arguments after the program's
// name; ValueError with the command line's one line when it refuses them.
lab::LabSettings Request(const std::vector<std::string>& args);

// The one cell of a request of one run: its shape and its batch, with an H
// found by a pilot when the queries' H is automatic. ValueError naming what
// makes more than one cell.
lab::GridCell OneCell(const lab::LabSettings& settings);

// Adds the lab's requests to the module: _options (the options of sync),
// _sync (a whole request), _sync_run (one run alone, optionally traced) and _help.
void BindLab(pybind11::module_& module);

} // namespace quorvan::python
