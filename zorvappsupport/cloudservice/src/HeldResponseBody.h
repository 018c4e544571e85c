#pragma once
// HeldResponseBody: the streamed body of a 401, kept back while the authorization stage decides whether its
// request is replayed. It stands between the transfer and the caller's data function: the bytes of an answer of
// any other status go on at once; those of a 401 are held, up to `maxBytes`, beyond which the held bytes and
// every later one go on as they come and the answer can no longer be replayed. Release hands the held bytes on,
// in order, once; an object dropped without Release forgets them.
// Threads: the data calls come one at a time (on the transfer thread); IsReplayable and Release may be called on
// any thread, after them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <zorvnet/Request.h>

namespace zorvnet::http {

class HeldResponseBody : public std::enable_shared_from_this<HeldResponseBody> {
 public:
  // `onData` must be set.
  static std::shared_ptr<HeldResponseBody> Create(DataFunction onData, std::size_t maxBytes);

  // The data function to send the request with; it keeps this object alive.
  DataFunction Function();
  // False once a 401 body outgrew the bound and went on to the caller.
  bool IsReplayable() const;
  // Hands the held bytes to the caller's data function.
  void Release();

 private:
  struct Block {
    std::vector<std::uint8_t> bytes;
    std::uint64_t receivedSoFar = 0;
    Progress progress;
    ResponseHeaders headers;
  };

  HeldResponseBody(DataFunction onData, std::size_t maxBytes);
  void OnData(const Guid& requestID, const std::uint8_t* bytes, std::uint64_t count, std::uint64_t receivedSoFar,
              const Progress& progress, const ResponseHeaders& headers);
  void HandOn(const Guid& requestID, const std::vector<Block>& blocks) const;

  const DataFunction mOnData;
  const std::size_t mMaxBytes;
  mutable std::mutex mMutex;
  Guid mRequestID;
  std::vector<Block> mBlocks;
  std::size_t mHeldBytes = 0;
  bool mOverflowed = false;
};

}  // namespace zorvnet::http
