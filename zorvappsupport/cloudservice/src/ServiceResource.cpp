/*
 * Holds a server response together with the service it belongs to, and judges whether a response
 * is usable. SetServerResponse writes both under the exclusive lock, while IsLoaded, GetResponse
 * and GetService read under the shared one. JudgeResponse and ExceptionFromResponse look only at
 * the response passed in, so they take no lock.
 */
#include "zorvappsupport/cloudservice/ServiceResource.h"

#include <mutex>

namespace zorvappsupport::cloudservice {

zorvcore::InterfaceRef<ServiceResource> ServiceResource::CreateClassRef() { return AllocateClassInstance(); }

std::shared_ptr<ServiceResource> ServiceResource::AllocateClassInstance() {
  return zorvcore::classref::AllocateClassInstance<ServiceResource>();
}

void ServiceResource::CreateInstanceRef(zorvcore::InterfaceRef<zorvcore::classref::UnknownBase>& out) {
  out = CreateClassRef();
}

// shared_from_this needs an object that a shared_ptr already owns.
ServiceResource::operator zorvcore::InterfaceRef<zorvcore::classref::UnknownBase>() { return shared_from_this(); }

void* ServiceResource::QueryMap(std::string_view typeKey) {
  if (typeKey == "zorvappsupport::cloudservice::ServiceResource") return this;
  // The result is a void pointer, so it must already point at the type the key names; the cast
  // makes any address adjustment for the base.
  if (typeKey == "zorvappsupport::cloudservice::IServiceResource") return static_cast<IServiceResource*>(this);
  return IServiceResource::QueryMap(typeKey);
}

ServiceResource::~ServiceResource() = default;

bool ServiceResource::IsLoaded() const {
  std::shared_lock lock(mMutex);
  return mResponse && zorvnet::IsSuccessStatus(mResponse->GetStatus());
}

Result ServiceResource::SetServerResponse(const std::shared_ptr<zorvnet::Response>& response,
                                          const ServiceRef& service) {
  std::unique_lock lock(mMutex);
  mResponse = response;
  // An empty service keeps the earlier one, whereas the response is replaced even by null.
  if (service) mService = service;
  return zorvcore::kResultSuccess;
}

std::shared_ptr<zorvnet::Response> ServiceResource::GetResponse() const {
  std::shared_lock lock(mMutex);
  return mResponse;
}

ServiceRef ServiceResource::GetService() const {
  std::shared_lock lock(mMutex);
  return mService;
}

// Builds the exception without throwing it; a status of 404 gives the message "404". The status is
// not tested here, so call it only for a response known to have failed.
std::exception_ptr ServiceResource::ExceptionFromResponse(const std::shared_ptr<zorvnet::Response>& response) {
  if (!response) return std::make_exception_ptr(zorvcore::zorv_exception(std::string(), kResultNoResponse));
  return std::make_exception_ptr(
      zorvcore::zorv_exception(std::to_string(response->GetStatus()), kResultUnsuccessfulStatus));
}

bool ServiceResource::CanLoadContentType(std::string_view /*contentType*/) const { return true; }

Result ServiceResource::JudgeResponse(const std::shared_ptr<zorvnet::Response>& response) const {
  if (!response) return kResultNoResponse;
  // Status comes before content type, so a failed response with a refused type reports the status.
  if (!zorvnet::IsSuccessStatus(response->GetStatus())) return kResultUnsuccessfulStatus;
  return CanLoadContentType(response->GetHeader(zorvnet::kHEADER_CONTENT_TYPE)) ? zorvcore::kResultSuccess
                                                                                 : kResultContentTypeRefused;
}

}  // namespace zorvappsupport::cloudservice
