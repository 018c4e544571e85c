/*
 * Buffers the body blocks of an unauthorized answer and passes other data straight through. A
 * mutex guards the buffer, but the caller's data function is called outside it, so that function
 * may call back into this object without deadlock.
 */
#include "HeldResponseBody.h"

#include <utility>

#include <zorvnet/StatusCode.h>

namespace zorvnet::http {

std::shared_ptr<HeldResponseBody> HeldResponseBody::Create(DataFunction onData, std::size_t maxBytes) {
  return std::shared_ptr<HeldResponseBody>(new HeldResponseBody(std::move(onData), maxBytes));
}

HeldResponseBody::HeldResponseBody(DataFunction onData, std::size_t maxBytes)
    : mOnData(std::move(onData)), mMaxBytes(maxBytes) {}

DataFunction HeldResponseBody::Function() {
  return [self = shared_from_this()](const Guid& requestID, const std::uint8_t* bytes, std::uint64_t count,
                                     std::uint64_t receivedSoFar, const Progress& progress,
                                     const ResponseHeaders& headers) {
    self->OnData(requestID, bytes, count, receivedSoFar, progress, headers);
  };
}

bool HeldResponseBody::IsReplayable() const {
  std::lock_guard lock(mMutex);
  return !mOverflowed;
}

void HeldResponseBody::OnData(const Guid& requestID, const std::uint8_t* bytes, std::uint64_t count,
                              std::uint64_t receivedSoFar, const Progress& progress, const ResponseHeaders& headers) {
  std::vector<Block> overflow;
  {
    std::lock_guard lock(mMutex);
    if (progress.mStatus == kStatusUnauthorized && !mOverflowed) {
      // A body that exactly fills the bound is still held. With a bound of 100 and 80 bytes held,
      // a block of 20 is kept, while one of 30 would make 110 and overflows.
      if (mHeldBytes + count <= mMaxBytes) {
        mRequestID = requestID;
        mBlocks.push_back({std::vector<std::uint8_t>(bytes, bytes + count), receivedSoFar, progress, headers});
        mHeldBytes += count;
        return;
      }
      mOverflowed = true;
      // Takes the earlier blocks out under the lock, so that they go on ahead of the current one
      // and a later Release finds nothing to repeat.
      overflow.swap(mBlocks);
    }
  }
  HandOn(requestID, overflow);
  mOnData(requestID, bytes, count, receivedSoFar, progress, headers);
}

void HeldResponseBody::Release() {
  std::vector<Block> blocks;
  Guid requestID;
  {
    std::lock_guard lock(mMutex);
    // The swap empties the buffer, so a second call hands on nothing.
    blocks.swap(mBlocks);
    requestID = mRequestID;
  }
  HandOn(requestID, blocks);
}

void HeldResponseBody::HandOn(const Guid& requestID, const std::vector<Block>& blocks) const {
  for (const Block& block : blocks) {
    mOnData(requestID, block.bytes.data(), block.bytes.size(), block.receivedSoFar, block.progress, block.headers);
  }
}

}  // namespace zorvnet::http
