#include <pybind11/pybind11.h>

#include "column_types.h"
#include "lab.h"
#include "machine.h"
#include "packed_tpm.h"
#include "resources.h"
#include "stepper.h"

// The compiled part of the package quorvan; quorvan/__init__.py is its face.
PYBIND11_MODULE(_core, module) {
  // A kernel set the environment names and this processor cannot run
  // refuses the import, before anything steps.
  if (const std::string refusal = quorvan::KernelsRefusal(); !refusal.empty()) {
    throw pybind11::import_error(refusal);
  }
  module.doc() = "The engine's machines and the lab's requests, for the package quorvan.";
  // As in quorvan-lab: the batches' threads allocate from the one heap, which
  // the memory estimate counts, instead of making a heap for each thread of
  // each batch (which made a 10,000-run batch a tenth slower).
  quorvan::lab::ShareOneHeap();
  quorvan::python::BindMachine(module);
  quorvan::python::BindLab(module);
  quorvan::python::BindStepper(module);
  quorvan::python::BindColumns(module);
}
