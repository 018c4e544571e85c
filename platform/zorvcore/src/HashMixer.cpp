/*
 * Feeds bytes into a running SHA-256 and gives the first 16 digest bytes as a Guid, leaving the
 * const state as it was.
 */
#include <zorvcore/HashMixer.h>

#include <algorithm>

namespace zorvcore::utility {

void UpdateHashState(HashValueMixerState& state, const void* bytes, std::size_t count) {
  state.mSha.Update(bytes, count);
}

bool GetHashResult(const HashValueMixerState& state, Guid& result) {
  const Sha256Digest digest = state.mSha.Digest();
  Guid::Bytes bytes;
  std::copy_n(digest.begin(), bytes.size(), bytes.begin());
  result = Guid(bytes);
  return true;
}

}  // namespace zorvcore::utility
