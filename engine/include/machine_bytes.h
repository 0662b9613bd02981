#pragma once

// The heap the engine's machines and inputs hold, in each form, for a
// shape K x N: what the allocator takes for their blocks (heap_bytes.h).

#include <cstdint>

namespace quorvan {

// A machine as a record (tTPM): its weights and its Sigma.
std::uint64_t MachineBytes(std::int32_t K, std::int32_t N) noexcept;

// An input as a record (tInputVector).
std::uint64_t InputBytes(std::int32_t K, std::int32_t N) noexcept;

// A block of `bytes` of the fast form (tBlockBytes, tWeightBytes): a block's
// bytes more, to start on a boundary, whatever the heap around it.
std::uint64_t BlockHeapBytes(std::uint64_t bytes) noexcept;

// A machine in the fast form (tPackedTPM): its rows of weight bytes, and
// the fields and outputs of its units.
std::uint64_t PackedMachineBytes(std::int32_t K, std::int32_t N) noexcept;

// An input in the fast form (tPackedInput): its rows of bytes and its sign bits.
std::uint64_t PackedInputBytes(std::int32_t K, std::int32_t N) noexcept;

// What a tSyncRun keeps from run to run of the shape: A, B and their input
// in the fast form when the shape runs in it (RunsPacked), else nothing.
std::uint64_t SyncRunBytes(std::int32_t K, std::int32_t N, std::int32_t L) noexcept;

} // namespace quorvan
