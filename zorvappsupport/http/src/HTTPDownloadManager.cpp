/*
 * Keeps the list of running downloads and a map of paused ones, each paused stream keyed to its
 * resume state text, and moves streams between the two. A new stream is listed, optionally
 * started, and leaves the list through RemoveDownload, which then signals completion. Pausing
 * stores a state under a stream; resuming parses that state, loads it into the stream and lists it
 * again. One recursive lock guards both containers and a separate mutex guards the request
 * processor; calls into streams and listeners are made with neither held.
 */
#include "zorvappsupport/http/HTTPDownloadManager.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>
#include <zorvcore/Assert.h>
#include <zorvcore/Json.h>
#include <zorvcore/TimeScale.h>

namespace zorvappsupport::http {

namespace {

constexpr std::chrono::seconds kFlushLimit{60};
constexpr std::chrono::milliseconds kFlushPoll{50};

// Zero trips the assertion; where execution goes on after it, the fallback of 1 keeps the
// semaphore from starting with no slots.
std::uint32_t UsableLimit(std::uint32_t requested) {
  ZORV_ASSERT_MSG(requested > 0, "a download manager needs at least one concurrent request");
  return requested > 0 ? requested : 1;
}

std::uint32_t UsableChunkSize(std::uint32_t requested) {
  ZORV_ASSERT_MSG(requested > 0, "a download manager needs a chunk size above 0");
  return requested > 0 ? requested : HTTPDownloadManager::kDefaultChunkSize;
}

// The state a resume state text holds; std::bad_any_cast when it does not read.
HTTPDownloadState ReadResumeState(const boost::shared_ptr<void>& state) {
  // The state is read as NUL-terminated text. A null state becomes an empty view, so strlen never
  // sees a null pointer.
  const char* text = static_cast<const char*>(state.get());
  const std::shared_ptr<std::any> parsed =
      zorvcore::serialization::JSONParse(std::string_view(text ? text : "", text ? std::strlen(text) : 0));
  if (!parsed) throw std::bad_any_cast();
  return ConvertJSONToHTTPDownloadState(*parsed);
}

}  // namespace

HTTPDownloadManager::HTTPDownloadManager(std::uint32_t inMaxConcurrentRequests, std::uint32_t inChunkSize)
    : maxConcurrentRequests(UsableLimit(inMaxConcurrentRequests)),
      chunkSize(UsableChunkSize(inChunkSize)),
      mProcessor(zorvnet::http::GetGlobalRequestProcessor()) {
  // The semaphore takes a signed int, so the limit is clamped first: 3,000,000,000 becomes
  // 2,147,483,647 instead of turning negative in the cast.
  semaphore = boost::make_shared<twisted::DeferredSemaphore>(static_cast<int>(
      std::min<std::uint32_t>(maxConcurrentRequests, static_cast<std::uint32_t>(INT32_MAX))));
}

HTTPDownloadManager::~HTTPDownloadManager() {
  {
    std::lock_guard<std::mutex> guard(mProcessorMutex);
    mProcessor.reset();
  }
  paused.clear();
  streams.clear();
}

boost::shared_ptr<HTTPDownloadStream> HTTPDownloadManager::NewDownload(const ImmutableString& url, const File& output,
                                                                       const RequestHeaders& headers, bool autoStart,
                                                                       bool noProgressUI) {
  // Requires the manager to be owned by a boost::shared_ptr already; otherwise shared_from_this
  // throws.
  boost::shared_ptr<HTTPDownloadManager> self = shared_from_this();
  boost::shared_ptr<HTTPDownloadStream> stream(new HTTPDownloadStream(url, headers, output, self, noProgressUI));
  {
    boost::lock_guard<boost::recursive_mutex> guard(lock);
    // Listed before the start, because RemoveDownload ignores a stream it cannot find and a quick
    // finish would then signal nothing.
    streams.push_back(stream);
  }
  if (autoStart) stream->StartDownload();
  return stream;
}

void HTTPDownloadManager::RemoveDownload(const boost::shared_ptr<HTTPDownloadStream>& stream) {
  boost::shared_ptr<HTTPDownloadManager> self;
  {
    boost::lock_guard<boost::recursive_mutex> guard(lock);
    const auto found = std::find(streams.begin(), streams.end(), stream);
    // A repeated removal ends here, so completion is signalled once per listing.
    if (found == streams.end()) return;
    self = shared_from_this();
    streams.erase(found);
  }
  // Listeners run after the lock is released, with self keeping the manager alive. Their
  // exceptions are caught here and reported through the assertion.
  try {
    mDownloadComplete(self, stream);
  } catch (const std::exception& error) {
    ZORV_ASSERT_MSG(false, "download-complete listener failed: " << error.what());
  } catch (...) {
    ZORV_ASSERT_MSG(false, "download-complete listener failed");
  }
}

void HTTPDownloadManager::CancelAllDownloads() {
  std::vector<boost::shared_ptr<HTTPDownloadStream>> copy;
  {
    boost::lock_guard<boost::recursive_mutex> guard(lock);
    // Iterating over a copy stays valid when a cancel removes its stream from the list. Streams
    // added after the copy are not cancelled, and paused ones are not touched.
    copy = streams;
  }
  for (const auto& stream : copy) stream->CancelDownload();
}

void HTTPDownloadManager::FlushAllDownloads() {
  CancelAllDownloads();
  // The limit stretches with the process time scale: at a scale of 2 the wait is up to 120 s.
  const auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(kFlushLimit) * zorvcore::threads::GetTimeScale());
  const auto endTime = std::chrono::steady_clock::now() + limit;
  auto now = std::chrono::steady_clock::now();
  while (now < endTime) {
    {
      // Held only for the check, not during the sleep, so that other threads can remove their
      // streams meanwhile.
      boost::lock_guard<boost::recursive_mutex> guard(lock);
      if (streams.empty()) return;
    }
    std::this_thread::sleep_for(kFlushPoll);
    now = std::chrono::steady_clock::now();
  }
  // Reached only when the time has run out, so the condition is false here and the assertion
  // reports the timeout.
  ZORV_ASSERT_MSG(now < endTime, "Timeout waiting for downloads to flush");
}

void HTTPDownloadManager::OverrideRequestProcessor(const std::shared_ptr<zorvnet::http::RequestProcessor>& processor) {
  std::lock_guard<std::mutex> guard(mProcessorMutex);
  mProcessor = processor;
}

std::shared_ptr<zorvnet::http::RequestProcessor> HTTPDownloadManager::GetRequestProcessor() const {
  std::lock_guard<std::mutex> guard(mProcessorMutex);
  // Returns a shared reference, so a caller keeps its processor alive even when an override
  // replaces it.
  return mProcessor;
}

std::vector<boost::shared_ptr<HTTPDownloadStream>> HTTPDownloadManager::GetDownloads() const {
  boost::lock_guard<boost::recursive_mutex> guard(lock);
  return streams;
}

bool HTTPDownloadManager::IsPaused(const boost::shared_ptr<HTTPDownloadStream>& replacement) const {
  boost::lock_guard<boost::recursive_mutex> guard(lock);
  return paused.count(replacement) != 0;
}

std::string HTTPDownloadManager::GetResumeState(const boost::shared_ptr<HTTPDownloadStream>& replacement) const {
  boost::lock_guard<boost::recursive_mutex> guard(lock);
  const auto found = paused.find(replacement);
  // An unknown stream and a null state both give an empty string.
  if (found == paused.end() || !found->second) return {};
  return std::string(static_cast<const char*>(found->second.get()));
}

void HTTPDownloadManager::PauseDownload(const boost::shared_ptr<HTTPDownloadStream>& replacement,
                                        const boost::shared_ptr<void>& state) {
  boost::lock_guard<boost::recursive_mutex> guard(lock);
  // A second pause of the same stream replaces its earlier state. The running list is left as it
  // is.
  paused[replacement] = state;
}

void HTTPDownloadManager::ResumeDownload(const boost::shared_ptr<HTTPDownloadStream>& stream, bool start) {
  boost::shared_ptr<HTTPDownloadStream> replacement;
  boost::shared_ptr<void> state;
  {
    boost::lock_guard<boost::recursive_mutex> guard(lock);
    const auto found = paused.find(stream);
    if (found == paused.end()) return;
    replacement = found->first;
    state = found->second;
  }
  ResumeDownload(replacement, state, start);
}

void HTTPDownloadManager::ResumeDownload(const boost::shared_ptr<HTTPDownloadStream>& stream,
                                         const boost::shared_ptr<void>& state, bool start) {
  // Parsed before the entry is erased: unreadable text throws while the stream is still paused
  // with its state intact.
  const HTTPDownloadState loaded = ReadResumeState(state);
  boost::shared_ptr<HTTPDownloadManager> self = shared_from_this();
  {
    boost::lock_guard<boost::recursive_mutex> guard(lock);
    const auto found = paused.find(stream);
    // Compares pointers, not text. If another thread resumed the stream, or paused it again with a
    // new state, since the lookup, this call does nothing.
    if (found == paused.end() || found->second != state) return;  // resumed meanwhile
    paused.erase(found);
  }
  // Loaded before the stream is listed, so whoever finds it in the list sees the restored state.
  stream->LoadResumeState(loaded, true);
  {
    boost::lock_guard<boost::recursive_mutex> guard(lock);
    streams.push_back(stream);
  }
  if (start) stream->StartDownload();
}

bool HTTPDownloadManager::TakeBackPausedDownload(const boost::shared_ptr<HTTPDownloadStream>& replacement) {
  boost::shared_ptr<void> state;
  {
    boost::lock_guard<boost::recursive_mutex> guard(lock);
    const auto found = paused.find(replacement);
    if (found == paused.end()) return false;
    state = found->second;
    paused.erase(found);
    // Both containers change under one lock, so no other thread finds the stream in neither.
    // Unlike ResumeDownload, this lists the stream before its state is read and does not start it.
    streams.push_back(replacement);
  }
  try {
    replacement->LoadResumeState(ReadResumeState(state), false);
  } catch (const std::exception& error) {
    ZORV_ASSERT_MSG(false, "resume state unreadable: " << error.what());
  }
  // True means the stream was paused and is listed again, even when its state text could not be
  // read.
  return true;
}

}  // namespace zorvappsupport::http
