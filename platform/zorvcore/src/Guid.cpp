/*
 * Creates, parses, prints and hashes 16-byte Guids. CreateUnique takes its bytes from a per-thread
 * block of OpenSSL random data, which is refilled when it runs short or when the process has
 * forked since the last fill. Parsing and printing share IsDashPosition, so they agree on the
 * 8-4-4-4-12 layout.
 */
#include <zorvcore/Guid.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <cstring>
#include <stdexcept>

namespace zorvcore::utility {

namespace {

// Offsets of the dashes in the text form.
constexpr bool IsDashPosition(std::size_t position) {
  return position == 8 || position == 13 || position == 18 || position == 23;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Random bytes for Guids are drawn from the cryptographic source a block at a time per thread (one draw costs
// about as much as a few hundred Guids otherwise). Served bytes are wiped; a forked child discards the block it
// inherited, so that it never repeats its parent's Guids.
constexpr std::size_t kRandomBlockSize = 4096;

std::atomic<std::uint64_t> sForkGeneration{0};
// Only the child's handler is set. It raises the generation, which makes the block copied from the
// parent count as stale on its next use.
const int sForkHandler = ::pthread_atfork(nullptr, nullptr, [] { sForkGeneration.fetch_add(1); });

struct RandomBlock {
  std::array<std::uint8_t, kRandomBlockSize> bytes;
  // Starts as fully used, so a thread's first request fills the block.
  std::size_t used = kRandomBlockSize;
  std::uint64_t generation = 0;
};

// The initial-exec model reaches the block at a fixed offset from the thread pointer, without a
// lookup call on each access.
__attribute__((tls_model("initial-exec"))) thread_local RandomBlock tRandom;

void TakeRandomBytes(std::uint8_t* out, std::size_t size) {
  RandomBlock& block = tRandom;
  const std::uint64_t generation = sForkGeneration.load(std::memory_order_acquire);
  // At 16 bytes a Guid, one fill of 4096 bytes serves 256 of them.
  if (block.used + size > block.bytes.size() || block.generation != generation) {
    if (RAND_bytes(block.bytes.data(), static_cast<int>(block.bytes.size())) != 1) {
      // `used` and `generation` are not updated yet, so the next call tries to fill the block
      // again.
      throw std::runtime_error("Guid::CreateUnique: the random source failed");
    }
    block.used = 0;
    block.generation = generation;
  }
  std::memcpy(out, block.bytes.data() + block.used, size);
  OPENSSL_cleanse(block.bytes.data() + block.used, size);
  block.used += size;
}

}  // namespace

Guid Guid::CreateUnique() {
  (void)sForkHandler;
  Bytes bytes;
  TakeRandomBytes(bytes.data(), bytes.size());
  // Keeps the low four bits and sets the high ones to 4: 0xAB becomes 0x4B.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  // Keeps the low six bits and sets the top two to binary 10: 0xFF becomes 0xBF.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return Guid(bytes);
}

// Accepts the 36-character form, with or without a pair of braces, in either letter case; other
// input gives nullopt.
std::optional<Guid> Guid::FromString(std::string_view text) {
  if (text.size() == kGuidStringLength + 2 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, kGuidStringLength);
  }
  if (text.size() != kGuidStringLength) return std::nullopt;
  Bytes bytes;
  std::size_t byte = 0;
  for (std::size_t position = 0; position < text.size(); ++position) {
    if (IsDashPosition(position)) {
      if (text[position] != '-') return std::nullopt;
      continue;
    }
    const int high = HexDigitValue(text[position]);
    // The second digit is consumed here. The groups between dashes have even lengths, so a pair
    // never spans a dash or runs past the end, and 32 digits fill exactly 16 bytes.
    const int low = HexDigitValue(text[++position]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return Guid(bytes);
}

StdString Guid::AsStdString(bool upperCase) const {
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  StdString text;
  text.reserve(kGuidStringLength);
  for (std::size_t byte = 0; byte < mBytes.size(); ++byte) {
    // The length so far is the offset of the next character, so the parser's dash test serves here
    // too.
    if (IsDashPosition(text.size())) text.push_back('-');
    text.push_back(digits[mBytes[byte] >> 4]);
    text.push_back(digits[mBytes[byte] & 0x0F]);
  }
  return text;
}

UTF8String Guid::AsUTF8String(bool upperCase) const { return Std8ToUTF8String(AsStdString(upperCase)); }

std::ostream& operator<<(std::ostream& stream, const Guid& guid) { return stream << guid.AsStdString(); }

}  // namespace zorvcore::utility

std::size_t std::hash<zorvcore::utility::Guid>::operator()(const zorvcore::utility::Guid& guid) const noexcept {
  std::uint64_t first;
  std::uint64_t second;
  // Copied rather than cast, since the byte array need not be aligned for 64-bit reads.
  std::memcpy(&first, guid.data(), sizeof(first));
  std::memcpy(&second, guid.data() + sizeof(first), sizeof(second));
  return static_cast<std::size_t>(first ^ (second * 0x9E3779B97F4A7C15ull + (first << 6) + (first >> 2)));
}
