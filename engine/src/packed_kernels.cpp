#include "packed_kernels.h"

#include <algorithm>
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

// The set the environment asks for, or the widest one when it names none.
tKernelChoice Choose() {
  const char* named = std::getenv("QUORVAN_KERNELS");
  if (named == nullptr || *named == '\0') {
    return {RunnableKernels().back(), {}};
  }
  return KernelsNamed(named);
}

// Made once, on the first question, so that every later one has the same
// answer whatever the environment has become.
const tKernelChoice& Choice() {
  static const tKernelChoice choice = Choose();
  return choice;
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
  // At most 40 bytes of the text, and no byte that would break the line.
  std::string shown(name.substr(0, 40));
  std::replace_if(
      shown.begin(), shown.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, '?');
  return {nullptr, "QUORVAN_KERNELS='" + shown + "' is none of " + names};
}

namespace {

// The chosen set, or the end of the program with its refusal.
const tPackedKernels& Usable(const tKernelChoice& choice) noexcept {
  if (choice.Kernels == nullptr) {
    // The programs and the Python module refuse such a name as they start;
    // one that did not ask ends here, before it steps with a set not asked for.
    std::fprintf(stderr, "%s\n", choice.Refusal.c_str());
    std::exit(2);
  }
  return *choice.Kernels;
}

} // namespace

const tPackedKernels& ChosenKernels() noexcept {
  static const tPackedKernels& chosen = Usable(Choice());
  return chosen;
}

} // namespace quorvan::detail

namespace quorvan {

std::string KernelsRefusal() { return detail::Choice().Refusal; }

} // namespace quorvan
