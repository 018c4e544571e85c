/*
 * Sends a check request with a fresh request ID and matches the answer to its completion by that
 * ID. A check gets the shared client from GetHolder, records the completion in mPending and sends.
 * ReceiveResponse later reads the answer, takes the completion out of mPending and calls it.
 * mMutex guards the pending map, while the Holder's own mutex guards the client pointer.
 * Termination swaps that pointer for null, and since creation runs under a once flag, no later
 * check makes another client.
 */
#include "zorvappsupport/tessor/UpdateAvailable.h"

#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <typeinfo>

#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <zorvcore/Assert.h>
#include <zorvcore/ClientIdentity.h>
#include <zorvcore/Guid.h>
#include <zorvcore/Json.h>
#include <zorvcore/Log.h>
#include <zorvcore/RecursiveMutex.h>
#include <zorvcore/Trace.h>
#include <zorvtessorsupport/TessorClient.h>

namespace zorvappsupport::updateavailable {

using zorvcore::UTF8String;
using zorvcore::utility::Guid;
using zorvcore::utility::ImmutableString;

namespace {

const ImmutableString kRequestMessageID("tessor.SuiteMessage.bnox.apps.checkForAppUpdate");
// Used twice: named in the request as the expected answer, and compared with the message ID of
// what arrives.
const ImmutableString kResponseMessageID("tessor.SuiteMessage.qelproduct.apps.checkForAppUpdateResponse");
const ImmutableString kPositiveAnswer("yes");
constexpr const char* kTraceChannel = "zorvappsupport.UpdateAvailableTessorClient";
constexpr std::uint32_t kLockTimeoutMs = 60000;

// The level test spares only the line-ending concatenation and the trace call; callers have
// already built the text by then.
void TraceLine(int level, const std::string& text) {
  if (zorvcore::debug::TraceEnabled(kTraceChannel, level)) zorvcore::debug::Trace(level, kTraceChannel, text + "\r\n");
}

ImmutableString ReadString(const std::any& parameters, const char* key) {
  if (!zorvcore::serialization::ObjectHasProperty(parameters, key, false)) return {};
  const auto value = zorvcore::serialization::GetVariantInObject(parameters, key);
  // The pointer form of any_cast gives null on a type mismatch instead of throwing, so one odd
  // value empties its own field and the rest of the answer is still read. A boolean true under
  // "update-available" therefore reads as empty, which is not "yes".
  const auto* text = value ? std::any_cast<UTF8String>(value.get()) : nullptr;
  return text ? ImmutableString(*text) : ImmutableString();
}

class UpdateAvailableTessorClient : public zorvtessorsupport::ITessorClient,
                                    public boost::enable_shared_from_this<UpdateAvailableTessorClient> {
 public:
  static boost::shared_ptr<zorvtessorsupport::ITessorClient> Create() {
    // The object must be owned by a shared_ptr from the start, because SendUpdateAvailableRequest
    // calls weak_from_this.
    boost::shared_ptr<UpdateAvailableTessorClient> tessorClient = boost::make_shared<UpdateAvailableTessorClient>();
    ZORV_ASSERT(tessorClient);
    return tessorClient;
  }

  UpdateAvailableTessorClient() { TraceLine(6, "UpdateAvailableTessorClient created"); }
  ~UpdateAvailableTessorClient() override { TraceLine(6, "UpdateAvailableTessorClient destroyed"); }

  bool SendUpdateAvailableRequest(const UpdateAvailableCompletion& completion) {
    const Guid requestID = Guid::CreateUnique();
    std::any parameters;
    zorvcore::serialization::AddToObject(parameters, "vekcode", zorvcore::config::GetVEKCodeMaybeBeta());
    zorvcore::serialization::AddToObject(parameters, "durur-version",
                                         zorvcore::versioninfo::GetMajorMinorVersionString());
    // Held across the send, so an answer delivered on another thread waits in ReceiveResponse
    // until the send has returned and mPending is settled.
    zorvcore::threads::Lock lock(
        mMutex,
        "zorvappsupport::updateavailable::`anonymous-namespace'::UpdateAvailableTessorClient::SendUpdateAvailableRequest",
        kLockTimeoutMs);
    // The request is given a weak pointer, so passing it does not by itself add an owner that
    // would outlast termination. An expired one means no shared_ptr owns this object, and the
    // throw comes before anything is recorded or sent.
    boost::weak_ptr<zorvtessorsupport::ITessorClient> self = weak_from_this();
    if (self.expired()) throw boost::bad_weak_ptr();
    // Recorded before the send: a peer may answer on this thread before SendClientRequest returns.
    mPending[requestID] = completion;
    const bool sent = zorvtessorsupport::SendClientRequest(
        self, kRequestMessageID, kResponseMessageID, requestID, parameters,
        zorvtessorsupport::kTessorSerializationFlavorJSON, zorvtessorsupport::kTessorRequestIDKeyTypeGuid,
        zorvtessorsupport::kXMLRootTagDefault_Request);
    // A refused request must not leave its completion behind, since the caller is told by the
    // false result instead. If the entry is already gone, erasing by key does nothing.
    if (!sent) mPending.erase(requestID);
    return sent;
  }

  void ReceiveResponse(const ImmutableString& messageID, const Guid& requestID, const std::any& parameters,
                       const UTF8String& error) override {
    TraceLine(6, "Received " + std::string(messageID.AsStringView()) + " request ID " +
                     zorvcore::UTF8ToStd8String(requestID.AsUTF8String()));
    // These defaults are what the completion gets on each failing path below: an error, an
    // unexpected message ID or a parse that throws. Those paths do not return early, because the
    // pending entry still has to be removed and its completion called.
    bool updateAvailable = false;
    ImmutableString version;
    ImmutableString build;
    if (!error.empty()) {
      zorvcore::debug::DoSimpleAssert(ZORV_SOURCE_UNIT, __LINE__, __PRETTY_FUNCTION__, "inTessorError.empty()",
                                      std::string_view());
    } else if (messageID != kResponseMessageID) {
      zorvcore::debug::DoSimpleAssert(
          ZORV_SOURCE_UNIT, __LINE__, __PRETTY_FUNCTION__, "false",
          "UpdateAvailableTessorClient received an unexpected message type: " + std::string(messageID.AsStringView()));
    } else {
      try {
        // Parsing finishes before any of the three results is assigned, so an exception leaves all
        // of them at their defaults.
        const UpdateAvailableResponse response = ParseUpdateAvailableResponse(parameters);
        updateAvailable = response.updateAvailable == kPositiveAnswer;
        // The versions are passed on whatever the answer says, and come from the two "update-"
        // fields, not from the one read from "durur-version".
        version = response.updateVersion;
        // std::bad_any_cast derives from std::exception, so its handler has to stand first; the
        // two differ only in the message reported.
        build = response.updateBuild;
      } catch (const std::bad_any_cast& exception) {
        ReportParseFailure("UpdateAvailableTessorClient caught a std::bad_any_cast exception parsing response JSON",
                           exception);
      } catch (const std::exception& exception) {
        ReportParseFailure("UpdateAvailableTessorClient caught a std::exception parsing response JSON", exception);
      }
    }
    UpdateAvailableCompletion completion;
    {
      zorvcore::threads::Lock lock(
          mMutex, "zorvappsupport::updateavailable::`anonymous-namespace'::UpdateAvailableTessorClient::ReceiveResponse",
          kLockTimeoutMs);
      // An unknown ID, such as that of a second answer to the same request, finds nothing, and the
      // completion stays empty.
      const auto pending = mPending.find(requestID);
      if (pending != mPending.end()) {
        // Moved out and erased under the lock, so two answers with the same ID cannot both get the
        // completion.
        completion = std::move(pending->second);
        mPending.erase(pending);
      }
    }
    // Called after this function's lock is released, so that caller code does not run under it.
    // The test also covers a check made with an empty std::function, which would throw if called.
    if (completion) completion(updateAvailable, version, build);
  }

 private:
  static void ReportParseFailure(const char* message, const std::exception& exception) {
    if (zorvcore::logging::LoggingIsEnabled()) {
      auto record = std::make_shared<zorvcore::logging::LogMessage>(
          zorvcore::logging::kLogLevelWarning, ZORV_SOURCE_UNIT, __LINE__, __PRETTY_FUNCTION__, kTraceChannel, message);
      record->AddValue("exception", zorvcore::Std8ToUTF8String(exception.what()));
      zorvcore::logging::Log(std::move(record));
    }
    if (zorvcore::debug::TraceEnabled(kTraceChannel, 4)) {
      // Written as a JSON string, so quotes and control characters in the exception text are
      // escaped in the trace line.
      const UTF8String quoted = zorvcore::serialization::GetJSONUTF8String(std::any(zorvcore::Std8ToUTF8String(exception.what())));
      zorvcore::debug::Trace(4, kTraceChannel,
                             std::string(message) + ", exception: " + std::string(zorvcore::AsStringView(quoted)));
    }
  }

  // Recursive because an answer may arrive on the sending thread while SendUpdateAvailableRequest
  // still holds it; a plain mutex would deadlock there.
  zorvcore::threads::RecursiveMutex mMutex;
  // Keyed by request ID. An entry lives from just before the send until its answer arrives, the
  // send is refused or the client is destroyed.
  std::map<Guid, UpdateAvailableCompletion> mPending;
};

// The process's client: made once, on the first check; emptied for good by termination.
struct Holder {
  std::mutex mutex;
  boost::shared_ptr<zorvtessorsupport::ITessorClient> client;
};

// Made after the first client, so that at exit it goes (and the client with it) before the trace machinery
// that the client's destructor uses, which the client's construction set up.
Holder& TheHolder() {
  static Holder holder;
  return holder;
}

std::once_flag sHolderOnce;
// Lets termination see whether a check has come this far without calling TheHolder, which would
// construct the holder too early.
std::atomic<bool> sHolderCreated{false};

boost::shared_ptr<zorvtessorsupport::ITessorClient> GetHolder() {
  // If creation throws, the flag stays unset and the next check tries again. After a success the
  // block never runs again, even once the pointer has been emptied.
  std::call_once(sHolderOnce, [] {
    auto created = UpdateAvailableTessorClient::Create();
    std::lock_guard lock(TheHolder().mutex);
    TheHolder().client = std::move(created);
  });
  sHolderCreated.exchange(true);
  std::lock_guard lock(TheHolder().mutex);
  // The copy is made under the lock and gives the caller its own reference, so a termination
  // during the send cannot destroy the client beneath it. After termination the copy is null.
  return TheHolder().client;
}

}  // namespace

UpdateAvailableResponse ParseUpdateAvailableResponse(const std::any& parameters) {
  // The one structural test: an object with none of the six keys is accepted and gives six empty
  // fields.
  if (!zorvcore::serialization::IsJSONObject(parameters)) throw std::bad_any_cast();
  UpdateAvailableResponse response;
  response.vekCode = ReadString(parameters, "vekcode");
  response.version = ReadString(parameters, "durur-version");
  response.updateAvailable = ReadString(parameters, "update-available");
  response.updateVersion = ReadString(parameters, "update-durur-version");
  response.updateBuild = ReadString(parameters, "update-build-version");
  response.status = ReadString(parameters, "status");
  return response;
}

bool CheckUpdateAvailable(const UpdateAvailableCompletion& completion) {
  // The static cast holds because the holder is only ever filled from
  // UpdateAvailableTessorClient::Create.
  const boost::shared_ptr<UpdateAvailableTessorClient> client =
      boost::static_pointer_cast<UpdateAvailableTessorClient>(GetHolder());
  if (!client) return false;
  return client->SendUpdateAvailableRequest(completion);
}

void TerminateUpdateAvailableTessorClient() {
  if (!sHolderCreated.load()) return;
  boost::shared_ptr<zorvtessorsupport::ITessorClient> released;
  {
    std::lock_guard lock(TheHolder().mutex);
    // Leaves null in the holder, which later checks see as terminated. A second termination just
    // swaps null for null.
    released.swap(TheHolder().client);
  }
  // The client goes here, outside the lock, unless a check under way still holds it.
}

}  // namespace zorvappsupport::updateavailable
