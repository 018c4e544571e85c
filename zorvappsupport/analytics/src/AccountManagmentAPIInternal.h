#pragma once
// The parts of the user-tracking request that tests and the service-JSON fuzz target reach: the answer's
// record and its reader, and the response handler.

#include <zorvcore/Guid.h>
#include <zorvcore/JsonSerializer.h>
#include <zorvcore/Strings.h>

#include <any>
#include <functional>
#include <memory>

namespace zorvnet {
class Response;
}

namespace zorvappsupport::analytics {

// The service's answer; members the answer lacks, or holds as other than a string, stay empty.
struct UserTrackingResponse {
  zorvcore::UTF8String mTrackingFlag;  // "tracking_flag"
  zorvcore::UTF8String mErrorCode;     // "errorCode"
  zorvcore::UTF8String mErrorMessage;  // "errorMessage"
};

// Turns one answer of the user-data service into the callback's one call (see IssueFetchUserTrackingRequest).
void CompletionHelper(const zorvcore::Guid& requestID, const std::shared_ptr<zorvnet::Response>& response,
                      const std::function<void(int, bool)>& callback);

}  // namespace zorvappsupport::analytics

namespace zorvcore::serialization {

// Reads an object (or the object under "SerializerWrappedObject"); any other top-level value raises
// std::bad_any_cast.
template <>
struct JSONConvert<zorvappsupport::analytics::UserTrackingResponse> {
  static std::any ToJSON(const zorvappsupport::analytics::UserTrackingResponse& value);
  static zorvappsupport::analytics::UserTrackingResponse FromJSON(const std::any& json);
};

}  // namespace zorvcore::serialization
