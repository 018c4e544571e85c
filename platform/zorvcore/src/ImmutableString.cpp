#include <zorvcore/ImmutableString.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>
#include <vector>

namespace zorvcore::utility {

namespace {

// Each interned text is stored as its size (a std::size_t) followed by its bytes and a NUL; an ImmutableString
// points at the bytes. The storage is never released.
constexpr std::size_t kHeaderSize = sizeof(std::size_t);

alignas(std::size_t) constinit char kEmptyStorage[kHeaderSize + 1] = {};

class Shard {
 public:
  const char* Find(std::string_view text) {
    std::shared_lock lock(mMutex);
    return FindLocked(text);
  }

  std::size_t Count() {
    std::shared_lock lock(mMutex);
    return mTexts.size();
  }

  const char* FindOrInsert(std::string_view text) {
    std::unique_lock lock(mMutex);
    if (const char* found = FindLocked(text)) return found;
    const char* stored = Store(text);
    mTexts.insert(std::string_view(stored, text.size()));
    return stored;
  }

 private:
  static constexpr std::size_t kBlockSize = 64 * 1024;

  const char* FindLocked(std::string_view text) const {
    const auto it = mTexts.find(text);
    return it == mTexts.end() ? nullptr : it->data();
  }

  // Copies the text into the arena, behind its size.
  const char* Store(std::string_view text) {
    const std::size_t needed = (kHeaderSize + text.size() + 1 + alignof(std::size_t) - 1) & ~(alignof(std::size_t) - 1);
    char* entry;
    if (needed > kBlockSize / 4) {
      mBlocks.push_back(std::make_unique<char[]>(needed));
      entry = mBlocks.back().get();
    } else {
      if (needed > mLeft) {
        mBlocks.push_back(std::make_unique<char[]>(kBlockSize));
        mCursor = mBlocks.back().get();
        mLeft = kBlockSize;
      }
      entry = mCursor;
      mCursor += needed;
      mLeft -= needed;
    }
    const std::size_t size = text.size();
    std::memcpy(entry, &size, kHeaderSize);
    std::memcpy(entry + kHeaderSize, text.data(), size);
    entry[kHeaderSize + size] = '\0';
    return entry + kHeaderSize;
  }

  std::shared_mutex mMutex;
  std::unordered_set<std::string_view> mTexts;
  std::vector<std::unique_ptr<char[]>> mBlocks;
  char* mCursor = nullptr;
  std::size_t mLeft = 0;
};

constexpr std::size_t kShardCount = 64;

std::array<Shard, kShardCount>& Shards() {
  // Never destroyed: interned addresses stay valid until the process ends, also during static destruction.
  static auto* shards = new std::array<Shard, kShardCount>;
  return *shards;
}

std::size_t StoredSize(const char* data) {
  std::size_t size;
  std::memcpy(&size, data - kHeaderSize, kHeaderSize);
  return size;
}

// Recently interned texts of this thread: repeated texts are found without touching any shared cache line.
// A slot points at immortal storage, so it never dangles.
struct RecentSlot {
  std::size_t hash = 0;
  const char* data = nullptr;
};
constexpr std::size_t kRecentSlots = 256;
thread_local std::array<RecentSlot, kRecentSlots> tRecent;

Shard& ShardFor(std::size_t hash) {
  // The low bits choose the bucket inside a shard; take the shard from the high ones.
  return Shards()[(hash >> 52) % kShardCount];
}

const char* Intern(std::string_view text) {
  if (text.empty()) return kEmptyStorage + kHeaderSize;
  const std::size_t hash = std::hash<std::string_view>()(text);
  RecentSlot& recent = tRecent[hash % kRecentSlots];
  if (recent.data != nullptr && recent.hash == hash && std::string_view(recent.data, StoredSize(recent.data)) == text) {
    return recent.data;
  }
  Shard& shard = ShardFor(hash);
  const char* found = shard.Find(text);
  if (found == nullptr) found = shard.FindOrInsert(text);
  recent = {hash, found};
  return found;
}

}  // namespace

ImmutableString::ImmutableString() noexcept : mData(kEmptyStorage + kHeaderSize) {}

ImmutableString::ImmutableString(std::string_view text) : mData(Intern(text)) {}

ImmutableString::ImmutableString(std::u16string_view text) : ImmutableString(UTF16to8(text)) {}

std::size_t ImmutableString::GetInternedCount() {
  std::size_t count = 0;
  for (Shard& shard : Shards()) count += shard.Count();
  return count;
}

bool ImmutableString::IsInterned(std::string_view text) {
  return text.empty() || ShardFor(std::hash<std::string_view>()(text)).Find(text) != nullptr;
}

std::size_t ImmutableString::size() const noexcept { return StoredSize(mData); }

int ImmutableString::Compare(const ImmutableString& other) const noexcept {
  if (mData == other.mData) return 0;
  const int order = AsStringView().compare(other.AsStringView());
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

std::ostream& operator<<(std::ostream& stream, const ImmutableString& text) {
  return stream << text.AsStringView();
}

}  // namespace zorvcore::utility
