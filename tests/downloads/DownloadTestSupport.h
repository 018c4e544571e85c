#pragma once
// Shared pieces of the download tests: a scripted resource that the local server serves with ranges and
// entity tags, files in the test's folder, digests, a counting request processor and waiting for a stream's
// end.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <zorvcore/File.h>
#include <zorvcore/Sha256.h>
#include <zorvnet/ForwardingProcessor.h>

#include "LocalServer.h"
#include "TestEnvironment.h"
#include "WaitUntil.h"
#include "zorvappsupport/http/HTTPDownloadManager.h"

namespace downloadtest {

using zorvappsupport::http::HTTPDownloadManager;
using zorvappsupport::http::HTTPDownloadStream;
using zorvtest::Answer;
using zorvtest::RecordedRequest;

inline std::string RandomBytes(std::size_t size, unsigned seed = 7) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random() & 0xFF);
  return bytes;
}

inline std::string Digest(const std::string& bytes) {
  zorvcore::utility::Sha256 sha;
  sha.Update(bytes);
  const auto d = sha.Digest();
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A fresh folder under the test's private root.
inline std::filesystem::path Folder(const std::string& name) {
  static std::atomic<int> counter{0};
  auto path = zorvtest::TestEnvironment::Root() / ("downloads-" + name + "-" + std::to_string(++counter));
  std::filesystem::create_directories(path);
  return path;
}

// A resource served with ranges: "bytes=a-b" gives 206 with its Content-Range (416 beyond the end), no range
// gives 200 with the whole body, and an If-Range that is not the current ETag gives the whole body (200).
class Resource {
 public:
  explicit Resource(std::string content, std::string etag = "\"v1\"") : mContent(std::move(content)), mETag(std::move(etag)) {}

  void Set(std::string content, std::string etag) {
    std::lock_guard<std::mutex> guard(mMutex);
    mContent = std::move(content);
    mETag = std::move(etag);
  }
  std::string Content() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mContent;
  }

  Answer Serve(const RecordedRequest& request) const {
    std::lock_guard<std::mutex> guard(mMutex);
    Answer answer;
    answer.contentType = "application/octet-stream";
    answer.ownRanges = true;
    if (!mETag.empty()) answer.headers.push_back({"ETag", mETag});
    const std::string range = request.Header("range");
    const std::string ifRange = request.Header("if-range");
    unsigned long long first = 0, last = 0;
    if (range.empty() || (!ifRange.empty() && ifRange != mETag) ||
        std::sscanf(range.c_str(), "bytes=%llu-%llu", &first, &last) != 2) {
      answer.status = 200;
      answer.body = mContent;
      return answer;
    }
    if (first >= mContent.size() || last < first) {
      answer.status = 416;
      answer.body = "range not satisfiable";
      answer.headers.push_back({"Content-Range", "bytes */" + std::to_string(mContent.size())});
      return answer;
    }
    last = std::min<unsigned long long>(last, mContent.size() - 1);
    answer.status = 206;
    answer.body = mContent.substr(first, last - first + 1);
    answer.headers.push_back({"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                   std::to_string(mContent.size())});
    return answer;
  }

 private:
  mutable std::mutex mMutex;
  std::string mContent;
  std::string mETag;
};

// `answer` sent as it stands, also to a ranged request.
inline Answer AsItStands(Answer answer) {
  answer.ownRanges = true;
  return answer;
}

// Ranged GETs that asked for a chunk (anything but the one-byte probe).
inline std::vector<std::string> ChunkRanges(const std::vector<RecordedRequest>& requests) {
  std::vector<std::string> ranges;
  for (const auto& r : requests) {
    if (r.Header("range") != "bytes=0-0") ranges.push_back(r.Header("range"));
  }
  return ranges;
}

// Counts the requests that pass it, and refuses them when asked to.
class CountingProcessor : public zorvnet::http::ForwardingProcessor {
 public:
  explicit CountingProcessor(bool refuse)
      : ForwardingProcessor(zorvnet::http::GetGlobalRequestProcessor()), mRefuse(refuse) {}
  bool SendRequest(const zorvnet::http::Request& request, const zorvnet::http::CompletionFunction& onDone) override {
    ++mCount;
    return !mRefuse && ForwardingProcessor::SendRequest(request, onDone);
  }
  std::atomic<int> mCount{0};

 private:
  const bool mRefuse;
};

inline bool WaitForEnd(const boost::shared_ptr<HTTPDownloadStream>& stream,
                       zorvtest::Pump pump = zorvtest::Pump::kNo) {
  return zorvtest::WaitUntil([&] { return stream->IsDone(); }, pump);
}

inline std::string FailureText(const boost::shared_ptr<HTTPDownloadStream>& stream) {
  const auto failed = stream->Failed();
  return failed ? failed->GetPayloadAsUTF8String().empty()
                      ? std::string()
                      : std::string(zorvcore::AsStringView(failed->GetPayloadAsUTF8String()))
                : std::string();
}

}  // namespace downloadtest
