#pragma once
// HTTPDownloadManager: owns a set of resumable, chunked HTTP downloads (HTTPDownloadStream) that share one
// concurrency limit, one chunk size and one zorvnet request processor. It creates streams, keeps each in its
// list until it finishes, relays progress and completion through two signals, cancels or flushes all of its
// streams, and keeps the resume state of paused streams.
//
// Contract:
// - Owned through boost::shared_ptr (NewDownload and RemoveDownload throw boost::bad_weak_ptr otherwise). A
//   stream holds its manager weakly; streams still held elsewhere outlive the manager and find it gone.
// - Any thread may call any operation. One recursive lock guards the list and the paused table; it is never
//   held while a stream is started or cancelled, while a signal fires or while another component is called.
//   Lock order: the manager's, then a stream's.
// - The state-changed signal fires after each saved chunk of a stream, the download-complete signal once when
//   a stream leaves the list, both with (manager, stream), on the thread that ran the step. A listener that
//   throws is reported as an assertion; the stream still leaves the list.
// - At most maxConcurrentRequests chunk requests of all streams are in flight at once (size probes take no
//   token). A limit of 0 or a chunk size of 0 is reported and replaced by 1 and the default chunk size.
// - FlushAllDownloads cancels every stream and blocks until the list is empty, at most 60 s (scaled by the
//   process time scale), then reports "Timeout waiting for downloads to flush".

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/owner_less.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <zorvnet/RequestProcessor.h>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/http/HTTPDownloadStream.h"
#include "zorvappsupport/twisted/defer_semaphore.h"

namespace zorvappsupport::http {

class ZORVAPPSUPPORT_API HTTPDownloadManager : public boost::enable_shared_from_this<HTTPDownloadManager> {
 public:
  static constexpr std::uint32_t kDefaultMaxConcurrentRequests = 5;
  static constexpr std::uint32_t kDefaultChunkSize = 0x500000;

  explicit HTTPDownloadManager(std::uint32_t maxConcurrentRequests = kDefaultMaxConcurrentRequests,
                               std::uint32_t chunkSize = kDefaultChunkSize);
  ~HTTPDownloadManager();
  HTTPDownloadManager(const HTTPDownloadManager&) = delete;
  HTTPDownloadManager& operator=(const HTTPDownloadManager&) = delete;

  boost::shared_ptr<HTTPDownloadStream> NewDownload(const ImmutableString& url, const File& output,
                                                    const RequestHeaders& headers, bool autoStart,
                                                    bool noProgressUI);
  void RemoveDownload(const boost::shared_ptr<HTTPDownloadStream>& stream);
  void CancelAllDownloads();
  void FlushAllDownloads();
  // Resumes a paused download from its replacement; nothing when it is not in the paused table. A resume
  // state that cannot be read throws (std::bad_any_cast) and leaves the entry in the table.
  void ResumeDownload(const boost::shared_ptr<HTTPDownloadStream>& stream, bool start);

  void OverrideRequestProcessor(const std::shared_ptr<zorvnet::http::RequestProcessor>& processor);
  std::shared_ptr<zorvnet::http::RequestProcessor> GetRequestProcessor() const;

  DownloadSignal& GetStateChangedSignal() { return mStateChanged; }
  DownloadSignal& GetDownloadCompleteSignal() { return mDownloadComplete; }

  std::uint32_t GetMaxConcurrentRequests() const { return maxConcurrentRequests; }
  std::uint32_t GetChunkSize() const { return chunkSize; }
  // Copies, for the host and for tests.
  std::vector<boost::shared_ptr<HTTPDownloadStream>> GetDownloads() const;
  bool IsPaused(const boost::shared_ptr<HTTPDownloadStream>& replacement) const;
  // The resume state text of a paused download; empty when it is not paused.
  std::string GetResumeState(const boost::shared_ptr<HTTPDownloadStream>& replacement) const;

 protected:
  friend class HTTPDownloadStream;

  void PauseDownload(const boost::shared_ptr<HTTPDownloadStream>& replacement, const boost::shared_ptr<void>& state);
  // Takes a paused download out of the table for good, to end it: its replacement gets the resume state (an
  // unreadable one is reported) and is listed again, so that it leaves the list like any download. False
  // when `replacement` is not paused.
  bool TakeBackPausedDownload(const boost::shared_ptr<HTTPDownloadStream>& replacement);
  void ResumeDownload(const boost::shared_ptr<HTTPDownloadStream>& stream, const boost::shared_ptr<void>& state,
                      bool start);
  const boost::shared_ptr<twisted::DeferredSemaphore>& GetSemaphore() const { return semaphore; }

 private:
  using PausedTable = std::map<boost::shared_ptr<HTTPDownloadStream>, boost::shared_ptr<void>,
                               boost::owner_less<boost::shared_ptr<HTTPDownloadStream>>>;

  boost::shared_ptr<twisted::DeferredSemaphore> semaphore;
  std::uint32_t maxConcurrentRequests;
  std::uint32_t chunkSize;
  DownloadSignal mStateChanged;
  DownloadSignal mDownloadComplete;
  mutable boost::recursive_mutex lock;
  std::vector<boost::shared_ptr<HTTPDownloadStream>> streams;
  PausedTable paused;
  mutable std::mutex mProcessorMutex;  // the processor is read without the manager lock
  std::shared_ptr<zorvnet::http::RequestProcessor> mProcessor;
};

}  // namespace zorvappsupport::http
