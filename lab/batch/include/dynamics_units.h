#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "packed_tpm.h"
#include "run.h"

namespace quorvan::lab {

// The sum over a hidden unit's N inputs of the products of two networks'
// weights, of one shape, in either form.
std::int64_t UnitProduct(const tWeightRows& a, const tWeightRows& b, std::int32_t unit) noexcept;

// One network followed unit by unit as a run goes: a copy of its weights as
// they were when last looked at, and for each unit its sum of squares w.w,
// renewed by a look for the units that moved since the one before. Rows of
// whole blocks of weights bounded by 63 in the fast form are looked at and
// multiplied with AVX2, every unit in one pass over its bytes; the others
// unit by unit, and only the moved units copied and summed.
class FollowedUnits {
public:
  // Copies every unit of rows and sums it; no unit counts as moved.
  void Take(const tWeightRows& rows);
  // Looks at the network again: a unit whose weights differ from the copy
  // moved, and is copied and summed anew.
  void Step(const tWeightRows& rows);

  std::int32_t Units() const noexcept { return copy_.K; }
  bool Moved(std::int32_t i) const noexcept { return moved_[static_cast<std::size_t>(i)] != 0; }
  // Whether the last look saw any unit move.
  bool AnyMoved() const noexcept { return anyMoved_; }
  // Unit i's w.w as of the last look.
  std::int64_t Squares(std::int32_t i) const noexcept { return squares_[static_cast<std::size_t>(i)]; }
  // Whether the rows are of whole blocks for AVX2, where Products of every
  // unit cost no more than telling the moved units apart.
  bool Blocks() const noexcept { return blocks_; }
  // The product of unit i of this network with unit i of other, as of their last looks.
  std::int64_t Product(const FollowedUnits& other, std::int32_t i) const noexcept;
  // Those of every unit, written to products[0..Units()-1].
  void Products(const FollowedUnits& other, std::int64_t* products) const noexcept;

private:
  void Shape(const tWeightRows& rows);
  // Copies unit i of rows and sums it, unit by unit.
  void Keep(const tWeightRows& rows, std::int32_t i) noexcept;
  bool Differs(const tWeightRows& rows, std::int32_t i) const noexcept;

  tWeightRows copy_;    // the copy's rows, of the network's shape and form
  bool blocks_ = false; // the AVX2 kernels take the rows
  std::size_t rowBytes_ = 0;
  tWeightBytes packed_;              // the copy in the fast form
  std::vector<std::int32_t> record_; // or of a record
  std::vector<std::int64_t> squares_;
  std::vector<std::int64_t> sums_; // of the weights, for the products of the kernels
  std::vector<char> moved_;
  bool anyMoved_ = false;
};

} // namespace quorvan::lab
