/*
 * Builds the kit's results and converts between exceptions and failures in both directions. The
 * factories allocate the concrete class through make_in_arena and return it as a shared pointer.
 * On the way in, from_current_exception picks a factory by the type of the exception being
 * handled; on the way out, each failure's rethrow throws the type that leads back to that factory.
 */
#include "zorvappsupport/twisted/result.h"

#include <stdexcept>

#include "zorvappsupport/twisted/arena.h"

#include "zorvappsupport/twisted/kit_assert.h"

namespace twisted {
ResultType value::get_type() const { return kResultType_Value; }
value::~value() = default;

boost::shared_ptr<any_value> any_value::create(boost::any held) {
  return make_in_arena<any_value>(std::move(held));
}

const std::type_info& any_value::result_type() const { return data.empty() ? typeid(void) : data.type(); }

const std::type_info& defer_list_value::result_type() const { return typeid(*this); }

// Pairs start as (false, empty), so a list with one member still to report, say (true, r) and
// (false, empty), gives false.
bool defer_list_value::success() const {
  for (const entry& e : results) {
    if (!e.first) return false;
  }
  return true;
}

ResultType failure::get_type() const { return kResultType_Failure; }
failure::~failure() = default;

failure_ptr failure::from_current_exception() {
  try {
    // A bare throw raises the handled exception again so that its type can be matched below; with
    // none being handled it ends in std::terminate.
    throw;
  } catch (int code) {
    return errcode_failure::create(code);
  } catch (const HTTPException& e) {
    // Must stay ahead of the std::exception handler: HTTPException derives from it, and would
    // otherwise become a message_failure that loses the status and request id.
    return http_failure::create(e);
  } catch (const std::exception& e) {
    return message_failure::create(e.what());
  }
}

failure_ptr errcode_failure::create(int code) { return make_in_arena<errcode_failure>(code); }
failure::FailureSubType errcode_failure::get_sub_type() const { return kFailureSubType_ErrCode; }
// FirstError inherits this, so it travels as a plain -1 and comes back without its index and
// member failure.
void errcode_failure::rethrow() const { throw error_code; }

failure_ptr message_failure::create(const char* message) {
  // Building a std::string from a null pointer is undefined, hence the swap for "".
  return make_in_arena<message_failure>(message != nullptr ? message : "");
}
failure::FailureSubType message_failure::get_sub_type() const { return kFailureSubType_Message; }
void message_failure::rethrow() const { throw std::runtime_error(message); }

http_failure::http_failure(const Guid& requestId, StatusCode status, UTF8String body)
    : body(std::move(body)), status(status), request_id(requestId) {}

http_failure::http_failure(const Guid& requestId, StatusCode status, const UTF16String& body)
    : http_failure(requestId, status, zorvcore::UTF16to8(body)) {}

http_failure::http_failure(const Guid& requestId, const std::shared_ptr<zorvnet::Response>& response)
    : status(zorvnet::kStatusNotStarted), request_id(requestId) {
  if (!response) return;
  const std::int32_t code = response->GetStatus();
  // The first argument is the failing case: 204 is reported, 404 is not, and both go on to be
  // stored.
  TWISTED_ASSERT(code >= 200 && code <= 299, "!inResponse->IsSuccess()", "twisted::http_failure::http_failure",
                 "");
  status = static_cast<StatusCode>(code);
  if (response->GetPayload()) body = response->GetPayloadAsUTF8String();
}

failure_ptr http_failure::create(const Guid& requestId, const std::shared_ptr<zorvnet::Response>& response) {
  return make_in_arena<http_failure>(requestId, response);
}

failure_ptr http_failure::create(const Guid& requestId, StatusCode status, const UTF16String& body) {
  return make_in_arena<http_failure>(requestId, status, body);
}

failure_ptr http_failure::create(const HTTPException& e) {
  return make_in_arena<http_failure>(e.GetRequestID(), e.GetStatusCode(), e.GetBody());
}

failure::FailureSubType http_failure::get_sub_type() const { return kFailureSubType_HTTP; }
void http_failure::rethrow() const { throw HTTPException(request_id, status, body); }

AlreadyCalledError::~AlreadyCalledError() = default;
CancelledError::~CancelledError() = default;

HTTPException::HTTPException(const Guid& requestId, StatusCode status, UTF8String body)
    : mBody(std::move(body)), mStatus(status), mRequestId(requestId) {}

HTTPException::HTTPException(const Guid& requestId, StatusCode status, const UTF16String& body)
    : HTTPException(requestId, status, zorvcore::UTF16to8(body)) {}

HTTPException::~HTTPException() = default;

// The pointer belongs to mBody, so it must not be used after this exception is gone.
const char* HTTPException::what() const noexcept { return reinterpret_cast<const char*>(mBody.c_str()); }

}  // namespace twisted
