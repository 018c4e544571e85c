/*
 * Helpers for clients of the service classes: they split a scope list, hash the scopes and client
 * ID that key a token map, and extract the host from a URL. The hash works on string addresses, so
 * its values have no meaning outside the running process.
 */
#include "zorvappsupport/cloudservice/ServiceClientUtils.h"

#include <optional>

#include <zorvnet/URL.h>

namespace zorvappsupport::cloudservice {
namespace {

constexpr std::uint64_t kMurmurMultiplier = 0xc6a4a7935bd1e995ULL;

// The 64-bit form of Boost's hash_combine (its MurmurHash2 mix).
void CombineHash(std::uint64_t& hash, std::uint64_t value) {
  value *= kMurmurMultiplier;
  value ^= value >> 47;
  value *= kMurmurMultiplier;
  hash ^= value;
  hash *= kMurmurMultiplier;
  hash += 0xe6546b64;
}

// Uses the address of the characters, not their content, so equal texts hash alike only when they
// share one storage.
std::uint64_t Identity(const zorvcore::ImmutableString& text) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(text.c_str()));
}

}  // namespace

// With "," the text "a,b" gives the scopes a and b. Empty pieces are inserted too, and an empty
// delimiter, which find would match at once without end, makes the whole text one scope.
Scopes GetScopesFromString(std::string source, const std::string& delimiter) {
  Scopes scopes;
  if (!delimiter.empty()) {
    for (std::size_t found = source.find(delimiter); found != std::string::npos; found = source.find(delimiter)) {
      scopes.Insert(zorvcore::ImmutableString(std::string_view(source).substr(0, found)));
      source.erase(0, found + delimiter.size());
    }
  }
  scopes.Insert(zorvcore::ImmutableString(source));
  return scopes;
}

std::uint64_t DoBoostHashCombine(const TokenMapKey& key) { return DoBoostHashCombine(key.mScopes, key.mClientID); }

std::uint64_t DoBoostHashCombine(const Scopes& scopes, const zorvcore::ImmutableString& clientID) {
  std::uint64_t scopesSum = 0;
  // Addition does not depend on order, so the same scopes give the same sum however the set is
  // walked; overflow just wraps.
  for (const auto& scope : scopes.mScopes) scopesSum += Identity(scope);
  std::uint64_t hash = 0;
  CombineHash(hash, Identity(clientID));
  CombineHash(hash, scopesSum);
  return hash;
}

zorvcore::ImmutableString GetHostNameFromURL(const zorvcore::ImmutableString& url) {
  zorvcore::ImmutableString scheme;
  zorvcore::ImmutableString host;
  std::optional<std::uint32_t> port;
  std::optional<zorvcore::ImmutableString> path;
  zorvnet::DisassembleURL(url, scheme, host, port, path);
  return host;
}

}  // namespace zorvappsupport::cloudservice
