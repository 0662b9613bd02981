#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "random_source.h"
#include "run.h"
#include "tpm.h"

namespace quorvan::lab {

// The inputs of one unit whose weights have one size, in a QueryScratch's Order.
struct QueryGroup {
  std::int32_t Size = 0;   // |w|
  std::int32_t Begin = 0;  // Order[Begin, Middle): inputs that agree in sign with their weight
  std::int32_t Middle = 0; // Order[Middle, End): those that disagree
  std::int32_t End = 0;
};

// Work space of MakeQuery, kept from step to step so that a query allocates nothing.
struct QueryScratch {
  std::vector<std::int32_t> Order;  // one unit's positions by group, each part by position
  std::vector<std::int32_t> Keys;   // the group part of each position
  std::vector<std::int32_t> Starts; // where each group part starts in Order
  std::vector<std::int64_t> Sorted; // keys and positions, when sizes are sorted rather than counted
  std::vector<QueryGroup> Groups;   // from the largest size down
  std::vector<std::uint64_t> Masks; // SizeMasks of a unit whose machine's are not kept
  std::vector<std::int32_t> Counts; // and its counts
  std::vector<std::uint64_t> Work;  // of a unit: its inputs that agree with their weights, and a part of them
  std::vector<std::int32_t> Before; // set bits of a part before each of its words
  std::vector<std::int32_t> Slots;  // of a shuffle: the position each entry holds once moved, else -1
  std::vector<std::int32_t> Moved;  // the entries of a shuffle that moved
  // Of the uniform construction: the counts of inputs by their field, layer
  // by layer, where each layer starts, binomials or chances, and the counts drawn.
  std::vector<long double> Ways;
  std::vector<std::int64_t> WayStarts;
  std::vector<long double> Binomials;
  std::vector<std::int32_t> Wanted;
  // And the same counts as the draws read them: in double, with zeros
  // either side of each layer; the groups' binomials and where each
  // starts; the sums the groups reach.
  std::vector<double> Layers;
  std::vector<double> Kernel;
  std::vector<std::int32_t> BinomialStarts;
  std::vector<double> Reciprocals; // 1/c, kept from query to query
  std::vector<std::uint64_t> Reach;
};

// Makes input a query of the machine for field H (Ruttor, Kinzel and Kanter,
// "Neural cryptography with queries", 2005): the inputs of each hidden unit
// are chosen so that its local field (1/sqrt(N)) * sum of w*x comes near
// s*H, where s is a random sign, the unit's intended output.
//
// The input starts as a random input (K*N signs drawn as RandomInput draws
// them). Then, unit by unit: s is drawn (one two-valued draw), and the unit's
// weights are taken in groups of equal size l = |w|, from L down to 1. A
// group of n weights adds l*(2c - n) to the field's sum, where c is the number
// of its inputs that agree in sign with their weight; c is chosen so that the
// sum so far comes nearest to s*H*sqrt(N) (of two equally near, the one whose
// group sum is nearer zero; of those, the smaller c). The group's inputs are
// then changed as little as possible: from the random input, the surplus of
// agreeing (or disagreeing) inputs is flipped, chosen uniformly by a partial
// Fisher-Yates shuffle, one bounded draw per flip. Inputs of zero weights keep
// their random sign. Only the machine's K, N, L and weights are read.
//
// That is the greedy construction, the default. The papers leave open how
// the counts are chosen; with uniform set, the unit's input is drawn
// uniformly from all inputs whose field sum is nearest s*H*sqrt(N) exactly
// (of the sums the unit's weights can give): after s, the sum is chosen
// (a 53-bit draw, weighted by the inputs that give each, only when two are
// equally near), then each group's count c from the largest size down with
// chances in proportion to the inputs that give it (one 53-bit draw a group),
// and the inputs flipped as above. The counts are those of DrawUniformCounts:
// about N*M/4 multiplications a unit, M the sum of the unit's |w|.
void MakeQuery(const tTPM& machine, double field, tInputVector& input, tRandomState& random, QueryScratch& scratch,
               bool uniform = false);

// The weights of one machine in the fast form as a query reads them: for
// each unit, a bit per weight above 0, per weight of 0 and per weight of
// each size l from 1 to L, (N + 63) / 64 words a mask, and how many weights
// have each size.
struct SizeMasks {
  std::int32_t K = 0;
  std::int32_t N = 0;
  std::int32_t L = 0;
  std::vector<std::uint64_t> Masks; // unit by unit: above 0, 0, then sizes 1 to L
  std::vector<std::int32_t> Counts; // unit by unit: weights of sizes 1 to L
  bool Current = false;             // whether they are the machine's weights now
};

// The largest L for which a run's query source keeps each machine's
// SizeMasks up to date as its weights move: (L + 2) / 8 bytes a weight,
// about twice the weights' bytes at most. Above it they are built from the
// rows for each query.
inline constexpr std::int32_t MostKeptSize = 15;

// The inputs of a run as queries of A on odd steps and of B on even ones,
// each as MakeQuery makes it from the machine's weights before the step. In
// the fast form with L up to MostKeptSize, each machine's SizeMasks are
// built from its rows at its first query of a run and then moved with its
// weights on every agreeing step, a bit operation per word and size.
class QuerySource final : public tInputSource {
public:
  void MakeInput(std::int64_t iteration, const tWeightRows& a, const tWeightRows& b, std::uint64_t* bits,
                 tRandomState& random) override;
  void Learned(const tLearnedStep& step) noexcept override;

  double Field = 0.0;   // H
  bool Uniform = false; // the uniform construction of MakeQuery rather than the greedy one

private:
  QueryScratch scratch_;
  std::array<SizeMasks, 2> kept_;       // of A and of B
  std::vector<std::uint64_t> unitBits_; // the inputs of the unit being queried, from its first on
  std::vector<std::int32_t> weights_;   // on records: its weights
  std::vector<std::int32_t> signs_;     // on records: its inputs as +1/-1
};

// The heap a run's query source holds at its most for runs of the shape, by
// the greedy or the uniform construction: its work space with the masks it
// keeps or makes.
std::uint64_t QuerySourceBytes(std::int32_t K, std::int32_t N, std::int32_t L, bool uniform) noexcept;

namespace detail {

// The position of set bit r (from 0, lowest first) of a word with more than
// r set bits, by deposit where asked and the processor does it fast, else
// by the broadword select; both give the same.
std::int32_t SetBitOf(std::uint64_t word, std::int32_t r, bool deposit) noexcept;

// Builds the masks and counts of a machine's rows of the fast form.
void BuildSizeMasks(const tWeightRows& rows, SizeMasks& masks);

// Moves the masks and counts of unit i as its weights move by one, bits
// holding the unit's N inputs from bit first on: each weight goes up where
// step (the rule's step for the output: tau, -tau or 1) times its input is
// +1, else down, and stays at L or -L where it would leave them.
void MoveSizeMasks(SizeMasks& masks, std::int32_t i, const std::uint64_t* bits, std::int64_t first,
                   std::int32_t step) noexcept;

// The agreeing count c of a group of n weights of size l when the group sum
// should bring the sum so far nearest to `wanted`, by the rule of MakeQuery.
std::int32_t AgreeingCount(std::int32_t l, std::int32_t n, double wanted) noexcept;

// The agreeing counts of a unit's groups (scratch.Groups' shape,
// from the largest size down) for the field sum target, by the uniform
// construction of MakeQuery, into scratch.Wanted. The counts of inputs by
// sum are kept in double and only as far as a draw can read them; where the
// chances of a draw would sum too small for that to hold (a field far out
// in the tail of the sums), and with everySum, they are the counts of every
// sum in long double, as the draws were first defined, which give the same
// draws. Returns whether the counts in double gave them.
bool DrawUniformCounts(const std::vector<QueryGroup>& groups, double target, tRandomState& random,
                       QueryScratch& scratch, bool everySum = false);

} // namespace detail

} // namespace quorvan::lab
