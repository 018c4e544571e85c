#include "BodyBufferPool.h"

#include <utility>

namespace zorvnet {

BodyBufferPool& BodyBufferPool::Instance() {
  // Never destroyed: a body may be let go during static destruction.
  static BodyBufferPool* const sPool = new BodyBufferPool;
  return *sPool;
}

std::unique_ptr<std::string> BodyBufferPool::Acquire(std::size_t expected) {
  std::unique_ptr<std::string> buffer;
  {
    std::lock_guard lock(mMutex);
    // The smallest idle buffer that is big enough, else the biggest one (which then grows once).
    auto best = mIdle.end();
    for (auto it = mIdle.begin(); it != mIdle.end(); ++it) {
      if (best == mIdle.end()) {
        best = it;
        continue;
      }
      const std::size_t capacity = (*it)->capacity();
      const std::size_t bestCapacity = (*best)->capacity();
      if (bestCapacity < expected ? capacity > bestCapacity : capacity >= expected && capacity < bestCapacity) {
        best = it;
      }
    }
    if (best != mIdle.end()) {
      buffer = std::move(*best);
      mIdle.erase(best);
      mIdleBytes -= buffer->capacity();
    }
  }
  if (!buffer) buffer = std::make_unique<std::string>();
  buffer->reserve(expected);
  return buffer;
}

Body BodyBufferPool::MakeBody(std::unique_ptr<std::string> buffer) {
  std::string* const bytes = buffer.release();
  // The owner hands the buffer back when the body's last user lets go.
  const std::shared_ptr<const void> owner(bytes, [](const void* released) {
    Instance().Release(std::unique_ptr<std::string>(static_cast<std::string*>(const_cast<void*>(released))));
  });
  auto body = RecycledMemory::Create();
  body->AttachToExternalBuffer(bytes->data(), bytes->size(), owner);
  return body;
}

void BodyBufferPool::Release(std::unique_ptr<std::string> buffer) {
  buffer->clear();
  std::lock_guard lock(mMutex);
  if (mIdleBytes + buffer->capacity() > kMaxPooledBytes) return;  // freed on the way out, outside the lock
  mIdleBytes += buffer->capacity();
  mIdle.push_back(std::move(buffer));
}

void BodyBufferPool::Trim() {
  std::vector<std::unique_ptr<std::string>> freed;
  std::lock_guard lock(mMutex);
  freed.swap(mIdle);
  mIdleBytes = 0;
}

std::size_t BodyBufferPool::GetIdleBytes() const {
  std::lock_guard lock(mMutex);
  return mIdleBytes;
}

}  // namespace zorvnet
