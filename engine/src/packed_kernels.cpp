#include "packed_kernels.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace quorvan::detail {

namespace {

// The sets in the order of their width, with the names they are asked for by.
struct tKernelSet {
  const char* Name;
  const tPackedKernels* (*Runnable)() noexcept;
};

const tPackedKernels* Plain() noexcept { return &PlainKernels(); }

constexpr std::array<tKernelSet, 3> KernelSets{{{"plain", Plain}, {"avx2", VectorKernels}, {"avx512", WideKernels}}};

struct tRunnable {
  std::array<const tPackedKernels*, KernelSets.size()> Sets{};
  std::size_t Count = 0;
};

tRunnable FindRunnable() noexcept {
  tRunnable runnable;
  for (const tKernelSet& set : KernelSets) {
    if (const tPackedKernels* kernels = set.Runnable(); kernels != nullptr) {
      runnable.Sets[runnable.Count++] = kernels;
    }
  }
  return runnable;
}

const tPackedKernels& Choose() noexcept {
  const char* named = std::getenv("QUORVAN_KERNELS");
  if (named == nullptr || *named == '\0') {
    return *RunnableKernels().back();
  }
  const tKernelChoice choice = KernelsNamed(named);
  if (choice.Kernels == nullptr) {
    std::fprintf(stderr, "%s\n", choice.Refusal.c_str());
    std::exit(2);
  }
  return *choice.Kernels;
}

} // namespace

std::span<const tPackedKernels* const> RunnableKernels() noexcept {
  static const tRunnable runnable = FindRunnable();
  return {runnable.Sets.data(), runnable.Count};
}

tKernelChoice KernelsNamed(std::string_view name) {
  std::string names;
  for (const tKernelSet& set : KernelSets) {
    if (name == set.Name) {
      if (const tPackedKernels* kernels = set.Runnable(); kernels != nullptr) {
        return {kernels, {}};
      }
      return {nullptr,
              "QUORVAN_KERNELS=" + std::string(name) + ": this processor or build has no " + set.Name + " kernels"};
    }
    names += names.empty() ? set.Name : std::string(", ") + set.Name;
  }
  return {nullptr, "QUORVAN_KERNELS='" + std::string(name.substr(0, 40)) + "' is none of " + names};
}

const tPackedKernels& ChosenKernels() noexcept {
  static const tPackedKernels& chosen = Choose();
  return chosen;
}

namespace {

// The choice is made as the program starts, so that a refused name ends it
// before it does anything else.
[[maybe_unused]] const bool ChosenAtStart = (ChosenKernels(), true);

} // namespace

} // namespace quorvan::detail
