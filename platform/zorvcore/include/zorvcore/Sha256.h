#pragma once
// SHA-256 (FIPS 180-4), computed by OpenSSL's libcrypto.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <zorvcore/Strings.h>

namespace zorvcore::utility {

using Sha256Digest = std::array<std::uint8_t, 32>;

// An incremental SHA-256 computation. Copying it copies the state, so the digest of a prefix can be taken and
// the copy fed on.
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256& other);
  Sha256& operator=(const Sha256& other);
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void Update(const void* data, std::size_t size);
  void Update(std::string_view text) { Update(text.data(), text.size()); }
  void Update(UTF8StringView text) { Update(text.data(), text.size()); }
  // The digest of everything fed so far; the state is left as it was and may be fed on.
  Sha256Digest Digest() const;

 private:
  struct Context;
  std::unique_ptr<Context> mContext;
};

Sha256Digest ComputeSha256(const void* data, std::size_t size);
inline Sha256Digest ComputeSha256(UTF8StringView bytes) { return ComputeSha256(bytes.data(), bytes.size()); }
inline Sha256Digest ComputeSha256(std::string_view bytes) { return ComputeSha256(bytes.data(), bytes.size()); }

// Two hexadecimal digits per byte, first byte first.
UTF8String DigestToHexUTF8String(const Sha256Digest& digest, bool upperCase = false);
inline UTF8String ComputeSha256Hex(UTF8StringView bytes, bool upperCase = false) {
  return DigestToHexUTF8String(ComputeSha256(bytes), upperCase);
}
inline UTF8String ComputeSha256Hex(std::string_view bytes, bool upperCase = false) {
  return DigestToHexUTF8String(ComputeSha256(bytes), upperCase);
}

}  // namespace zorvcore::utility
