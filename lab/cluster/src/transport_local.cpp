#include "transport.h"

namespace quorvan::lab::detail {

// A program of one process: there is no message passing to start, so the
// world stays one process, rank 0, which deals to itself and never sends or
// receives. Every call below answers as for that world.

struct Pending::State {};

bool StartTransport(int&, char**&, World&) { return false; }

void EndTransport() noexcept {}

std::optional<Envelope> Waiting(int, int) { return std::nullopt; }

std::vector<std::byte> ReceiveBytes(int, int, int) { return {}; }

void ReceiveNow(int, int, void*, std::size_t) {}

void SendBytes(int, int, const void*, std::size_t) {}

std::int64_t LargestOfEvery(std::int64_t value) { return value; }

int RankZeroSays(int value) { return value; }

Pending::Pending() = default;
Pending::~Pending() = default;

void Pending::Receive(int, int, void*, std::size_t) {}

void Pending::Barrier() {}

bool Pending::Done() { return true; }

bool Pending::Open() const noexcept { return false; }

void Pending::Cancel() noexcept {}

} // namespace quorvan::lab::detail
