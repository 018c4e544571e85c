/*
 * Computes SHA-256 digests with libcrypto, piece by piece through a Sha256 object or at once
 * through ComputeSha256. An object owns one digest context that Update feeds; Digest finishes a
 * copy of it, so more data may follow and the digest can be asked for again. Failures of libcrypto
 * while hashing are thrown as std::runtime_error.
 */
#include <zorvcore/Sha256.h>

#include <openssl/evp.h>

#include <stdexcept>

namespace zorvcore::utility {

namespace {

// Fetched once: the implicit fetch behind EVP_sha256() costs more than hashing a short input.
const EVP_MD* Algorithm() {
  // Initialising a local static is thread-safe, and the fetched algorithm is kept until the
  // process ends.
  static const EVP_MD* const algorithm = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return algorithm;
}

}  // namespace

struct Sha256::Context {
  Context() : ctx(EVP_MD_CTX_new()) {
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, Algorithm(), nullptr) != 1) Fail("initialise");
  }
  Context(const Context& other) : ctx(EVP_MD_CTX_new()) {
    if (ctx == nullptr || EVP_MD_CTX_copy_ex(ctx, other.ctx) != 1) Fail("copy");
  }
  Context& operator=(const Context&) = delete;
  ~Context() { EVP_MD_CTX_free(ctx); }

  // Frees the context itself, because a constructor that throws never gets its destructor run.
  [[noreturn]] void Fail(const char* step) {
    EVP_MD_CTX_free(ctx);
    throw std::runtime_error(std::string("SHA-256: libcrypto could not ") + step + " a digest");
  }

  EVP_MD_CTX* ctx;
};

Sha256::Sha256() : mContext(std::make_unique<Context>()) {}
Sha256::Sha256(const Sha256& other) : mContext(std::make_unique<Context>(*other.mContext)) {}
Sha256& Sha256::operator=(const Sha256& other) {
  // The copy is complete before the old context goes, so a failed copy leaves this object
  // unchanged.
  if (this != &other) mContext = std::make_unique<Context>(*other.mContext);
  return *this;
}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::Update(const void* data, std::size_t size) {
  if (!mContext) mContext = std::make_unique<Context>();  // fed again after being moved from
  if (size > 0 && EVP_DigestUpdate(mContext->ctx, data, size) != 1) {
    throw std::runtime_error("SHA-256: libcrypto could not update a digest");
  }
}

Sha256Digest Sha256::Digest() const {
  // Finishing ends a context for further updates, hence the copy. A moved-from object gives the
  // digest of empty input.
  Context finished = mContext ? Context(*mContext) : Context();
  Sha256Digest digest;
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(finished.ctx, digest.data(), &length) != 1 || length != digest.size()) {
    throw std::runtime_error("SHA-256: libcrypto could not finish a digest");
  }
  return digest;
}

Sha256Digest ComputeSha256(const void* data, std::size_t size) {
  Sha256Digest digest;
  unsigned int length = 0;
  if (EVP_Digest(data, size, digest.data(), &length, Algorithm(), nullptr) != 1 || length != digest.size()) {
    throw std::runtime_error("SHA-256: libcrypto could not compute a digest");
  }
  return digest;
}

UTF8String DigestToHexUTF8String(const Sha256Digest& digest, bool upperCase) {
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  UTF8String text;
  text.reserve(digest.size() * 2);
  for (const std::uint8_t byte : digest) {
    // High half first: the byte 0xA7 becomes "a7".
    text.push_back(static_cast<UTF8Char>(digits[byte >> 4]));
    text.push_back(static_cast<UTF8Char>(digits[byte & 0x0F]));
  }
  return text;
}

}  // namespace zorvcore::utility
