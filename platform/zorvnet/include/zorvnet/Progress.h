#pragma once
// How far a transfer has come; totals are 0 while unknown.

#include <cstdint>

namespace zorvnet {

struct Progress {
  std::uint64_t mBytesReceived = 0;
  std::uint64_t mBytesToReceive = 0;
  std::uint64_t mBytesSent = 0;
  std::uint64_t mBytesToSend = 0;
};

}  // namespace zorvnet
