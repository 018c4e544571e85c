#pragma once
// Service resources: the client-side holder of one resource of a web service. A resource keeps the last
// response a client handed it and the service that produced it, and is loaded when that response succeeded
// (status 200 to 299). JSONServiceResource<T> also reads a JSON body into a record T, HALServiceResource<T>
// a body of media type "application/hal+json" whose record holds the "_links" (a member `mLinks` of type
// HALLinks). T is read with zorvcore::serialization::JSONConvert<T>::FromJSON.
//
// Loading (SetServerResponse of the templates) stores the response first, whatever follows; the record
// changes only when the whole load succeeds. Each step's result passes ResultSucceededWithFaultInjection.
//
// Threads: any thread may call any operation; each resource has its own reader/writer lock, held only while
// its fields are read or written. The body is parsed outside the lock.
//
// Resources are class-reference objects: CreateClassRef, AllocateClassInstance and CreateInstanceRef make one
// (in a block of the core's recycling allocator), and QueryMap answers "zorvappsupport::cloudservice::
// ServiceResource" and "zorvappsupport::cloudservice::IServiceResource". Create is the shared-pointer form of
// the templates' and of the base's.

#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeinfo>

#include <zorvcore/ClassRef.h>
#include <zorvcore/Errors.h>
#include <zorvcore/InterfaceRef.h>
#include <zorvcore/Json.h>
#include <zorvcore/JsonSerializer.h>
#include <zorvcore/Log.h>
#include <zorvcore/TypeName.h>
#include <zorvnet/HTTPConstants.h>
#include <zorvnet/Response.h>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/cloudservice/HALLinks.h"
#include "zorvappsupport/cloudservice/ServiceFrameworkResults.h"
#include "zorvappsupport/cloudservice/ServiceInfo.h"

namespace zorvappsupport::cloudservice {

using ServiceRef = zorvcore::InterfaceRef<IService>;

class IServiceResource : public zorvcore::classref::UnknownBase {
 public:
  ~IServiceResource() override = default;
  virtual bool IsLoaded() const = 0;
  virtual Result SetServerResponse(const std::shared_ptr<zorvnet::Response>& response, const ServiceRef& service) = 0;
};

class ZORVAPPSUPPORT_API ServiceResource : public IServiceResource,
                                           public std::enable_shared_from_this<ServiceResource> {
 public:
  static zorvcore::InterfaceRef<ServiceResource> CreateClassRef();
  static std::shared_ptr<ServiceResource> AllocateClassInstance();
  // Stores a new resource in `out`.
  static void CreateInstanceRef(zorvcore::InterfaceRef<zorvcore::classref::UnknownBase>& out);
  static std::shared_ptr<ServiceResource> Create() { return AllocateClassInstance(); }
  ~ServiceResource() override;

  // A response is stored and its status lies in 200 to 299.
  bool IsLoaded() const override;
  // Replaces the response (also by an empty one) and, when `service` is set, the service. Returns 0.
  Result SetServerResponse(const std::shared_ptr<zorvnet::Response>& response, const ServiceRef& service) override;
  // A reference to this resource.
  virtual operator zorvcore::InterfaceRef<zorvcore::classref::UnknownBase>();

  std::shared_ptr<zorvnet::Response> GetResponse() const;
  ServiceRef GetService() const;

  // A zorv_exception describing the response: code kResultNoResponse without one; else its status as message
  // and kResultUnsuccessfulStatus.
  static std::exception_ptr ExceptionFromResponse(const std::shared_ptr<zorvnet::Response>& response);

 protected:
  ServiceResource() = default;

  void* QueryMap(std::string_view typeKey) override;
  virtual bool CanLoadContentType(std::string_view contentType) const;
  // Judges a response for loading: kResultNoResponse, kResultUnsuccessfulStatus, kResultContentTypeRefused
  // (by CanLoadContentType) or 0.
  Result JudgeResponse(const std::shared_ptr<zorvnet::Response>& response) const;
  // What a load returns when a step did not pass: the step's failure, or kResultFailure for a success that
  // fault injection failed (so that an aborted load never reports success).
  static Result StepFailure(Result result) {
    return zorvcore::ResultFailed(result) ? result : zorvcore::kResultFailure;
  }

  mutable std::shared_mutex mMutex;

 private:
  template <class>
  friend struct zorvcore::classref::ClassInstanceAllocator;

  std::shared_ptr<zorvnet::Response> mResponse;
  ServiceRef mService;
};

template <typename T>
class JSONServiceResource : public ServiceResource {
 public:
  static std::shared_ptr<JSONServiceResource> Create() {
    return std::shared_ptr<JSONServiceResource>(new JSONServiceResource());
  }

  // Stores the response and, when it is a readable success, replaces the record with what its body holds.
  Result SetServerResponse(const std::shared_ptr<zorvnet::Response>& response, const ServiceRef& service) override {
    Result result = ServiceResource::SetServerResponse(response, service);
    if (!zorvcore::ResultSucceededWithFaultInjection(result)) return StepFailure(result);
    result = JudgeResponse(response);
    if (!zorvcore::ResultSucceededWithFaultInjection(result)) return StepFailure(result);
    T fresh{};
    result = GetDTOFromPayload(response->GetPayload(), fresh);
    if (!zorvcore::ResultSucceededWithFaultInjection(result)) return StepFailure(result);
    std::unique_lock lock(mMutex);
    mRecord = std::move(fresh);
    return result;
  }

  // The links of the record; a plain JSON record has none.
  virtual LinkRelation GetLinkRelation(const zorvcore::ImmutableString& /*relation*/) const { return {}; }

  // Stores the response and takes the given record as it is; the body is not read.
  virtual Result SetServerResponseWithDTO(const std::shared_ptr<zorvnet::Response>& response, const T& record,
                                          const ServiceRef& service) {
    const Result result = ServiceResource::SetServerResponse(response, service);
    if (zorvcore::ResultSucceededWithFaultInjection(result)) {
      std::unique_lock lock(mMutex);
      mRecord = record;
    }
    return result;
  }

  T GetDTO() const {
    std::shared_lock lock(mMutex);
    return mRecord;
  }

 protected:
  JSONServiceResource() = default;

  bool CanLoadContentType(std::string_view contentType) const override {
    return contentType.find(zorvnet::kHEADER_CONTENT_TYPE_APPLICATION_JSON.AsStringView()) !=
           std::string_view::npos;
  }

  // Reads the body into `out`: kResultEmptyBody without bytes, kResultBodyNotReadable for text that is no JSON
  // or has the wrong shape, kResultBodyReadFailed for any other error (both logged), else 0.
  Result GetDTOFromPayload(const zorvnet::Body& payload, T& out) const {
    if (!payload || payload->GetData() == nullptr || payload->GetSize() == 0) return kResultEmptyBody;
    try {
      const std::shared_ptr<std::any> root = zorvcore::serialization::JSONParse(payload->AsUTF8View());
      if (!root || !zorvcore::serialization::IsJSONObject(*root)) throw std::bad_any_cast();
      out = zorvcore::serialization::JSONConvert<T>::FromJSON(*root);
      return zorvcore::kResultSuccess;
    } catch (const std::bad_cast&) {
      zorvcore::logging::LogException(ReaderName());
      return kResultBodyNotReadable;
    } catch (const std::exception&) {
      zorvcore::logging::LogException(ReaderName());
      return kResultBodyReadFailed;
    }
  }

 private:
  static std::string ReaderName() {
    return zorvcore::UTF8ToStd8String(zorvcore::debug::GetTypeName<JSONServiceResource>()) + "::GetDTOFromPayload";
  }

  T mRecord{};
};

template <typename T>
class HALServiceResource : public JSONServiceResource<T> {
 public:
  static std::shared_ptr<HALServiceResource> Create() {
    return std::shared_ptr<HALServiceResource>(new HALServiceResource());
  }

  LinkRelation GetLinkRelation(const zorvcore::ImmutableString& relation) const override {
    const T record = this->GetDTO();
    return GetLinkRelationFromHALLinks(record.mLinks, relation, kLeaveTemplatedLinks);
  }

 protected:
  HALServiceResource() = default;

  bool CanLoadContentType(std::string_view contentType) const override {
    return contentType.find(zorvnet::kHEADER_CONTENT_TYPE_APPLICATION_HAL_JSON.AsStringView()) !=
           std::string_view::npos;
  }
};

}  // namespace zorvappsupport::cloudservice
