#pragma once

// The entry points of a kernel set that pick a layout of rows, and a kind of
// bound, once per call, from its loops for each. A kernel file includes this
// after all other headers, in the scope of its instruction-set options, so
// that the loops are inlined into them. Ops has
//   template <tRows R> static void Expand(tPackedInput& input)
//   template <tRows R> static void Output(tPackedTPM& machine, const tPackedInput& input)
//   template <tRows R, bool Widest> static void Learn(tPackedTPM& machine, const tPackedInput& input,
//                                                    tLearningRule rule)
// as the kernels of tPackedKernels do them, Widest for bounds of 127.

#include "packed_kernels.h"

namespace quorvan::detail {

template <class Ops> struct tEntryPoints {
  static void Expand(tPackedInput& input) noexcept {
    ByRows(input.N, [&](auto rows) { Ops::template Expand<rows.value>(input); });
  }

  static void Output(tPackedTPM& machine, const tPackedInput& input) noexcept {
    ByRows(machine.N, [&](auto rows) { Ops::template Output<rows.value>(machine, input); });
  }

  static void Learn(tPackedTPM& machine, const tPackedInput& input, tLearningRule rule) noexcept {
    ByRows(machine.N, [&](auto rows) {
      ByBound(machine.L, [&](auto widest) { Ops::template Learn<rows.value, widest.value>(machine, input, rule); });
    });
  }

  static void Outputs(tPackedTPM* machines, std::size_t count, const tPackedInput& input) noexcept {
    ByRows(input.N, [&](auto rows) {
      for (std::size_t m = 0; m < count; ++m) {
        Ops::template Output<rows.value>(machines[m], input);
      }
    });
  }

  // The layout and the bound are chosen once for all the machines.
  static void Learns(tPackedTPM* machines, std::size_t count, const tPackedInput& input, tLearningRule rule) noexcept {
    if (count == 0) {
      return;
    }
    ByRows(input.N, [&](auto rows) {
      ByBound(machines[0].L, [&](auto widest) {
        for (std::size_t m = 0; m < count; ++m) {
          Ops::template Learn<rows.value, widest.value>(machines[m], input, rule);
        }
      });
    });
  }
};

} // namespace quorvan::detail
