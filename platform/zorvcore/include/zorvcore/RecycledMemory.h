#pragma once
// RecycledMemory: a block of bytes shared between its users, typically as std::shared_ptr<const RecycledMemory>
// (request and response bodies, file contents). A block either owns its bytes (made with a size or as an exact
// copy) or refers, without copying, to an external buffer that an owner object keeps alive for as long as the
// block refers to it. Once shared, a block is read only; filling it is the creator's business before that.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include <zorvcore/Strings.h>

namespace zorvcore::utility {

class RecycledMemory {
 public:
  // An empty block (no bytes); AttachToExternalBuffer may give it some.
  static std::shared_ptr<RecycledMemory> Create();
  // A block owning `size` zero bytes.
  static std::shared_ptr<RecycledMemory> Create(std::size_t size);
  // A block owning a copy of exactly these bytes.
  static std::shared_ptr<RecycledMemory> CreateCopy(const void* data, std::size_t size);
  static std::shared_ptr<RecycledMemory> CreateCopy(UTF8StringView bytes) {
    return CreateCopy(bytes.data(), bytes.size());
  }
  static std::shared_ptr<RecycledMemory> CreateCopy(std::string_view bytes) {
    return CreateCopy(bytes.data(), bytes.size());
  }
  // A block holding the bytes of `text` without copying them; the block keeps the text alive.
  template <typename Text>
  static std::shared_ptr<RecycledMemory> CreateAttached(Text&& text) {
    auto owner = std::make_shared<std::remove_cvref_t<Text>>(std::forward<Text>(text));
    auto block = Create();
    block->AttachToExternalBuffer(owner->data(), owner->size() * sizeof(*owner->data()), owner);
    return block;
  }

  RecycledMemory(const RecycledMemory&) = delete;
  RecycledMemory& operator=(const RecycledMemory&) = delete;

  // Makes the block refer to `size` bytes at `data`, which `owner` keeps alive; drops what the block held.
  void AttachToExternalBuffer(const void* data, std::size_t size, std::shared_ptr<const void> owner);

  const std::uint8_t* GetData() const noexcept { return mData; }
  std::size_t GetSize() const noexcept { return mSize; }
  bool IsEmpty() const noexcept { return mSize == 0; }
  // The bytes to fill, for a block that owns them; nullptr for an attached one.
  std::uint8_t* GetMutableData() noexcept { return mOwned ? mOwned.get() : nullptr; }

  // Views of an empty block still point at storage, so strings made from them never copy from null.
  UTF8StringView AsUTF8View() const noexcept {
    return mData != nullptr ? UTF8StringView(mData, mSize) : zorvcore::AsUTF8View(std::string_view("", 0));
  }
  std::string_view AsStringView() const noexcept { return zorvcore::AsStringView(AsUTF8View()); }
  UTF8String ToUTF8String() const { return UTF8String(AsUTF8View()); }

 private:
  RecycledMemory() = default;

  std::unique_ptr<std::uint8_t[]> mOwned;
  std::shared_ptr<const void> mExternalOwner;
  const std::uint8_t* mData = nullptr;
  std::size_t mSize = 0;
};

}  // namespace zorvcore::utility
