#pragma once
// The results of the deferred kit: what a deferred is fired with and what each callback returns. A result is a
// successful value, a failure, or another deferred (defer.h). Results live on the heap, shared through
// boost::shared_ptr made for the concrete class; every callback takes and returns one.
//
// Contract: results are not changed after they are handed on (except the pair list of a deferred list, which
// its members fill under the list's mutex), so they may be read from any thread. Factories never fail.
//
// The exception-to-failure rule (failure::from_current_exception) is the one place where a thrown exception
// becomes a failure: an int becomes an errcode_failure, an HTTPException an http_failure, any other
// std::exception a message_failure with its what() text; anything else propagates. rethrow throws exactly those
// three kinds, so a failure rethrown and caught again under the rule comes back with the same kind and content.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include <boost/any.hpp>
#include <boost/shared_ptr.hpp>

#include <zorvcore/Guid.h>
#include <zorvcore/Strings.h>
#include <zorvnet/Response.h>
#include <zorvnet/StatusCode.h>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/twisted/audit.h"

namespace twisted {

using zorvcore::UTF16String;
using zorvcore::UTF8String;
using zorvcore::utility::Guid;
using zorvnet::StatusCode;

enum ResultType : std::int32_t {
  kResultType_Value = 0,
  kResultType_Failure = 1,
  kResultType_Defer = 2,
};

class result;
class failure;
using result_ptr = boost::shared_ptr<result>;
using failure_ptr = boost::shared_ptr<failure>;

class ZORVAPPSUPPORT_API result {
 public:
  virtual ResultType get_type() const = 0;
  bool is_result() const { return get_type() == kResultType_Value; }
  bool is_failure() const { return get_type() == kResultType_Failure; }
  bool is_defer() const { return get_type() == kResultType_Defer; }

  // Made with the result, on the creating thread.
  twisted::audit audit;

 protected:
  result() = default;
  result(const result&) = default;
  result(result&&) = default;
  result& operator=(const result&) = default;
  result& operator=(result&&) = default;
  ~result() = default;
};

// A successful value; only its subclasses are made.
class ZORVAPPSUPPORT_API value : public result {
 public:
  ResultType get_type() const override;
  virtual const std::type_info& result_type() const = 0;

 protected:
  value() = default;
  value(const value&) = default;
  value(value&&) = default;
  value& operator=(const value&) = default;
  value& operator=(value&&) = default;
  virtual ~value();
};

// The plain success value: one boost::any, empty when there is nothing to pass on.
class ZORVAPPSUPPORT_API any_value : public value {
 public:
  any_value() = default;
  explicit any_value(boost::any held) : data(std::move(held)) {}
  static boost::shared_ptr<any_value> create(boost::any held = {});

  // The type held, or that of void when empty.
  const std::type_info& result_type() const override;

  boost::any data;
};

// The outcome of each member of a deferred list, in member order: (succeeded, the member's result).
class ZORVAPPSUPPORT_API defer_list_value : public value {
 public:
  using entry = std::pair<bool, result_ptr>;

  // `count` pairs of (false, empty).
  explicit defer_list_value(std::size_t count) : results(count, entry(false, result_ptr())) {}

  const std::type_info& result_type() const override;
  // At least one pair.
  bool has_value() const { return !results.empty(); }
  // Every pair succeeded (so true for none).
  bool success() const;

  std::vector<entry> results;
};

class ZORVAPPSUPPORT_API failure : public result {
 public:
  enum FailureSubType : std::int32_t {
    kFailureSubType_ErrCode = 0,
    kFailureSubType_Message = 1,
    kFailureSubType_HTTP = 2,
  };

  ResultType get_type() const override;
  virtual ~failure();
  failure(const failure&) = default;
  failure(failure&&) = default;
  failure& operator=(const failure&) = default;
  failure& operator=(failure&&) = default;
  virtual FailureSubType get_sub_type() const = 0;
  // Throws the exception this failure stands for (see the rule above).
  virtual void rethrow() const = 0;

  // Inside a catch block only: the failure for the exception being handled; rethrows one outside the rule.
  static failure_ptr from_current_exception();

 protected:
  failure() = default;
};

class ZORVAPPSUPPORT_API errcode_failure : public failure {
 public:
  explicit errcode_failure(int code = 1) : error_code(code) {}
  static failure_ptr create(int code);

  FailureSubType get_sub_type() const override;
  // Throws the code as a plain int.
  void rethrow() const override;
  int get_error_code() const { return error_code; }

 private:
  int error_code;
};

// The first failure of a deferred list that fails at its first failing member: code -1, the member's failure
// and its index.
class ZORVAPPSUPPORT_API FirstError : public errcode_failure {
 public:
  FirstError(result_ptr failedResult, std::uint32_t failedIndex)
      : errcode_failure(-1), failed_result(std::move(failedResult)), index(failedIndex) {}

  result_ptr failed_result;
  std::uint32_t index;
};

class ZORVAPPSUPPORT_API message_failure : public failure {
 public:
  explicit message_failure(std::string text) : message(std::move(text)) {}
  // A null message is taken as empty.
  static failure_ptr create(const char* message);

  FailureSubType get_sub_type() const override;
  // Throws std::runtime_error with the message.
  void rethrow() const override;
  const std::string& get_message() const { return message; }

 private:
  std::string message;
};

class HTTPException;

class ZORVAPPSUPPORT_API http_failure : public failure {
 public:
  http_failure(const Guid& requestId, StatusCode status, UTF8String body);
  // The body converted from UTF-16.
  http_failure(const Guid& requestId, StatusCode status, const UTF16String& body);
  // Status -2 and an empty body for an empty response; else the response's status and its payload as UTF-8
  // text (empty without payload). A 2xx response is reported as an assertion and still gives a failure.
  http_failure(const Guid& requestId, const std::shared_ptr<zorvnet::Response>& response);

  static failure_ptr create(const Guid& requestId, const std::shared_ptr<zorvnet::Response>& response);
  static failure_ptr create(const Guid& requestId, StatusCode status, const UTF16String& body);
  static failure_ptr create(const HTTPException& e);

  FailureSubType get_sub_type() const override;
  // Throws HTTPException with the same request id, status and body.
  void rethrow() const override;

  const UTF8String& get_body() const { return body; }
  StatusCode get_status_code() const { return status; }
  const Guid& get_request_id() const { return request_id; }

 private:
  UTF8String body;
  StatusCode status;
  Guid request_id;
};

// Thrown to the second firer of a deferred.
class ZORVAPPSUPPORT_API AlreadyCalledError : public std::exception {
 public:
  ~AlreadyCalledError() override;
};

// Exported for the host; the kit fails a cancelled deferred with the message_failure "cancel" instead.
class ZORVAPPSUPPORT_API CancelledError : public std::exception {
 public:
  ~CancelledError() override;
};

// An HTTP failure as an exception; what() is the body.
class ZORVAPPSUPPORT_API HTTPException : public std::exception {
 public:
  HTTPException(const Guid& requestId, StatusCode status, UTF8String body);
  HTTPException(const Guid& requestId, StatusCode status, const UTF16String& body);
  ~HTTPException() override;

  const char* what() const noexcept override;
  const Guid& GetRequestID() const { return mRequestId; }
  StatusCode GetStatusCode() const { return mStatus; }
  const UTF8String& GetBody() const { return mBody; }

 private:
  UTF8String mBody;
  StatusCode mStatus;
  Guid mRequestId;
};

}  // namespace twisted
