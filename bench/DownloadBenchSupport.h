#pragma once
// Shared pieces of the download benchmarks: the served content, its ranged answers, SHA-256 digests of bytes
// and files, and finding a peer program on the PATH.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <zorvcore/Sha256.h>

#include "LocalServer.h"

namespace zorvbench {

inline std::string DigestOf(std::string_view bytes) {
  zorvcore::utility::Sha256 sha;
  sha.Update(bytes);
  const auto d = sha.Digest();
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

inline std::string DigestOfFile(const std::filesystem::path& path) {
  zorvcore::utility::Sha256 sha;
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    sha.Update(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
  }
  const auto d = sha.Digest();
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

// `size` pseudo-random bytes, the same for every run.
inline std::string RandomContent(std::uint64_t size) {
  std::string content(size, '\0');
  std::mt19937_64 random(42);
  for (std::size_t i = 0; i + 8 <= content.size(); i += 8) {
    const std::uint64_t v = random();
    std::memcpy(&content[i], &v, 8);
  }
  return content;
}

// `content` as a server with ranges answers the request: "bytes=a-b" and "bytes=a-" give 206 with their
// Content-Range, anything else 200 with the whole body.
inline zorvtest::Answer ServeRanges(const std::string& content, const zorvtest::RecordedRequest& r) {
  zorvtest::Answer a;
  a.contentType = "application/octet-stream";
  a.ownRanges = true;
  a.headers.push_back({"ETag", "\"bench\""});
  a.headers.push_back({"Accept-Ranges", "bytes"});
  unsigned long long first = 0, last = 0;
  const std::string range = r.Header("range");
  const int read = std::sscanf(range.c_str(), "bytes=%llu-%llu", &first, &last);
  if (read >= 1 && first < content.size() && (read == 2 || range.back() == '-')) {
    last = read == 2 ? std::min<unsigned long long>(last, content.size() - 1) : content.size() - 1;
    a.status = 206;
    a.body = content.substr(first, last - first + 1);
    a.headers.push_back({"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                              std::to_string(content.size())});
  } else {
    a.body = content;
  }
  return a;
}

inline std::optional<std::string> FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string rest = path ? path : "/usr/bin:/bin";
  for (std::size_t at = 0; at <= rest.size();) {
    const std::size_t end = std::min(rest.find(':', at), rest.size());
    const std::filesystem::path candidate = std::filesystem::path(rest.substr(at, end - at)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    at = end + 1;
  }
  return std::nullopt;
}

}  // namespace zorvbench
