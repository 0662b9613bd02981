#include "shared_key.h"

namespace quorvan {

std::string DeriveKey(const tTPM& Machine) {
  const std::int32_t groupSize = GroupSize(Machine.L);
  const std::int32_t length = Machine.K * Machine.N / groupSize;
  std::string key;
  key.reserve(static_cast<std::size_t>(length));
  for (std::int32_t g = 0; g < length; ++g) {
    std::int32_t index = 1;
    for (std::int32_t k = 0; k < groupSize; ++k) {
      index += Machine.Weights[static_cast<std::size_t>(g * groupSize + k)] + Machine.L;
    }
    key += KeyAlphabet[static_cast<std::size_t>(index - 1)];
  }
  return key;
}

} // namespace quorvan
