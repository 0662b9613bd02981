#pragma once

#include <pybind11/pybind11.h>

#include "settings.h"

namespace quorvan::python {

// The request of the lab's command (lab::SyncCommand) made of keyword
// arguments, each the option of the lab's table with that keyword, its value
// read by the option's form and the request checked by the lab's own rules,
// as the command line's request is: TypeError naming the keyword for a value
// its form does not take, ValueError with the command line's one line for a
// value or request the rules refuse, and a RuntimeWarning for what the
// command line warns of. A keyword whose default is None takes None for "not
// given". `origin` says how and where the request was made, for its records.
lab::LabSettings RequestOf(unsigned command, const pybind11::dict& keywords, lab::Provenance origin = {});

// Adds _options to the module: the keyword arguments of the command's
// options, from the lab's table, with what the signatures show of each.
void BindKeywords(pybind11::module_& module);

} // namespace quorvan::python
