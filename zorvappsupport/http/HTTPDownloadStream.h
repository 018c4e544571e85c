#pragma once
// HTTPDownloadStream: one resumable download of one URL into one output file. Started, it probes the size
// with a one-byte ranged GET, cuts the resource into chunks of its manager's chunk size, fetches each chunk
// under the manager's semaphore into the partial file "<output name>.download.bin" at the chunk's offset, and
// at the end renames the partial file to the output name. The run is one twisted::defer chain.
//
// Contract:
// - Made by HTTPDownloadManager (NewDownload, or as the replacement of a paused stream) and owned through
//   boost::shared_ptr. The chain holds the stream until it has run.
// - StartDownload and CancelDownload run on the caller's thread, and may meet in any order on any threads;
//   the later steps run on the core's IO-bound executor.
// - Every started run ends exactly once ("finish"): it records the outcome (Failed/Succeeded), sets IsDone,
//   updates the progress item, fires the stream's download-complete signal once and leaves the manager's
//   list. With the manager gone the outcome, IsDone, the item and the stream's own signal still happen (the
//   signal then carries an empty manager). Requests of a failed run still under way may complete; none is
//   sent again.
// - CancelDownload ends the download wherever it stands, once, with the failure "cancel": a run under way
//   ends through "finish" (a request waiting to be sent again ends at once); a paused download (this stream
//   is its replacement) or one resumed without a start leaves the paused table and ends before the call
//   returns. A stream that never started, or whose download has ended, only shows "Canceled" on its item.
//   The item of a cancelled download ends failed (state 4) with "Canceled".
// - Signals fire on the thread that runs the step, never under a lock of the stream or the manager. A
//   listener that throws is reported as an assertion; the run goes on.
// - Locks: the manager's before the stream's, never the other way.
// - The output file is replaced only by a complete partial file; a failed run leaves it as it was. The
//   partial file is deleted when the stream is destroyed, unless a pause handed it to its replacement.
// - Pausing hands the stream's listeners to the replacement, so a listener hears the end once, when the
//   resumed download ends. A download that has ended, is cancelled or has its output in place is not
//   paused, and its item keeps its state when asked to pause or resume. A download paused before it started
//   resumes afresh.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/weak_ptr.hpp>

#include <zorvcore/FileStream.h>
#include <zorvcore/Signal.h>
#include <zorvnet/RequestProcessor.h>
#include <zorvnet/Response.h>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/http/HTTPDownloadState.h"
#include "zorvappsupport/twisted/defer.h"
#include "zorvappsupport/utility/progress/model/ProgressCategory.h"
#include "zorvappsupport/utility/progress/model/ProgressItem.h"

namespace zorvappsupport::http {

namespace downloads {
class RequestTicket;
}

class HTTPDownloadManager;
class HTTPDownloadStream;

using DownloadSignal = zorvcore::messaging::Signal<void(const boost::shared_ptr<HTTPDownloadManager>&,
                                                        const boost::shared_ptr<HTTPDownloadStream>&),
                                                   1>;
using utility::ProgressItem;
using utility::ProgressState;

class ZORVAPPSUPPORT_API HTTPDownloadStream : public boost::enable_shared_from_this<HTTPDownloadStream> {
 public:
  ~HTTPDownloadStream();
  HTTPDownloadStream(const HTTPDownloadStream&) = delete;
  HTTPDownloadStream& operator=(const HTTPDownloadStream&) = delete;

  // Throws std::runtime_error "download already started" while a run is under way.
  void StartDownload();
  void CancelDownload();
  // Pauses: cancels this stream and returns its idle replacement, which the manager keeps with the resume
  // state until ResumeDownload. Empty when the manager is gone or the download has ended, is cancelled or
  // has moved its partial file to the output.
  boost::shared_ptr<HTTPDownloadStream> PauseDownload();
  // The stream that carries this download now: this one, or the replacement its pause made (followed through
  // later pauses). Empty when that replacement no longer exists (dropped with its manager).
  boost::shared_ptr<HTTPDownloadStream> GetCurrentStream();

  bool IsDone() const { return mDone.load(); }
  boost::posix_time::ptime Started() const;
  ImmutableString GetURL() const;
  std::shared_ptr<zorvnet::Response> Failed() const;
  bool Succeeded() const;
  // Saved fraction, 0 before the size is known.
  float Progress() const;
  std::shared_ptr<ProgressItem> GetProgressItem() const;
  // A copy of the resumable state, taken under the lock.
  HTTPDownloadState GetState() const;

  DownloadSignal& GetStateChangedSignal();
  DownloadSignal& GetDownloadCompleteSignal();

 protected:
  friend class HTTPDownloadManager;

  HTTPDownloadStream(const ImmutableString& url, const RequestHeaders& headers, const File& output,
                     const boost::shared_ptr<HTTPDownloadManager>& manager, bool noProgressUI);
  HTTPDownloadStream(const std::shared_ptr<ProgressItem>& item, const boost::shared_ptr<HTTPDownloadManager>& manager);

  using Self = boost::shared_ptr<HTTPDownloadStream>;
  using ResultRef = boost::shared_ptr<twisted::result>;

  ResultRef DeferRangeCallsWithThrottle(const ResultRef& in, const Self& self, std::uint64_t run);
  ResultRef OnSaveChunkToDisk(const ResultRef& in, const Self& self, std::uint64_t run, std::uint64_t first,
                              std::uint64_t last);
  ResultRef OnSetCompleteChunk(const ResultRef& in, const Self& self, std::uint64_t run, std::uint32_t index);
  ResultRef OnUpdateProgress(const ResultRef& in, std::uint64_t count, const Self& self);
  ResultRef OnJoinChunks(const ResultRef& in, const Self& self, std::uint64_t run);
  ResultRef OnFinishedDownload(const ResultRef& in, const Self& self, std::uint64_t run);
  void OnCompleted(const boost::shared_ptr<HTTPDownloadManager>& manager, const Self& self);

  static std::shared_ptr<utility::ProgressCategory> GetOrCreateProgressCategory();
  void SetupProgressUI();
  static bool WeakRefToStrongRefCall_OnProgressItemCanceled(const std::shared_ptr<ProgressItem>& item,
                                                            const boost::weak_ptr<HTTPDownloadStream>& stream);
  static void WeakRefToStrongRefCall_OnProgressItemPausedResume(const std::shared_ptr<ProgressItem>& item,
                                                                ProgressState& requested,
                                                                const boost::weak_ptr<HTTPDownloadStream>& stream);

  static void SafeDelete(const File& file);

 private:
  struct Signals {
    DownloadSignal stateChanged;
    DownloadSignal downloadComplete;
  };

  // Loads a paused download's state (the manager's resume or cancel), showing the item resumed when asked;
  // the next start resumes it, or starts afresh when the state has no partial file.
  void LoadResumeState(const HTTPDownloadState& state, bool showResumed);
  // Under the lock: forgets a partial file that is not the output's own (a resume state may name any file,
  // which is never ours to write or delete). True when the stream keeps its own.
  bool KeepsOwnPartialFile();
  // Ends a run that could not start (no manager, no URL or output, an unusable partial file).
  void FinishWithoutTransfer(const Self& self, std::uint64_t run, const char* why);
  void FireSignal(DownloadSignal Signals::*which, const boost::shared_ptr<HTTPDownloadManager>& manager,
                  const Self& self);
  // Writes bytes of the current run into the partial file; false when `run` is over.
  bool WriteAt(std::uint64_t run, std::uint64_t offset, const char* data, std::size_t size);
  // The manager, when it still exists; read under the lock (a pause clears it).
  boost::shared_ptr<HTTPDownloadManager> Manager() const;

  HTTPDownloadState state;
  boost::shared_ptr<twisted::defer> mDeferred;
  bool noProgressUI = false;
  Guid mStreamID = Guid::CreateUnique();
  std::atomic<bool> mDone{false};
  std::shared_ptr<zorvnet::Response> mFailedResponse;
  boost::weak_ptr<HTTPDownloadManager> mManager;
  std::shared_ptr<Signals> mSignals = std::make_shared<Signals>();
  std::unique_ptr<zorvcore::filesupport::OPlatformByteStream> mByteStream;
  mutable boost::recursive_mutex lock;
  std::shared_ptr<ProgressItem> mProgressItem;
  // Chunks that end at once on two threads set the item one after the other, so that it never goes back.
  std::mutex mChunkProgressMutex;

  // Guarded by the lock as well.
  std::uint64_t mRun = 0;                              // counts starts; steps of older runs do nothing
  std::shared_ptr<downloads::RequestTicket> mTicket;   // the cancel mark of the current run's requests
  std::shared_ptr<zorvnet::http::RequestProcessor> mProcessor;  // the processor of the current run
  bool mResumeLoaded = false;                          // the next start resumes a loaded state
  bool mJoined = false;                                // the current run has moved its partial file to the output
  RequestHeaders mSecretHeaders;                       // kept in memory across a pause, never written
  bool mReplaced = false;                              // a pause made a replacement, held weakly here
  boost::weak_ptr<HTTPDownloadStream> mReplacement;
};

}  // namespace zorvappsupport::http
