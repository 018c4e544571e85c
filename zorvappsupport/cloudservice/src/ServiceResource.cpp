#include "zorvappsupport/cloudservice/ServiceResource.h"

#include <mutex>

namespace zorvappsupport::cloudservice {

std::shared_ptr<ServiceResource> ServiceResource::Create() {
  return std::shared_ptr<ServiceResource>(new ServiceResource());
}

ServiceResource::~ServiceResource() = default;

bool ServiceResource::IsLoaded() const {
  std::shared_lock lock(mMutex);
  return mResponse && zorvnet::IsSuccessStatus(mResponse->GetStatus());
}

Result ServiceResource::SetServerResponse(const std::shared_ptr<zorvnet::Response>& response,
                                          const std::shared_ptr<IService>& service) {
  std::unique_lock lock(mMutex);
  mResponse = response;
  if (service) mService = service;
  return zorvcore::kResultSuccess;
}

std::shared_ptr<zorvnet::Response> ServiceResource::GetResponse() const {
  std::shared_lock lock(mMutex);
  return mResponse;
}

std::shared_ptr<IService> ServiceResource::GetService() const {
  std::shared_lock lock(mMutex);
  return mService;
}

std::exception_ptr ServiceResource::ExceptionFromResponse(const std::shared_ptr<zorvnet::Response>& response) {
  if (!response) return std::make_exception_ptr(zorvcore::zorv_exception(std::string(), kResultNoResponse));
  return std::make_exception_ptr(
      zorvcore::zorv_exception(std::to_string(response->GetStatus()), kResultUnsuccessfulStatus));
}

bool ServiceResource::CanLoadContentType(std::string_view /*contentType*/) const { return true; }

Result ServiceResource::JudgeResponse(const std::shared_ptr<zorvnet::Response>& response) const {
  if (!response) return kResultNoResponse;
  if (!zorvnet::IsSuccessStatus(response->GetStatus())) return kResultUnsuccessfulStatus;
  return CanLoadContentType(response->GetHeader(zorvnet::kHEADER_CONTENT_TYPE)) ? zorvcore::kResultSuccess
                                                                                 : kResultContentTypeRefused;
}

}  // namespace zorvappsupport::cloudservice
