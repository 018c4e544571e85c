/*
 * Queues messages and posts them to the ingest endpoint as JSON batches. Log appends and asks the
 * send trigger for a pass; TrySendLogs then runs on the serial executor, takes the queue if
 * sending is allowed and hands it to SendLogs, whose completion asks for the next pass. Messages
 * logged before Startup wait in the queue. CanSendLogs, HasQueuedMessages and IsStarted lock
 * mMutex, which is not recursive, so they must be called without it. Where both locks are needed,
 * mPassMutex is taken before mMutex.
 */
#include "zorvappsupport/analytics/src/EventLogger.h"

#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Executors.h>
#include <zorvcore/Guid.h>
#include <zorvcore/Json.h>
#include <zorvcore/RecycledMemory.h>
#include <zorvcore/TimeScale.h>
#include <zorvnet/Configuration.h>
#include <zorvnet/ConnectionMonitor.h>
#include <zorvnet/ThrottlingWriteProcessor.h>

#include "zorvappsupport/analytics/src/SplunkLogger.h"
#include "zorvappsupport/analytics/src/SplunkLoggerEvent.h"
#include "zorvappsupport/http/src/TrackingProcessor.h"

namespace zorvappsupport::analytics {
namespace {

namespace json = zorvcore::serialization;
using zorvcore::ImmutableString;

constexpr std::chrono::milliseconds kSendDelay{5000};
constexpr std::chrono::milliseconds kImmediateDelay{0};
constexpr std::chrono::seconds kShutdownWait{10};

constexpr const char* kStagingHostSetting = "splunk.ingest.host.staging";
constexpr const char* kProductionHostSetting = "splunk.ingest.host.production";
constexpr const char* kDefaultStagingHost = "log-ingest-stage.zorv.example";
constexpr const char* kDefaultProductionHost = "log-ingest.zorv.example";

}  // namespace

std::shared_ptr<EventLogger> EventLogger::Create() { return std::shared_ptr<EventLogger>(new EventLogger()); }

EventLogger::~EventLogger() {
  if (mMonitorStarted) zorvnet::ConnectionMonitor::Stop();
}

void EventLogger::Log(std::any message, const zorvcore::utility::SystemTimePoint& time) {
  std::shared_ptr<zorvcore::threads::QueueOnlyOnce> trigger;
  std::shared_ptr<zorvnet::http::TrackingProcessor> tracking;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mQueue.push_back(QueuedMessage{std::move(message), time});
    // The new message is already in, so message 251 pushes out message 1 and the newest 250 stay.
    if (mQueue.size() > kMaxQueuedMessages) {
      mQueue.pop_front();
      if (mCounts.droppedOverflow != UINT64_MAX) ++mCounts.droppedOverflow;
    }
    // Startup sets executor, tracker and trigger under one lock, so this check covers both copies;
    // until then the message only waits in the queue.
    if (mExecutor) {
      trigger = mSendTrigger;
      tracking = mTracking;
    }
  }
  if (!trigger || !HasQueuedMessages()) return;
  // When a request is out, its completion asks for an immediate pass anyway, so the delayed
  // request is enough. The same delay serves while the network or the metadata record is not
  // ready.
  if (CanSendLogs() && !tracking->AreThereOutstandingRequests()) {
    trigger->RequestImmediately();
  } else {
    trigger->Request();
  }
}

void EventLogger::Startup() {
  std::lock_guard<std::mutex> lock(mMutex);
  // mExecutor is never cleared, so a repeated call does nothing, and a logger that was started and
  // shut down cannot be started again.
  if (mExecutor) return;
  zorvnet::ConnectionMonitor::Start();
  mMonitorStarted = true;
  mExecutor = zorvcore::threads::CreateSubExecutor(zorvcore::threads::CreateCPUBoundExecutor(), 1);
  const auto throttle =
      zorvnet::http::ThrottlingWriteProcessor::Create(1, zorvnet::http::GetGlobalRequestProcessor());
  mTracking = std::make_shared<zorvnet::http::TrackingProcessor>(throttle);
  // The trigger is a member, so a strong pointer inside its task would make the logger keep itself
  // alive.
  const std::weak_ptr<EventLogger> weakSelf = weak_from_this();
  mSendTrigger = zorvcore::threads::QueueOnlyOnce::Create(
      [weakSelf] {
        if (const auto self = weakSelf.lock()) self->TrySendLogs();
      },
      mExecutor, kSendDelay, kImmediateDelay);
  // Picks up whatever was logged before the start.
  mSendTrigger->RequestImmediately();
}

void EventLogger::Shutdown() {
  zorvcore::threads::AsyncExecutorRef executor;
  std::shared_ptr<zorvnet::http::TrackingProcessor> tracking;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    executor = mExecutor;
    tracking = mTracking;
  }
  // Called with mMutex free, because a pass that is still running needs that lock to finish.
  // Taking mPassMutex next waits for such a pass; one that gets in afterwards sees mShutDown and
  // returns.
  if (executor) executor->Shutdown();
  {
    std::lock_guard<std::mutex> pass(mPassMutex);
    mShutDown = true;
  }
  if (!tracking) return;
  tracking->TryToCancelAllTrackedRequests();
  tracking->WaitUntilNoRequestsRemain(std::chrono::steady_clock::now() +
                                      zorvcore::threads::ScaleDelay(kShutdownWait));
  bool stopMonitor = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Clearing the flag as it is read leaves the monitor to be stopped once: neither the
    // destructor nor a second Shutdown stops it again.
    stopMonitor = std::exchange(mMonitorStarted, false);
  }
  if (stopMonitor) zorvnet::ConnectionMonitor::Stop();
}

void EventLogger::TrySendLogs() {
  std::lock_guard<std::mutex> pass(mPassMutex);
  if (mShutDown) return;
  std::deque<QueuedMessage> batch;
  std::shared_ptr<zorvcore::threads::QueueOnlyOnce> trigger;
  // Checked before mMutex is taken, since CanSendLogs locks it through IsStarted.
  if (CanSendLogs()) {
    std::lock_guard<std::mutex> lock(mMutex);
    const bool outstanding = mTracking->AreThereOutstandingRequests();
    // With a request out, 125 waiting messages stay queued and 126 go as a further batch; with
    // none out, a single message is enough.
    if ((!outstanding && !mQueue.empty()) || (outstanding && mQueue.size() >= kSendWhileOutstanding)) {
      batch.swap(mQueue);
    }
  }
  if (!batch.empty()) SendLogs(std::move(batch));
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Messages left behind or added meanwhile get a delayed pass. This keeps the passes coming
    // while the network is down or the record is disabled, and an empty queue ends the chain.
    if (!mQueue.empty()) trigger = mSendTrigger;
  }
  if (trigger) trigger->Request();
}

void EventLogger::SendLogs(std::deque<QueuedMessage> batch) {
  std::any events = json::MakeJSONArray();
  for (QueuedMessage& queued : batch) json::AppendToArray(events, BuildSplunkEvent(std::move(queued.message), queued.time));
  std::shared_ptr<zorvcore::threads::QueueOnlyOnce> trigger;
  std::shared_ptr<zorvnet::http::TrackingProcessor> tracking;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    trigger = mSendTrigger;
    tracking = mTracking;
    if (mCounts.batchesPosted != UINT64_MAX) ++mCounts.batchesPosted;
  }
  const std::weak_ptr<EventLogger> weakSelf = weak_from_this();
  // Moving the messages out leaves the elements in the deque, so this is still the number of
  // messages sent.
  const std::uint64_t size = batch.size();
  // Posted after mMutex is let go, because the completion locks it and may run before this call
  // returns. The completion holds the logger weakly, so a request still out does not prolong its
  // life, and the trigger strongly, so it can be used even when the logger is gone.
  PostSplunkBatch(
      events,
      [weakSelf, trigger, size](bool delivered) {
        if (const auto self = weakSelf.lock(); self && !delivered) {
          std::lock_guard<std::mutex> lock(self->mMutex);
          if (self->mCounts.batchesFailed != UINT64_MAX) ++self->mCounts.batchesFailed;
          // The whole batch counts as lost; the sum stops at the maximum instead of wrapping.
          self->mCounts.messagesLost = self->mCounts.messagesLost > UINT64_MAX - size ? UINT64_MAX
                                                                                      : self->mCounts.messagesLost + size;
        }
        trigger->RequestImmediately();
      },
      tracking);
}

bool EventLogger::CanSendLogs() {
  const SplunkLoggerMetadata metadata = GetSplunkLoggerMetadata();
  // IsStarted releases mMutex before the network state is asked for, so the answer is a snapshot
  // that can change before the batch is posted.
  return metadata.isSet && metadata.isEnabled && !metadata.projectId.empty() && IsStarted() &&
         zorvnet::ConnectionMonitor::GetNetworkState() == zorvnet::kNetworkStateAvailable;
}

bool EventLogger::HasQueuedMessages() {
  std::lock_guard<std::mutex> lock(mMutex);
  return !mQueue.empty();
}

bool EventLogger::IsStarted() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mExecutor != nullptr;
}

EventLogger::Counts EventLogger::GetCounts() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mCounts;
}

std::size_t EventLogger::QueuedCount() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mQueue.size();
}

std::string GetSplunkIngestURL(bool staging) {
  const std::string host = zorvcore::debug::DebugDatabase::Instance().GetEntry(
      staging ? kStagingHostSetting : kProductionHostSetting, staging ? kDefaultStagingHost : kDefaultProductionHost);
  return "https://" + host + "/ingest/";
}

void PostSplunkBatch(const std::any& events, std::function<void(bool delivered)> onDone,
                     const std::shared_ptr<zorvnet::http::RequestProcessor>& processor) {
  std::any body = json::MakeJSONObject();
  json::AddToObject(body, "events", events);
  const zorvcore::UTF8String text = json::GetJSONUTF8String(body);
  // The request can outlast this call, so the body is a copy and not a view of the local text.
  const zorvnet::Body payload = zorvcore::utility::RecycledMemory::CreateCopy(zorvcore::UTF8StringView(text));

  const SplunkLoggerMetadata metadata = GetSplunkLoggerMetadata();
  zorvnet::HTTPHeaders headers;
  zorvnet::SecretHeaders secretHeaders;
  headers.emplace(ImmutableString("X-API-KEY"), ImmutableString(metadata.projectId));
  if (metadata.isSet && !metadata.authorization.empty()) {
    secretHeaders.emplace_back(ImmutableString("Authorization"), metadata.authorization);
  }
  headers.emplace(ImmutableString("CONTENT-TYPE"), ImmutableString("application/json; charset=UTF-8"));
  // Only a record that is set and marked as staging goes to staging; any other goes to production.
  const ImmutableString url(GetSplunkIngestURL(metadata.isSet && metadata.isStaging));
  HTTPPost(url, headers, secretHeaders, payload, std::move(onDone), processor);
}

void HTTPPost(const ImmutableString& url, const zorvnet::HTTPHeaders& headers,
              const zorvnet::SecretHeaders& secretHeaders, const zorvnet::Body& body,
              std::function<void(bool delivered)> onDone,
              const std::shared_ptr<zorvnet::http::RequestProcessor>& processor) {
  if (!processor) return;
  processor->POST(
      zorvcore::Guid::CreateUnique(),
      [onDone = std::move(onDone)](const zorvcore::Guid&, const std::shared_ptr<zorvnet::Response>& response) {
        // A request that ends without a response counts as failed. Status 204 is delivered, 304
        // and 500 are not.
        const bool delivered = response && response->GetStatus() >= 200 && response->GetStatus() < 300;
        if (onDone) onDone(delivered);
      },
      url, body, headers, secretHeaders, zorvnet::Configuration{});
}

}  // namespace zorvappsupport::analytics
