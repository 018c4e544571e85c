#pragma once
// What the transport's self-tests and its ctest cases share: a recorder for the transport's signals, the
// client identity the cases run under, and the four-rule "DATA LIVES" test dictionary.

#include <zorvcore/ClientIdentity.h>
#include <zorvcore/Signal.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zorvappsupport/analytics/SDMEvent.h"
#include "zorvappsupport/analytics/SDMEventStatus.h"
#include "zorvappsupport/analytics/SDMTransport.h"
#include "zorvappsupport/analytics/SDMValidator.h"
#include "zorvappsupport/licenseinfo/LicenseInfoData.h"

namespace zorvappsupport::analytics::testsupport {

// Four rules of workflow "DATA LIVES", subcategory "Subcat", all with "zorv.test_data" and
// "zorv.second_data": "type|subtype" LOCAL; "morvex|subtype" and "morvex|approved-too" GLOBAL_APPROVED;
// "morvex|with-project-id" GLOBAL_APPROVED, also with "zorv.project_id".
inline constexpr const char* kDataLivesDictionary = R"({"Events": [{
  "workflow": "DATA LIVES", "subcategory": "Subcat", "children": [
    {"type": "type", "subtype": "subtype", "routing": "LOCAL", "data": ["zorv.test_data", "zorv.second_data"]},
    {"type": "morvex", "routing": "GLOBAL_APPROVED", "children": [
      {"subtype": "subtype", "data": ["zorv.test_data", "zorv.second_data"]},
      {"subtype": "approved-too", "data": ["zorv.test_data", "zorv.second_data"]},
      {"subtype": "with-project-id", "data": ["zorv.test_data", "zorv.second_data", "zorv.project_id"]}]}]}]})";

inline std::unique_ptr<SDMValidator> DataLivesValidator() {
  auto validator = std::make_unique<SDMValidator>();
  validator->ParseTaxonomyInPlace(kDataLivesDictionary);
  return validator;
}

// The identity the transport's cases run under, restored when the case ends.
inline zorvcore::config::ClientIdentity TestClientIdentity() {
  auto identity = zorvcore::config::GetClientIdentity();
  identity.name = u"Test Product Name";
  identity.baseVEKCode = u"TEST";
  identity.betaVEKCode.clear();
  identity.version = u"0.1.0";
  identity.buildNumber = u"33434-Local-increment";
  return identity;
}

inline LicenseInfo::LicenseInfoData Record(const std::string& userID, const std::string& serviceLevel) {
  LicenseInfo::LicenseInfoData record;
  record.mUserGUID = zorvcore::Std8ToUTF8String(userID);
  record.mServiceLevel = serviceLevel;
  return record;
}

inline SDMEvent Event(const char* workflow, const char* subcategory, const char* type, const char* subtype) {
  return SDMEvent(workflow, subcategory, type, subtype, kThrowException);
}

// "DATA LIVES|Subcat|<type>|<subtype>" with both keys of its rule.
inline SDMEvent DataLivesEvent(const char* type, const char* subtype) {
  SDMEvent event = Event("DATA LIVES", "Subcat", type, subtype);
  event.AddSDMData("zorv", "test_data", zorvcore::Std8ToUTF8String("1"));
  event.AddSDMData("zorv", "second_data", zorvcore::Std8ToUTF8String("2"));
  return event;
}

inline SDMEvent Concentrated(SDMEvent event) {
  event.SetEventPriority(kConcentrate);
  return event;
}

// The value of `key` in the event's plain data; none when absent.
inline std::optional<std::string> ValueOf(const SDMEvent& event, const std::string& key) {
  const auto found = event.GetData().find(key);
  if (found == event.GetData().end()) return std::nullopt;
  return zorvcore::UTF8ToStd8String(found->second);
}

inline std::string PathOf(const SDMEvent& event) {
  return zorvcore::UTF8ToStd8String(SDMValidator::BuildEventPath(event));
}

// Records every event and status a signal delivers, from any thread. Connect before the events are logged;
// the recording outlives the signal.
class SignalRecorder {
 public:
  struct Delivery {
    SDMEvent event;
    SDMEventStatus status;
  };

  template <typename Signal>
  explicit SignalRecorder(Signal& signal)
      : mState(std::make_shared<State>()),
        mConnection(signal.Connect([state = mState](const SDMEvent& event, const SDMEventStatus& status) {
          std::lock_guard<std::mutex> lock(state->mutex);
          state->deliveries.push_back({event, status});
        })) {}

  std::size_t Count() const {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->deliveries.size();
  }
  std::vector<Delivery> Deliveries() const {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->deliveries;
  }
  // The event of delivery `index` (which must exist).
  SDMEvent Event(std::size_t index) const { return Deliveries().at(index).event; }
  ValidationResults Results(std::size_t index) const { return Deliveries().at(index).status.mValidationResults; }
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (const auto& delivery : Deliveries()) paths.push_back(PathOf(delivery.event));
    return paths;
  }
  void Disconnect() { mConnection.Disconnect(); }

 private:
  struct State {
    mutable std::mutex mutex;
    std::vector<Delivery> deliveries;
  };
  std::shared_ptr<State> mState;
  zorvcore::messaging::ScopedConnection mConnection;
};

// A transport with bit 1 and the "DATA LIVES" dictionary, started with a default user record and the
// session id "lantrelsessionid", its signals recorded.
struct ValidatingTransport {
  explicit ValidatingTransport(DictionaryViolationPolicy policy = DictionaryViolationPolicy::kSendErrorEvent)
      : transport(kIfStablePrerelease, DataLivesValidator(), nullptr, nullptr),
        debugging(transport.GetDebuggingSignal()),
        uploading(transport.GetUploadingSignal()) {
    transport.SetDictionaryViolationPolicy(policy);
    transport.FinishInitAndStartSendingEvents({}, "lantrelsessionid");
  }

  zorvcore::config::ScClientIdentity identity{TestClientIdentity()};
  SDMTransport transport;
  SignalRecorder debugging;
  SignalRecorder uploading;
};

}  // namespace zorvappsupport::analytics::testsupport
