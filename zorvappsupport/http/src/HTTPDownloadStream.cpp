/*
 * Downloads one URL into a file in ranges, through a chain of deferred steps. StartDownload opens
 * the partial file and asks for the size; DeferRangeCallsWithThrottle then plans the chunks and
 * requests the missing ones, whose bytes are written, marked complete and counted; OnJoinChunks
 * renames the partial file to the output, and OnFinishedDownload ends success and failure alike.
 * The recursive `lock` guards the state, while listeners and the progress item are called without
 * it. Every start takes a new run number, which late callbacks compare with mRun before they touch
 * anything. Pausing hands the saved state, progress item and listeners to a replacement stream.
 */
#include "zorvappsupport/http/HTTPDownloadStream.h"

#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/any.hpp>
#include <boost/bind/bind.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <zorvcore/Assert.h>
#include <zorvcore/Json.h>
#include <zorvcore/Localizer.h>
#include <zorvcore/Trace.h>
#include <zorvnet/Redaction.h>
#include <zorvnet/StatusCode.h>

#include "zorvappsupport/http/HTTPDownloadManager.h"
#include "zorvappsupport/http/src/DownloadRequests.h"
#include "zorvappsupport/twisted/defer_list.h"

namespace zorvappsupport::http {

namespace bp = boost::placeholders;
using downloads::kTraceChannel;
using Lock = boost::lock_guard<boost::recursive_mutex>;

namespace {

using ProbeValue = std::pair<std::uint64_t, std::string>;

twisted::result_ptr Empty() { return twisted::any_value::create(); }

// Runs `fn` and reports what it throws: listeners and the progress model never end a download step.
template <class Fn>
void Reported(const char* what, Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& error) {
    ZORV_ASSERT_MSG(false, what << " failed: " << error.what());
  } catch (...) {
    ZORV_ASSERT_MSG(false, what << " failed");
  }
}

zorvcore::UTF8String CanceledText() {
  return zorvcore::config::Localizer::Get().LocalizeUTF8("$$$/HTTPDownloadStream/FileTransferCanceled=Canceled");
}

}  // namespace

HTTPDownloadStream::HTTPDownloadStream(const ImmutableString& url, const RequestHeaders& headers, const File& output,
                                       const boost::shared_ptr<HTTPDownloadManager>& manager, bool inNoProgressUI)
    : noProgressUI(inNoProgressUI), mManager(manager) {
  state.mUrl = url;
  state.mHeaders = headers;
  state.mOutput = output;
}

// Makes the stream that takes over a paused download. It has no URL or output yet: these arrive
// with LoadResumeState, which must come before StartDownload.
HTTPDownloadStream::HTTPDownloadStream(const std::shared_ptr<ProgressItem>& item,
                                       const boost::shared_ptr<HTTPDownloadManager>& manager)
    : mManager(manager), mProgressItem(item) {}

// The file is closed before it is deleted, as some platforms refuse to delete an open file. A
// joined or paused download has cleared mTempFile by now, so its data is not touched.
HTTPDownloadStream::~HTTPDownloadStream() {
  mByteStream.reset();
  if (!state.mTempFile.IsEmpty()) SafeDelete(state.mTempFile);
}

boost::posix_time::ptime HTTPDownloadStream::Started() const {
  Lock guard(lock);
  return state.mStarted;
}

ImmutableString HTTPDownloadStream::GetURL() const {
  Lock guard(lock);
  return state.mUrl;
}

std::shared_ptr<zorvnet::Response> HTTPDownloadStream::Failed() const {
  Lock guard(lock);
  return mFailedResponse;
}

std::shared_ptr<ProgressItem> HTTPDownloadStream::GetProgressItem() const {
  Lock guard(lock);
  return mProgressItem;
}

HTTPDownloadState HTTPDownloadStream::GetState() const {
  Lock guard(lock);
  return state;
}

// The reference points into the current Signals object. PauseDownload gives that object to the
// replacement, so listeners connected earlier follow the download there.
DownloadSignal& HTTPDownloadStream::GetStateChangedSignal() {
  Lock guard(lock);
  return mSignals->stateChanged;
}

DownloadSignal& HTTPDownloadStream::GetDownloadCompleteSignal() {
  Lock guard(lock);
  return mSignals->downloadComplete;
}

// True only after the end was reached without a failure response. A progress item in the failed or
// cancelled state overrules this, and it is asked after the lock is released.
bool HTTPDownloadStream::Succeeded() const {
  std::shared_ptr<ProgressItem> item;
  {
    Lock guard(lock);
    if (!mDone.load() || mFailedResponse) return false;
    item = mProgressItem;
  }
  if (!item) return true;
  const ProgressState s = item->GetProgressState();
  return s != ProgressState::kFailed && s != ProgressState::kCancelled;
}

// Null once the manager is gone or PauseDownload has detached this stream from it, so callers must
// check.
boost::shared_ptr<HTTPDownloadManager> HTTPDownloadStream::Manager() const {
  Lock guard(lock);
  return mManager.lock();
}

// The shared pointer keeps the signals alive while listeners run, even when PauseDownload replaces
// mSignals meanwhile. Firing without the lock lets a listener wait for another thread that needs
// this stream.
void HTTPDownloadStream::FireSignal(DownloadSignal Signals::*which,
                                    const boost::shared_ptr<HTTPDownloadManager>& manager, const Self& self) {
  std::shared_ptr<Signals> signals;
  {
    Lock guard(lock);
    signals = mSignals;
  }
  Reported("download listener", [&] { ((*signals).*which)(manager, self); });
}

// Replaces the whole state, then puts back the secret headers that the saved JSON does not
// contain. It only prepares: mResumeLoaded tells the next StartDownload to continue from this
// state.
void HTTPDownloadStream::LoadResumeState(const HTTPDownloadState& loaded, bool showResumed) {
  std::shared_ptr<ProgressItem> item;
  {
    Lock guard(lock);
    state = loaded;
    for (const auto& header : mSecretHeaders) state.mHeaders.insert(header);
    mResumeLoaded = true;
    if (showResumed) item = mProgressItem;
  }
  if (item) {
    Reported("progress item", [&] {
      item->SetProgressState(ProgressState::kResumed);
      item->SetStatusMessage({});
    });
  }
}

// Begins a new run, fresh or resumed. Starting while a run is active throws, but a missing
// manager, URL, output or usable partial file ends the run through OnFinishedDownload, so
// listeners hear about it as they would about a network failure.
void HTTPDownloadStream::StartDownload() {
  Self self = shared_from_this();
  boost::shared_ptr<HTTPDownloadManager> manager = Manager();
  std::uint64_t run = 0;
  const char* refusal = nullptr;
  bool restartItem = false;
  // What the run needs, taken with its start: a cancel on another thread may empty mDeferred at any moment.
  boost::shared_ptr<twisted::defer> chain;
  std::shared_ptr<zorvnet::http::RequestProcessor> processor;
  std::shared_ptr<downloads::RequestTicket> ticket;
  ImmutableString url;
  RequestHeaders headers;
  {
    Lock guard(lock);
    // mDeferred is set exactly while a run is active; OnFinishedDownload and CancelDownload empty
    // it, which allows the next start.
    if (mDeferred) {
      ZORV_ASSERT(!mDeferred);
      throw std::runtime_error("download already started");
    }
    // Callbacks of an earlier run carry the old number and from here on no longer match. The new
    // ticket keeps a cancel of that run from stopping this one.
    run = ++mRun;
    mTicket = std::make_shared<downloads::RequestTicket>();
    // A loaded state without a partial file (paused before it started) starts afresh.
    const bool resuming = mResumeLoaded && !state.mTempFile.IsEmpty();
    // The loaded state serves one start only; starting again without loading begins afresh.
    mResumeLoaded = false;
    mJoined = false;
    if (!resuming) {
      // A fresh run: nothing of an earlier, cancelled run is kept.
      state.mSize = 0;
      state.mDownloadedSize = 0;
      state.mETag.clear();
      state.mChunks.clear();
      state.mTempFile = File();
    }
    mDone = false;
    mFailedResponse.reset();
    // Decided before SetupProgressUI can create an item, so only an item left from an earlier run
    // is set back to zero below.
    restartItem = !resuming && mProgressItem;
    mDeferred = boost::make_shared<twisted::defer>();
    chain = mDeferred;
    ticket = mTicket;
    url = state.mUrl;
    headers = state.mHeaders;
    state.mStarted = boost::posix_time::second_clock::universal_time();
    ZORV_TRACE(5, kTraceChannel,
               "StartDownload: " << mStreamID << ", mUrl : " << zorvnet::RedactURL(state.mUrl.AsStringView())
                                 << ", mOutput : " << state.mOutput.FullPathUTF8() << "\r\n");
    if (!manager) {
      ZORV_ASSERT_MSG(manager, "inManager");
      refusal = "missing download manager";
    } else if (state.mUrl.empty() || state.mOutput.IsEmpty()) {
      refusal = "missing URL or output file";
    } else {
      mProcessor = manager->GetRequestProcessor();
      processor = mProcessor;
      const File partial = PartialFileFor(state.mOutput);
      try {
        if (resuming) {
          // The partial file must be the output's own, with the size the state says.
          if (!KeepsOwnPartialFile()) {
            // KeepsOwnPartialFile has cleared mTempFile here, so the destructor will not delete a
            // file that belongs to something else.
            refusal = "resume failed due to partial file mismatch";
          } else if (!partial.Exists() || partial.Size() != state.mSize.load()) {
            // The partial file is given its full length as soon as the size is known, so its size
            // matches mSize even when chunks are missing. A download paused before that has size 0
            // on both sides, passes, and is planned as a fresh one.
            refusal = "resume failed due to missing partial file";
          } else {
            mByteStream = std::make_unique<zorvcore::filesupport::OPlatformByteStream>(
                partial, zorvcore::filesupport::kByteStreamKeepContent);
          }
        } else {
          state.mTempFile = partial;
          mByteStream = std::make_unique<zorvcore::filesupport::OPlatformByteStream>(partial);  // truncates
        }
      } catch (const std::exception& error) {
        ZORV_TRACE(1, kTraceChannel, "StartDownload: " << mStreamID << ": " << error.what() << "\r\n");
        refusal = "cannot open the partial file";
      }
    }
  }
  // Handled after the lock is released, because ending the run calls the progress item and
  // listeners.
  if (refusal) {
    FinishWithoutTransfer(self, run, refusal);
    return;
  }
  if (!noProgressUI) SetupProgressUI();
  if (const auto item = GetProgressItem(); restartItem && item) {
    Reported("progress item", [&] {
      item->SetProgressState(ProgressState::kNormal);
      item->SetProgress(0.0f, 1.0f, {}, {});
    });
  }

  const Guid streamID = mStreamID;
  // The step owns copies of all it needs, so a cancel that empties the members cannot pull them
  // away from under the request.
  chain->addCallback("getsize", [processor, streamID, url, headers, ticket](const twisted::result_ptr&) {
    return twisted::result_ptr(downloads::GetAssetSize(processor, streamID, url, headers, ticket));
  });
  // Binding `self` keeps the stream alive until the chain is done, although `this` is what the
  // call goes through.
  chain->addCallback("getchunks", boost::bind(&HTTPDownloadStream::DeferRangeCallsWithThrottle, this, bp::_1, self, run));
  // Success and failure share one handler, so a failure in any earlier step also ends in
  // OnFinishedDownload.
  chain->addCallbacks("finish", boost::bind(&HTTPDownloadStream::OnFinishedDownload, this, bp::_1, self, run),
                      boost::bind(&HTTPDownloadStream::OnFinishedDownload, this, bp::_1, self, run));
  // Fired last and without the lock: the steps are all attached, and the first may run on this
  // thread at once.
  chain->callback(Empty());
}

// Ends a run that sends no requests by feeding a made-up failure to the normal end. `run` must be
// the current number, or OnFinishedDownload ignores the call.
void HTTPDownloadStream::FinishWithoutTransfer(const Self& self, std::uint64_t run, const char* why) {
  auto failed = twisted::message_failure::create(why);
  OnFinishedDownload(failed, self, run);
}

// Turns the probe's size and ETag into chunk requests and returns a deferred that the main chain
// waits for. With 10 bytes and a chunk size of 4 the count is 10 / 4 = 2 plus 1 for the rest, and
// the ranges are 0-3, 4-7 and 8-9. The chunk size must not be 0.
twisted::result_ptr HTTPDownloadStream::DeferRangeCallsWithThrottle(const ResultRef& in, const Self& self,
                                                                    std::uint64_t run) {
  boost::shared_ptr<HTTPDownloadManager> manager = Manager();
  if (!manager) throw std::runtime_error("missing download manager");
  if (!in || !in->is_result()) throw boost::bad_any_cast();
  const auto* value = dynamic_cast<const twisted::any_value*>(in.get());
  if (!value) throw boost::bad_any_cast();
  const ProbeValue probe = boost::any_cast<ProbeValue>(value->data);
  const std::uint64_t total = probe.first;
  const std::uint64_t c = manager->GetChunkSize();
  // In 64 bits: total + c − 1 could overflow.
  const std::uint64_t count64 = total / c + (total % c != 0 ? 1 : 0);
  // Chunk indexes and the count travel in 32 bits, so a larger plan is refused before the cast
  // could cut it.
  if (count64 > std::numeric_limits<std::uint32_t>::max()) throw std::runtime_error("too many chunks");
  const auto n = static_cast<std::uint32_t>(count64);

  struct Pending {
    std::uint32_t index;
    HTTPChunk chunk;
  };
  std::vector<Pending> pending;
  std::shared_ptr<zorvnet::http::RequestProcessor> processor;
  std::shared_ptr<downloads::RequestTicket> ticket;
  ImmutableString url;
  RequestHeaders headers;
  {
    Lock guard(lock);
    // A cancel or a newer start may have come while the probe was under way; throwing here leaves
    // the state and the file as they are.
    if (run != mRun || !mTicket || mTicket->IsCancelled()) throw std::runtime_error("cancel");
    // StartDownload sets the size to 0 for a fresh run, so a nonzero size here can only come from
    // a loaded state.
    const bool resuming = state.mSize.load() != 0;
    if (resuming && state.mSize.load() != total) throw std::runtime_error("resume failed due to size mismatch");
    // Another ETag means the content on the server has changed, and old and new chunks must not be
    // mixed in one file.
    if (resuming && state.mETag != probe.second) throw std::runtime_error("resume failed due to ETag mismatch");
    // Catches a changed chunk size: 10 bytes saved in chunks of 4 have three entries, while a size
    // of 5 now plans two.
    if (resuming && state.mChunks.size() != n) {
      throw std::runtime_error("resume failed due to number of chunks mismatch");
    }
    state.mSize = total;
    state.mETag = probe.second;
    if (!resuming) {
      // The file gets its full length first, so chunks can be written at their offsets in whatever
      // order they arrive.
      if (mByteStream) mByteStream->SetLength(total, true);
      state.mChunks.clear();
      state.mChunks.reserve(n);
      for (std::uint64_t start = 0; start < total; start += c) {
        HTTPChunk chunk;
        chunk.mStartByte = start;
        // The end byte is inclusive and the last chunk is cut to the file: start 8 with total 10
        // gives min(12, 10) - 1 = 9.
        chunk.mEndByte = std::min(start + c, total) - 1;
        state.mChunks.push_back(chunk);
      }
    }
    // Copies only what is still missing, so the lock can be released before requests start. A
    // chunk that was partly written when the download paused is fetched again from its first byte.
    for (std::uint32_t i = 0; i < state.mChunks.size(); ++i) {
      if (!state.mChunks[i].mComplete) pending.push_back({i, state.mChunks[i]});
    }
    processor = mProcessor;
    ticket = mTicket;
    url = state.mUrl;
    headers = state.mHeaders;
  }

  // The semaphore may run a request at once, and a refused request completes on this thread: no lock here.
  const auto semaphore = manager->GetSemaphore();
  // Chunk bytes go to the partial file as they arrive; a write that fails (or comes after the run) is reported
  // to the chunk, which then does not count as saved.
  const boost::weak_ptr<HTTPDownloadStream> weak = self;
  // The weak pointer lets a late request outlive the stream without keeping it alive; its bytes
  // are then refused.
  const downloads::ChunkBody::Writer writer = [weak, run](std::uint64_t offset, const char* data, std::size_t size) {
    const auto stream = weak.lock();
    if (!stream) return false;
    try {
      return stream->WriteAt(run, offset, data, size);
    } catch (const std::exception& error) {
      ZORV_TRACE(1, kTraceChannel, "WriteAt: " << error.what() << "\r\n");
      return false;
    }
  };
  std::vector<twisted::defer_ptr> deferreds;
  deferreds.reserve(pending.size());
  for (const Pending& p : pending) {
    downloads::ChunkRequest request{p.index, n, p.chunk.mStartByte, p.chunk.mEndByte, total, probe.second};
    const Guid requestID = p.chunk.mRequestID;
    // The lambda holds everything by value because the semaphore may run it long after this method
    // has returned.
    twisted::defer_ptr d = semaphore->run([processor, requestID, url, headers, request, ticket, writer] {
      return twisted::result_ptr(downloads::GetRangePayload(processor, requestID, url, headers, request, ticket, writer));
    });
    // Each step passes its result on: savechunk turns the payload into whether it was written,
    // endchunk turns that into whether the chunk is newly complete, and feedback counts the bytes
    // if so.
    d->addCallback("savechunk", boost::bind(&HTTPDownloadStream::OnSaveChunkToDisk, this, bp::_1, self, run,
                                            p.chunk.mStartByte, p.chunk.mEndByte));
    d->addCallback("endchunk", boost::bind(&HTTPDownloadStream::OnSetCompleteChunk, this, bp::_1, self, run, p.index));
    // Inclusive ends make the length last - first + 1, so 4-7 counts 4 bytes.
    d->addCallback("feedback", boost::bind(&HTTPDownloadStream::OnUpdateProgress, this, bp::_1,
                                           p.chunk.mEndByte - p.chunk.mStartByte + 1, self));
    // CancelDownload can cancel only the deferreds it finds in mChunks. If it emptied them while
    // this one was being made, the deferred must be cancelled here. A chunk that has already
    // completed is not stored either, as OnSetCompleteChunk has dropped its deferred.
    bool kept = false;
    {
      Lock guard(lock);
      if (run == mRun && p.index < state.mChunks.size() && !state.mChunks[p.index].mComplete) {
        state.mChunks[p.index].mChunkDeferred = d;
        kept = true;
      }
    }
    if (!kept) d->cancel();  // cancelled while it was being scheduled
    deferreds.push_back(d);
  }

  auto list = twisted::defer_list::create(deferreds, {}, false, true, false);
  // The join runs after the list has its result, so the chunk steps come first. With nothing
  // pending, as in a resume where all chunks were saved, the list is empty.
  list->addCallback("joinfile", boost::bind(&HTTPDownloadStream::OnJoinChunks, this, bp::_1, self, run));
  return list;
}

// Accepts a payload in two forms: ChunkWritten, when the writer has already stored the bytes, or a
// string that is written here. Passes on true only if the bytes are in the file of this run.
twisted::result_ptr HTTPDownloadStream::OnSaveChunkToDisk(const ResultRef& in, const Self&, std::uint64_t run,
                                                          std::uint64_t first, std::uint64_t last) {
  auto* value = in ? dynamic_cast<twisted::any_value*>(in.get()) : nullptr;
  if (!value) {
    ZORV_ASSERT_MSG(value, "v");
    throw std::runtime_error("bad cast");
  }
  const std::uint64_t size = last - first + 1;
  if (const auto* streamed = boost::any_cast<downloads::ChunkWritten>(&value->data)) {
    // The bytes went to the file as they arrived; they count only when all of them were written in this run.
    if (streamed->bytes != size) {
      ZORV_ASSERT_MSG(streamed->bytes == size, "inBodySize == inSize");
      // A returned failure skips the later steps of this chunk, so a short or long body is neither
      // marked complete nor counted.
      return twisted::message_failure::create("inBodySize != inSize");
    }
    Lock guard(lock);
    // Even fully received bytes do not count when a write was refused, a newer run has begun or
    // the file has been closed.
    return twisted::any_value::create(streamed->written && run == mRun && mByteStream != nullptr);
  }
  std::string* held = boost::any_cast<std::string>(&value->data);
  if (!held) throw boost::bad_any_cast();
  const std::string body = std::move(*held);  // the only holder of the body: moved, never copied
  if (body.size() != size) {
    ZORV_ASSERT_MSG(body.size() == size, "inBodySize == inSize");
    return twisted::message_failure::create("inBodySize != inSize");
  }
  return twisted::any_value::create(WriteAt(run, first, body.data(), body.size()));
}

// Moving the position and writing happen under one lock, because all chunks share the one position
// of the stream; otherwise two of them could write at each other's offset. Returns false when the
// run is over, and lets write errors throw.
bool HTTPDownloadStream::WriteAt(std::uint64_t run, std::uint64_t offset, const char* data, std::size_t size) {
  Lock guard(lock);
  if (run != mRun || !mByteStream) return false;  // the run has ended
  mByteStream->SetPosition(offset);
  mByteStream->WriteBlock(data, static_cast<std::uint32_t>(size));
  return true;
}

// Marks the chunk and passes on whether this call was the one that did it, so OnUpdateProgress
// adds its bytes once. An unwritten chunk is not an error here; it stays incomplete, and
// OnJoinChunks finds it.
twisted::result_ptr HTTPDownloadStream::OnSetCompleteChunk(const ResultRef& in, const Self&, std::uint64_t run,
                                                           std::uint32_t index) {
  const auto* value = dynamic_cast<const twisted::any_value*>(in.get());
  const bool written = value && boost::any_cast<bool>(value->data);
  bool newlyComplete = false;
  Lock guard(lock);
  if (written && run == mRun && index < state.mChunks.size()) {
    HTTPChunk& chunk = state.mChunks[index];
    newlyComplete = !chunk.mComplete;
    chunk.mComplete = true;
    // A finished chunk needs no cancel, and CancelDownload skips chunks without a deferred.
    chunk.mChunkDeferred.reset();
  }
  return twisted::any_value::create(newlyComplete);
}

// Checks the finished partial file and gives it the output's name. Any failed check deletes the
// partial file and throws, so the run ends as failed.
twisted::result_ptr HTTPDownloadStream::OnJoinChunks(const ResultRef& in, const Self&, std::uint64_t run) {
  const auto* list = dynamic_cast<const twisted::defer_list_value*>(in.get());
  if (!list || !list->success()) {
    ZORV_ASSERT_MSG(list && list->success(), "v && v->success()");
    throw std::runtime_error("Unexpected deferred list result");
  }
  Lock guard(lock);
  // Thrown outside the try block on purpose of order: the partial file may now belong to the newer
  // run and must not be deleted.
  if (run != mRun) throw std::runtime_error("cancel");
  File temp = state.mTempFile;
  try {
    // Closed before its size is read and its name changed, since an open file can have unwritten
    // data or refuse the rename.
    mByteStream.reset();
    ZORV_TRACE(5, kTraceChannel,
               "Rename: " << mStreamID << ", mOutput : " << state.mOutput.FullPathUTF8()
                          << ", mTempFile: " << temp.FullPathUTF8() << "\r\n");
    // The list can succeed although a chunk was not saved, because a refused write passes on false
    // and no failure. This loop keeps such a file from becoming the output.
    for (const HTTPChunk& chunk : state.mChunks) {
      if (!chunk.mComplete) throw std::runtime_error("download incomplete at join");
    }
    if (temp.IsEmpty() || !temp.Exists()) throw std::runtime_error("partial file missing at join");
    if (temp.Size() != state.mSize.load()) throw std::runtime_error("partial file of the wrong length at join");
    // rename replaces the output in one step: it never holds a partial file, nor goes missing.
    temp.Rename(state.mOutput.GetName());
    // The file is the output now. Clearing mTempFile keeps the destructor away from it, and
    // mJoined makes PauseDownload decline.
    state.mTempFile = File();
    mJoined = true;
  } catch (const std::exception&) {
    SafeDelete(temp);
    state.mTempFile = File();
    throw;
  }
  return in;
}

// Ends the run for success and failure: records the failure, updates the item, tells the listeners
// and leaves the manager. It returns its input, so a failure stays a failure in the chain.
twisted::result_ptr HTTPDownloadStream::OnFinishedDownload(const ResultRef& in, const Self& self, std::uint64_t run) {
  boost::shared_ptr<HTTPDownloadManager> manager = Manager();
  ZORV_ASSERT(!(in && in->is_defer()));
  std::shared_ptr<ProgressItem> item;
  std::shared_ptr<zorvnet::Response> failed;
  bool cancelled = false;
  {
    Lock guard(lock);
    if (run != mRun) return in;  // a later run owns the stream's outcome
    if (in && in->is_failure()) {
      failed = downloads::FailureToResponse(boost::static_pointer_cast<twisted::failure>(in));
      mFailedResponse = failed;
      // Closes the partial file, which the destructor may later have to delete.
      mByteStream.reset();
    }
    // Allows another start, and lets go of the chain whose callbacks hold this stream.
    mDeferred.reset();
    item = mProgressItem;
    // Read before the ticket is cancelled just below; afterwards every failure would be shown as
    // "Canceled".
    cancelled = mTicket && mTicket->IsCancelled();
    // The requests of a failed run still under way may finish, but none is sent (or waits to be sent) again.
    if (failed && mTicket) mTicket->Cancel();
  }
  if (failed && item) {
    Reported("progress item", [&] {
      const ProgressState s = item->GetProgressState();
      if (s != ProgressState::kFailed && s != ProgressState::kCancelled) {
        // A cancel that met the start may have come before the item was set up.
        item->SetProgressState(ProgressState::kFailed);
        item->SetStatusMessage(cancelled ? CanceledText()
                                         : zorvcore::config::Localizer::Get().LocalizeUTF8(
                                               "$$$/HTTPDownloadStream/FileTransferJobFailed=Failed: @0",
                                               {downloads::FailureText(*failed)}));
      }
    });
  }
  // The listeners hear of the end before the manager is told to remove the download.
  OnCompleted(manager, self);
  if (manager) manager->RemoveDownload(self);
  return in;
}

// Runs after failures too, so the item goes to 1.0 only when it is not failed or cancelled. mDone
// is set before the signal, so that a listener calling Succeeded gets the final answer.
void HTTPDownloadStream::OnCompleted(const boost::shared_ptr<HTTPDownloadManager>& manager, const Self& self) {
  const std::shared_ptr<ProgressItem> item = GetProgressItem();
  if (item) {
    Reported("progress item", [&] {
      const ProgressState s = item->GetProgressState();
      if (s != ProgressState::kFailed && s != ProgressState::kCancelled) item->SetProgress(1.0f, 1.0f, {}, {});
    });
  }
  mDone = true;
  FireSignal(&Signals::downloadComplete, manager, self);
}

// Takes the work out of the stream under the lock and cancels it afterwards, because cancelling
// can run callbacks that end the download and call listeners. An active run reports its end
// through its own chain; a paused or merely loaded download has none and is ended at the bottom.
void HTTPDownloadStream::CancelDownload() {
  const Self self = weak_from_this().lock();
  boost::shared_ptr<HTTPDownloadManager> manager = Manager();
  // A paused download has no run that would end it: taken out of the paused table, it ends here.
  const bool paused = self && manager && manager->TakeBackPausedDownload(self);
  std::vector<HTTPChunk> chunks;
  boost::shared_ptr<twisted::defer> main;
  std::shared_ptr<zorvnet::http::RequestProcessor> processor;
  std::shared_ptr<ProgressItem> item;
  std::uint64_t endedRun = 0;  // set when this cancel ends a download that has no run
  {
    Lock guard(lock);
    chunks.swap(state.mChunks);
    main.swap(mDeferred);
    // Comes before the single cancels, so that a request failing because of them is not sent
    // again.
    if (mTicket) mTicket->Cancel();
    processor = mProcessor;
    item = mProgressItem;
    if (!main && (paused || mResumeLoaded)) {
      mResumeLoaded = false;
      KeepsOwnPartialFile();  // the destructor deletes it
      // A new number both shuts out old callbacks and is the one OnFinishedDownload will accept.
      endedRun = ++mRun;
    }
  }
  // Set before the chain is cancelled: OnFinishedDownload leaves an item that is already failed
  // alone, so this text stays.
  if (item) {
    Reported("progress item", [&] {
      item->SetProgressState(ProgressState::kFailed);
      item->SetStatusMessage(CanceledText());
    });
  }
  for (const HTTPChunk& chunk : chunks) {
    if (!chunk.mChunkDeferred) continue;
    chunk.mChunkDeferred->cancel();
    if (processor) {
      processor->TryToCancelRequest(chunk.mRequestID);
      ZORV_TRACE(5, kTraceChannel, "TryToCancelRequest: " << chunk.mRequestID << "\r\n");
    }
  }
  if (processor && main) processor->TryToCancelRequest(mStreamID);  // the size probe, when it is under way
  if (main) main->cancel();
  if (endedRun != 0) FinishWithoutTransfer(self, endedRun, "cancel");
}

// The caller must hold the lock. For output "a.zip" only "a.zip.download.bin" is accepted; a
// loaded state naming another file has that name cleared, so it is neither written to nor deleted
// by this stream.
bool HTTPDownloadStream::KeepsOwnPartialFile() {
  if (!state.mTempFile.IsEmpty() && !state.mOutput.IsEmpty() && state.mTempFile == PartialFileFor(state.mOutput)) {
    return true;
  }
  state.mTempFile = File();
  return false;
}

// Follows the replacements left by repeated pauses to the stream that now carries the download.
// Returns null when a replacement no longer exists.
boost::shared_ptr<HTTPDownloadStream> HTTPDownloadStream::GetCurrentStream() {
  Self current = shared_from_this();
  while (current) {
    Self next;
    {
      Lock guard(current->lock);
      if (!current->mReplaced) return current;
      next = current->mReplacement.lock();
    }
    // Assigned after the guard's scope has closed, since this may release the last owner of the
    // stream whose lock it held.
    current = next;
  }
  return {};
}

// Deletion is best effort: the destructor and the error path of OnJoinChunks call it, and neither
// may be left by a new exception.
void HTTPDownloadStream::SafeDelete(const File& file) {
  try {
    if (file.Exists()) file.Delete();
  } catch (const std::exception& error) {
    ZORV_TRACE(1, kTraceChannel,
               "SafeDelete: Unexpected error: " << error.what() << ", inFile: " << file.FullPathUTF8() << "\r\n");
  }
}

// Saves the state as JSON, strips this stream of everything the download still needs, and gives
// that to a replacement registered with the manager. This stream then cancels its requests.
// Returns null when there is nothing to pause or no manager to keep the download.
boost::shared_ptr<HTTPDownloadStream> HTTPDownloadStream::PauseDownload() {
  boost::shared_ptr<HTTPDownloadManager> manager;
  boost::shared_ptr<void> resumeState;
  std::shared_ptr<ProgressItem> item;
  std::shared_ptr<Signals> listeners;
  RequestHeaders secrets;
  {
    Lock guard(lock);
    // Nothing left to pause once the download has ended, is being cancelled, or has its output in place.
    if (mDone.load() || mJoined || (mTicket && mTicket->IsCancelled())) return {};
    const zorvcore::UTF8String text =
        zorvcore::serialization::GetJSONUTF8String(ConvertHTTPDownloadStateToJSON(state), false);
    // The saved text travels as an untyped pointer, so it is ended with a zero byte, and the
    // deleter casts back to char to match new[].
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    resumeState = boost::shared_ptr<void>(copy, [](void* p) { delete[] static_cast<char*>(p); });
    // The JSON leaves these headers out, so they go to the replacement in memory only.
    for (const auto& header : state.mHeaders) {
      if (zorvnet::IsSecretHeaderName(header.first.AsStringView())) secrets.insert(header);
    }
    manager = Manager();
    // Taken after the local copy. The end of this stream's run then finds no manager, so it cannot
    // signal or remove anything there.
    mManager.reset();
    mByteStream.reset();
    // With both names cleared, the destructor does not delete the partial file that the
    // replacement will continue.
    state.mOutput = File();
    state.mTempFile = File();
    state.mSize = 0;
    state.mDownloadedSize = 0;
    item = std::move(mProgressItem);
    mProgressItem.reset();
    // The listeners move on with the download, and the cancel of this run fires into a new, empty
    // set.
    listeners = std::exchange(mSignals, std::make_shared<Signals>());
  }
  if (item) {
    Reported("progress item", [&] {
      item->SetProgressState(ProgressState::kPaused);
      item->SetStatusMessage({});
    });
  }
  Self self = shared_from_this();
  boost::shared_ptr<HTTPDownloadStream> replacement;
  if (manager) {
    replacement.reset(new HTTPDownloadStream(item, manager));
    {
      Lock guard(replacement->lock);
      replacement->noProgressUI = noProgressUI;
      replacement->mSecretHeaders = secrets;
      replacement->mSignals = listeners;  // the listeners hear the end of the resumed download
    }
    {
      // Set before the manager learns of the pause, so GetCurrentStream already leads to the
      // replacement.
      Lock guard(lock);
      mReplaced = true;
      mReplacement = replacement;
    }
    manager->PauseDownload(replacement, resumeState);
    // Points the item's cancel and pause functions at the replacement; they would otherwise still
    // reach this stream.
    if (item) replacement->SetupProgressUI();
  }
  // Only the requests are affected: item, listeners, file names and manager have been detached, so
  // this cancel does not show the download as failed.
  CancelDownload();
  // Needed here because OnFinishedDownload no longer has a manager to remove the stream from.
  if (manager) manager->RemoveDownload(self);
  return replacement;
}

}  // namespace zorvappsupport::http
