#pragma once

#include <cstdint>
#include <memory>

#include "attack.h"

namespace quorvan::lab {

// The fitness test of the genetic attack: an eavesdropper is discarded when
// it mispredicted A's output on more than History - MinHits of its last
// History agreeing steps, that is when it predicted fewer than MinHits of them
// once it has History of them.
struct GeneticSelection {
  std::int32_t History = 20; // V, at most 64
  std::int32_t MinHits = 10; // U
};

// The genetic attack with at most `most` eavesdroppers and the given fitness test.
std::unique_ptr<Attack> MakeGeneticAttack(std::int32_t most, tLearningRule rule, const GeneticSelection& selection);

} // namespace quorvan::lab
