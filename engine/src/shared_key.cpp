#include "shared_key.h"

#include <stdexcept>

namespace quorvan {

std::string DeriveKey(const tTPM& Machine) {
  if (Machine.L < 0 || Machine.L > LargestKeyBound) {
    throw std::invalid_argument("a key needs a weight bound L from 0 to " + std::to_string(LargestKeyBound));
  }
  const std::int32_t groupSize = GroupSize(Machine.L);
  const auto length = static_cast<std::int32_t>(std::int64_t{Machine.K} * Machine.N / groupSize);
  std::string key;
  key.reserve(static_cast<std::size_t>(length));
  std::size_t at = 0; // the next weight, groups taken in flat order
  for (std::int32_t g = 0; g < length; ++g) {
    std::int32_t index = 1;
    for (std::int32_t k = 0; k < groupSize; ++k) {
      index += Machine.Weights[at++] + Machine.L;
    }
    key += KeyAlphabet[static_cast<std::size_t>(index - 1)];
  }
  return key;
}

} // namespace quorvan
