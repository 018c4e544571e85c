#pragma once
// The hash mixer: an order-sensitive 128-bit digest of a stream of bytes, read out as a Guid.
// The result depends only on the concatenation of the bytes fed (not on how they were split into updates) and is
// the same in every process and build: the first 16 bytes of the SHA-256 of the stream.

#include <cstddef>

#include <zorvcore/Guid.h>
#include <zorvcore/Sha256.h>

namespace zorvcore::utility {

class HashValueMixerState {
 public:
  HashValueMixerState() = default;

 private:
  friend void UpdateHashState(HashValueMixerState& state, const void* bytes, std::size_t count);
  friend bool GetHashResult(const HashValueMixerState& state, Guid& result);
  Sha256 mSha;
};

// Mixes `count` bytes into the state; zero bytes change nothing.
void UpdateHashState(HashValueMixerState& state, const void* bytes, std::size_t count);
// The digest of all bytes mixed in so far; the state may be fed on afterwards. Always succeeds.
bool GetHashResult(const HashValueMixerState& state, Guid& result);

}  // namespace zorvcore::utility
