/*
 * Sends user feedback, with media files if asked, as analytics events through a transport of its
 * own. FeedbackInitHook builds that transport from eight GUID settings; the SDK's outcome and the
 * current user then arrive by callback in either order, and TryStart begins sending once both are
 * there. ReportFeedback logs its event even before that and counts it as waiting, so that a failed
 * SDK or termination can report the loss. The state is shared under sFeedbackMutex, which is
 * released before the transport is called. SDK and user callbacks carry a generation number, which
 * drops those of an earlier transport.
 */
#include "zorvappsupport/analytics/SDMProlongoFeedback.h"

#include <zorvcore/AppState.h>
#include <zorvcore/Base64.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Errors.h>
#include <zorvcore/FileStream.h>
#include <zorvcore/InitializerRegistrar.h>
#include <zorvcore/Log.h>
#include <zorvcore/SafeMessageListener.h>
#include <zorvcore/Trace.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "zorvappsupport/analytics/SDMSendToConsole.h"
#include "zorvappsupport/analytics/SDMTransport.h"
#include "zorvappsupport/analytics/SDMUsageLogger.h"
#include "zorvappsupport/analytics/src/SDMAssert.h"
#include "zorvappsupport/analytics/src/SDMProlongoFeedbackInternal.h"
#include "zorvappsupport/licenseinfo/LicenseInfo.h"

namespace zorvappsupport::analytics::Prolongo {
namespace {

using LicenseInfo::LicenseInfoData;
using zorvcore::UTF8String;
using zorvcore::filesupport::File;
using zorvcore::messaging::SafeMessageListener;

constexpr const char* kBindingInitializer = "zorvmaruvo-sdk-binding";
constexpr const char* kReportFunction = "zorvappsupport::analytics::Prolongo::ReportFeedback";
constexpr const char* kTraceChannel = "zorvappsupport.analytics.Prolongo";
// Bounds the raw bytes of both files together. Base64 turns 3 bytes into 4 characters, so a full
// 1048576 bytes become about 1.4 million characters in the event.
constexpr std::uint64_t kMediaLimit = 1048576;

// The eight GUID settings, in the order the configuration takes them: platform, codeline, environment.
struct GuidKey {
  int platform;
  int codeline;
  int environment;
};
constexpr std::array<GuidKey, 8> kGuidKeys{{{0, 1, 1}, {1, 1, 1}, {0, 1, 0}, {1, 1, 0},
                                            {0, 0, 1}, {1, 0, 1}, {0, 0, 0}, {1, 0, 0}}};

// Joins the three numbers with dots, so the first key {0, 1, 1} is looked up as
// prolongo.sdk_guid.0.1.1.
std::string GuidSettingName(const GuidKey& key) {
  return "prolongo.sdk_guid." + std::to_string(key.platform) + "." + std::to_string(key.codeline) + "." +
         std::to_string(key.environment);
}

// 36 characters: lower-case hexadecimal digits in groups of 8, 4, 4, 4 and 12, joined by hyphens.
bool IsLowerCaseGuid(const std::string& text) {
  // The length is settled first, so positions 8, 13, 18 and 23 exist. An upper-case digit fails,
  // and so do braces around the GUID, which make 38 characters.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// kWaiting is left once, by the first outcome that OnSDKOutcome accepts; the other two then stay
// until the state is replaced at termination.
enum class SDKState { kWaiting, kReady, kUnavailable };

// The client's state; each transport gets a new generation so that the callbacks of an earlier one are ignored.
struct FeedbackState {
  std::shared_ptr<SDMTransport> transport;
  zorvcore::messaging::Connection userChanged;
  zorvcore::messaging::Connection console;
  std::unique_ptr<SafeMessageListener> appStateListener;
  std::optional<LicenseInfoData> user;
  SDKState sdk = SDKState::kWaiting;
  bool started = false;
  bool configurationOff = false;  // a GUID setting is missing or malformed
  std::uint64_t waiting = 0;      // events logged into the transport before it started
  std::uint64_t generation = 0;
};

std::mutex sFeedbackMutex;
FeedbackState sFeedback;  // guarded by sFeedbackMutex
std::atomic<std::uint64_t> sUnsent{0};
std::atomic<bool> sConfigurationReported{false};

void ReportConfigurationOnce(const std::string& problem) {
  // exchange returns the old value, so of several threads only the first one reports.
  // CreateSDMTransport and ReportFeedback share this single report.
  if (sConfigurationReported.exchange(true)) return;
  SDM_ASSERT_FROM("zorvappsupport::analytics::Prolongo::CreateSDMTransport", "feedback GUID settings",
                  zorvcore::Std8ToUTF8String("The feedback client is off: " + problem));
}

void ReportUnsent(std::uint64_t count, const char* why) {
  if (count == 0) return;
  sUnsent.fetch_add(count);
  SDM_ASSERT_FROM("zorvappsupport::analytics::Prolongo", "unsent feedback == 0",
                  zorvcore::Std8ToUTF8String(std::to_string(count) + " feedback events are not sent: " + why));
}

// Starts the transport once it has its SDK instance and a user.
void TryStart() {
  std::shared_ptr<SDMTransport> transport;
  LicenseInfoData user;
  {
    std::lock_guard<std::mutex> lock(sFeedbackMutex);
    // Runs after each arrival, of the SDK or of the user: the first finds the other missing and
    // returns here, the second passes. Testing and setting started under one lock lets only one
    // thread go on to start the transport.
    if (!sFeedback.transport || sFeedback.started || sFeedback.sdk != SDKState::kReady || !sFeedback.user) return;
    sFeedback.started = true;
    // These events now belong to a started transport, so termination must not count them as lost.
    sFeedback.waiting = 0;
    transport = sFeedback.transport;
    user = *sFeedback.user;
  }
  // Called on copies with the mutex free: sFeedbackMutex is not recursive, and a callback on this
  // thread that needs it would deadlock.
  transport->FinishInitAndStartSendingEvents(user, std::string());
}

// Two sources report here, the transport's status callback and the failure handler of the
// binding's initializer. The first one decides; a later one is ignored because sdk has left
// kWaiting.
void OnSDKOutcome(std::uint64_t generation, bool ready) {
  std::uint64_t lost = 0;
  {
    std::lock_guard<std::mutex> lock(sFeedbackMutex);
    if (generation != sFeedback.generation || sFeedback.sdk != SDKState::kWaiting) return;
    sFeedback.sdk = ready ? SDKState::kReady : SDKState::kUnavailable;
    // Takes the count and leaves zero in one step, so the same events are not reported again at
    // termination.
    if (!ready) lost = std::exchange(sFeedback.waiting, 0);
  }
  if (ready) {
    TryStart();
  } else {
    ReportUnsent(lost, "the analytics SDK binding made no instance for the feedback client");
  }
}

void OnUserChanged(std::uint64_t generation, const LicenseInfoData& record) {
  std::shared_ptr<SDMTransport> restart;
  {
    std::lock_guard<std::mutex> lock(sFeedbackMutex);
    // Without a stored transport the record is dropped, which is why CreateSDMTransport stores the
    // transport before it registers for this notification.
    if (generation != sFeedback.generation || !sFeedback.transport) return;
    sFeedback.user = record;
    if (sFeedback.started) restart = sFeedback.transport;
  }
  if (restart) {
    restart->FinishInitAndStartSendingEvents(record, std::string());
  } else {
    TryStart();
  }
}

// At "will-terminate-state": the transport goes (once the reports using it are done), with its connections.
void OnAppState(zorvcore::appstatemanager::AppState state) {
  if (state != zorvcore::appstatemanager::kWillTerminate) return;
  FeedbackState gone;
  {
    std::lock_guard<std::mutex> lock(sFeedbackMutex);
    // Moving the whole state out under the lock makes later reports find no transport, while the
    // disconnecting and releasing below run with the mutex free.
    gone = std::exchange(sFeedback, FeedbackState{});
    // A fresh state begins at generation 0, so the number is carried over and raised: after 1 it
    // becomes 2, and late callbacks holding 1 are refused.
    sFeedback.generation = gone.generation + 1;
    sFeedback.configurationOff = gone.configurationOff;
  }
  LicenseInfo::DisconnectCurrentUserChangedNotification(gone.userChanged);
  if (!gone.started) ReportUnsent(gone.waiting, "they were still waiting for the SDK and a user at will-terminate-state");
  gone.transport.reset();
  gone.console.Disconnect();
  // gone.appStateListener, whose call this is, is released last.
}

// The configuration keys from the eight settings; none when one is missing or malformed.
std::shared_ptr<AdvancedAPIConfigurationKeys> FeedbackConfiguration(std::string& problem, bool& anySet) {
  auto keys = std::make_shared<AdvancedAPIConfigurationKeys>();
  keys->mCodelineSelection = CodelineSelection::kStableAndBetaPrime;
  keys->mBindingValue1 = 1;
  keys->mBindingText1 = "qedt-ugc-service";
  keys->mBindingText2 = "qedt-ugc-service";
  keys->mBindingValue2 = 1;
  keys->mBindingValue3 = 2;
  anySet = false;
  // A bad setting does not end the loop, so problem names each one, separated by commas; a single
  // bad one is enough for a null result.
  for (const GuidKey& key : kGuidKeys) {
    const std::string name = GuidSettingName(key);
    const auto value = zorvcore::debug::DebugDatabase::Instance().FindEntry(name);
    // A malformed value counts as set too, so CreateSDMTransport reports it at once instead of
    // treating the client as not set up.
    anySet = anySet || value.has_value();
    if (!value || !IsLowerCaseGuid(*value)) {
      problem += (problem.empty() ? "" : ", ") + name + (value ? " is not a lower-case GUID" : " is missing");
      continue;
    }
    keys->mKeys[{PlatformSpecifier{key.platform}, CodelineSpecifier{key.codeline},
                 EnvironmentSpecifier{key.environment}}] = *value;
  }
  return problem.empty() ? keys : nullptr;
}

// Makes the feedback transport and keeps it, with its user-changed and console connections.
void CreateSDMTransport() {
  std::string problem;
  bool anySet = false;
  const auto keys = FeedbackConfiguration(problem, anySet);
  std::uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(sFeedbackMutex);
    generation = ++sFeedback.generation;
    sFeedback.configurationOff = keys == nullptr;
  }
  if (!keys) {
    // Without any setting the client is simply not set up; the first report says so.
    if (anySet) ReportConfigurationOnce(problem);
    ZORV_TRACE(1, kTraceChannel, "the feedback client is off: " << problem << "\r\n");
    return;
  }
  // The status callback may run inside the constructor, when the binding's initializer completed already.
  auto transport = std::make_shared<SDMTransport>(
      kUseAutomaticLabelling, nullptr, keys,
      [generation](AdvancedAPIStatus status) { OnSDKOutcome(generation, status == kInitialized); });
  {
    // The constructor ran with the mutex free because its status callback takes it. Such an early
    // callback records the outcome but finds no transport to start; the user notification
    // registered below calls TryStart again.
    std::lock_guard<std::mutex> lock(sFeedbackMutex);
    if (generation != sFeedback.generation) return;
    sFeedback.transport = transport;
  }
  // The failure handler turns a failed initializer into an unavailable SDK; success needs no
  // action here, as the status callback reports it.
  zorvcore::config::ExecuteOnInitializationCompleted(
      kBindingInitializer, [] {}, [generation](std::exception_ptr) { OnSDKOutcome(generation, false); });

  zorvcore::messaging::Connection console;
  const auto logReporting = zorvcore::debug::DebugDatabase::Instance().FindEntry("Prolongo.LogReporting");
  if (!logReporting || *logReporting == "true") {
    console = transport->GetDebuggingSignal().Connect(
        [](const SDMEvent& event, const SDMEventStatus& status) { SendToConsole(event, status, kEverything); });
  }
  auto userChanged = LicenseInfo::RegisterCurrentUserChangedNotification(
      [generation](const LicenseInfoData& record) { OnUserChanged(generation, record); }, true);
  std::lock_guard<std::mutex> lock(sFeedbackMutex);
  if (generation != sFeedback.generation) {  // state 5 came meanwhile
    // Termination ran before these two connections were stored, so the state it moved out did not
    // hold them and they have to be ended here.
    LicenseInfo::DisconnectCurrentUserChangedNotification(userChanged);
    console.Disconnect();
    return;
  }
  sFeedback.userChanged = userChanged;
  sFeedback.console = console;
}

bool DeleteMediaFilesSwitch() {
  // Only the exact text true deletes files. It is also the default, so attached files are deleted
  // unless the setting says otherwise.
  return zorvcore::debug::DebugDatabase::Instance().GetEntry("Prolongo.DeleteFeedbackMediaFiles", "true") == "true";
}

// One media file: its size as taken and, once read, its content.
struct MediaFile {
  File file;
  std::uint64_t size = 0;
  std::optional<std::string> content;
};

// An empty path, a zero-length file and one that throws all give size 0, which ReadMedia takes as
// nothing to read; such a file is neither attached nor deleted.
MediaFile OpenMedia(const UTF8String& path) {
  MediaFile media;
  if (path.empty()) return media;
  try {
    media.file = File(zorvcore::UTF8StringView(path), zorvcore::filesupport::kStorageTypeNative);
    media.size = media.file.Size();
  } catch (const std::exception&) {
    media.size = 0;  // unreadable: no keys, kept
  }
  return media;
}

// Reads at most the size taken; a file that cannot be read keeps no content.
void ReadMedia(MediaFile& media) {
  if (media.size == 0) return;
  try {
    zorvcore::filesupport::IPlatformByteStream stream(media.file);
    std::string content(static_cast<std::size_t>(media.size), '\0');
    std::size_t read = 0;
    while (read < content.size()) {
      const auto got = stream.ReadBlock(content.data() + read, static_cast<std::uint32_t>(content.size() - read));
      if (got == 0) break;
      read += got;
    }
    // A file that has become shorter keeps just the bytes read. One that gave none keeps no
    // content, which also spares it from deletion.
    content.resize(read);
    if (!content.empty()) media.content = std::move(content);
  } catch (const std::exception&) {
    zorvcore::logging::LogException(kReportFunction);
  }
}

// Needs content to be set, which AddMedia checks first. An extension other than mp3 is labelled as
// mp4 video.
UTF8String DataURI(const MediaFile& media) {
  const bool mp3 = media.file.GetExtensionUTF8(false) == zorvcore::Std8ToUTF8String("mp3");
  return zorvcore::Std8ToUTF8String(mp3 ? "data:audio/mp3;base64," : "data:video/mp4;base64,") +
         zorvcore::utility::EncodeBinaryDataToUTF8String(std::string_view(*media.content));
}

void AddMedia(SDMEvent& event, const UTF8String& contentPath, const UTF8String& generatedContentPath) {
  MediaFile content = OpenMedia(contentPath);
  MediaFile generated = OpenMedia(generatedContentPath);
  // The sum is checked before reading, so oversized files are not loaded: 600000 and 500000 bytes
  // make 1100000 and are refused, while exactly 1048576 passes.
  if (content.size + generated.size > kMediaLimit) {
    SDM_ASSERT_FROM(kReportFunction, "false", "Only 1MB data is allowed to be uploaded for feedback");
    return;  // nothing attached, nothing deleted
  }
  ReadMedia(content);
  ReadMedia(generated);
  if (content.content) event.AddSDMData("custom", "content_params", DataURI(content));
  if (generated.content) {
    event.AddSDMData("custom", "extension", generated.file.GetExtensionUTF8(false));
    event.AddSDMData("custom", "generated_content_params", DataURI(generated));
  }
  if (!DeleteMediaFilesSwitch()) return;
  for (const MediaFile* media : {&content, &generated}) {
    if (!media->content) continue;
    try {
      media->file.Delete();
    } catch (const std::exception&) {
      zorvcore::logging::LogException(kReportFunction);
    }
  }
}

const zorvcore::config::InitializerRegistrar sRegistrar("prolongo-feedback-sdmtransport", 4, FeedbackInitHook, nullptr,
                                                        nullptr, {SDMUsageLogger::kModuleIdentifier});

}  // namespace

bool FeedbackInitHook() {
  CreateSDMTransport();
  auto listener = std::make_unique<SafeMessageListener>(zorvcore::appstatemanager::GetStationID(),
                                                        std::function<void(zorvcore::appstatemanager::AppState)>(OnAppState));
  std::unique_ptr<SafeMessageListener> previous;
  {
    std::lock_guard<std::mutex> lock(sFeedbackMutex);
    // The listener is installed even when no transport was made. An earlier one ends up in
    // previous, which is declared outside the block and so is destroyed after the mutex is
    // released.
    previous = std::exchange(sFeedback.appStateListener, std::move(listener));
  }
  return true;
}

std::shared_ptr<SDMTransport> GetFeedbackTransport() {
  std::lock_guard<std::mutex> lock(sFeedbackMutex);
  return sFeedback.transport;
}

std::uint64_t GetUnsentFeedbackCount() { return sUnsent.load(); }

int ReportFeedback(const FeedbackParams& params) {
  return ReportFeedback(params.mStatus, params.mFeedbackComments, params.mContentPath, params.mGeneratedContentPath,
                        params.mName, params.mAttachMedia, params.mIsNegative, params.mContextGuid);
}

int ReportFeedback(const UTF8String& status, const UTF8String& comments, const UTF8String& contentPath,
                   const UTF8String& generatedContentPath, const UTF8String& name, bool attachMedia, bool isNegative,
                   const UTF8String& contextGuid) {
  std::shared_ptr<SDMTransport> transport;
  bool configurationOff = false;
  {
    std::lock_guard<std::mutex> lock(sFeedbackMutex);
    // The transport may still exist when the SDK is unavailable; leaving the pointer null makes
    // the call fail instead of accepting an event that would be lost.
    if (sFeedback.sdk != SDKState::kUnavailable) transport = sFeedback.transport;
    configurationOff = sFeedback.configurationOff;
  }
  // Reached before the hook has run, after termination, with bad settings or without an SDK; only
  // the settings case also raises the one-time report.
  if (!transport) {
    if (configurationOff) ReportConfigurationOnce("the prolongo.sdk_guid settings are missing or malformed");
    return zorvcore::eUnknown;
  }
  SDMEvent event("Feedback", "Feedback", "content", "transformed", kThrowException);
  const char* value = isNegative ? "negative" : "positive";
  event.AddSDMData("event", "value", zorvcore::Std8ToUTF8String(value));
  event.AddSDMData("content", "name", name);
  event.AddSDMData("content", "category", zorvcore::Std8ToUTF8String(isNegative ? "what-went-wrong" : "what-went-well"));
  event.AddSDMData("content", "status", status);
  event.AddSDMData("custom", "feedback_comments", comments);
  // Too much media does not fail the report: AddMedia attaches nothing, and the event is logged
  // with its text alone.
  if (attachMedia) AddMedia(event, contentPath, generatedContentPath);
  if (!contextGuid.empty()) event.AddSDMData("event", "context_guid", contextGuid);
  {
    // Counted before it is logged: a start or a state 5 in between then accounts for it.
    std::lock_guard<std::mutex> lock(sFeedbackMutex);
    if (sFeedback.transport == transport && !sFeedback.started) ++sFeedback.waiting;
  }
  transport->LogEvent(event);
  // Zero means accepted, not sent: a waiting event can still be lost and then shows up in
  // GetUnsentFeedbackCount.
  return 0;
}

int ReportTextualFeedback(const UTF8String& status, const UTF8String& comments, const UTF8String& name,
                          bool isNegative, const UTF8String& contextGuid) {
  return ReportFeedback(status, comments, UTF8String(), UTF8String(), name, false, isNegative, contextGuid);
}

}  // namespace zorvappsupport::analytics::Prolongo
