#pragma once
// How far a transfer has come; totals are 0 while unknown.

#include <cstdint>

namespace zorvnet {

struct Progress {
  // The HTTP status of the answer whose bytes a data function receives (0 while none is known).
  std::int32_t mStatus = 0;
  std::uint64_t mBytesReceived = 0;
  std::uint64_t mBytesToReceive = 0;
  std::uint64_t mBytesSent = 0;
  std::uint64_t mBytesToSend = 0;
};

}  // namespace zorvnet
