#pragma once
// BodyBufferPool: the buffers large response bodies are received into, kept for the next response once the
// last user of a body lets go of it, so that a large download neither grows a fresh buffer step by step nor
// faults in new pages each time. Bounded: at most kMaxPooledBytes of idle buffers are kept (more are freed at
// once), and Trim frees every idle one (the transfer thread calls it when it has been idle a while).
// Thread-safe; a body may be let go on any thread, also after the engine has gone.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <zorvnet/HTTPTypes.h>

namespace zorvnet {

class BodyBufferPool {
 public:
  // Bodies expected smaller than this get a buffer of their own (pooling would cost more than it saves).
  static constexpr std::size_t kMinPooledBytes = 64 * 1024;
  static constexpr std::size_t kMaxPooledBytes = 16 * 1024 * 1024;

  static BodyBufferPool& Instance();

  // An empty buffer with room for at least `expected` bytes.
  std::unique_ptr<std::string> Acquire(std::size_t expected);
  // The bytes of `buffer` as a body; the buffer comes back to the pool when the body's last user lets go.
  Body MakeBody(std::unique_ptr<std::string> buffer);
  // Frees every idle buffer.
  void Trim();

  std::size_t GetIdleBytes() const;

 private:
  BodyBufferPool() = default;
  void Release(std::unique_ptr<std::string> buffer);

  mutable std::mutex mMutex;
  std::vector<std::unique_ptr<std::string>> mIdle;
  std::size_t mIdleBytes = 0;
};

}  // namespace zorvnet
