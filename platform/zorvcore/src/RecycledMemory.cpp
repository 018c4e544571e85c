/*
 * Holds a block of bytes that is either allocated and owned here or borrowed from an external
 * buffer whose shared owner is kept with it.
 */
#include <zorvcore/RecycledMemory.h>

#include <cstring>

namespace zorvcore::utility {

std::shared_ptr<RecycledMemory> RecycledMemory::Create() {
  return std::shared_ptr<RecycledMemory>(new RecycledMemory);
}

std::shared_ptr<RecycledMemory> RecycledMemory::Create(std::size_t size) {
  auto block = Create();
  if (size > 0) {
    block->mOwned = std::make_unique<std::uint8_t[]>(size);
    block->mData = block->mOwned.get();
    block->mSize = size;
  }
  return block;
}

std::shared_ptr<RecycledMemory> RecycledMemory::CreateCopy(const void* data, std::size_t size) {
  auto block = Create(size);
  // With size 0 nothing is read, so data may be null then.
  if (size > 0) std::memcpy(block->mOwned.get(), data, size);
  return block;
}

void RecycledMemory::AttachToExternalBuffer(const void* data, std::size_t size, std::shared_ptr<const void> owner) {
  // Frees the block's own allocation, so pointers taken into it earlier become invalid.
  mOwned.reset();
  mExternalOwner = std::move(owner);
  mData = size > 0 ? static_cast<const std::uint8_t*>(data) : nullptr;
  mSize = size;
}

}  // namespace zorvcore::utility
