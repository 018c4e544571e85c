#pragma once
// ConnectivityErrorProcessor: the first stage of every service chain. It is zorvnet's recoverable-error stage
// with one rule changed: under kTerminateRequest a request that failed for lack of network connectivity is
// never tried again and goes to the caller at once; under kRetryRequest the recoverable-error stage's own rule
// decides, as it does for every other failure. PATCH passes untouched.

#include <memory>
#include <vector>

#include <zorvnet/RecoverableErrorProcessor.h>

#include "zorvappsupport/cloudservice/ServiceInfo.h"

namespace zorvappsupport::cloudservice {

class ConnectivityErrorProcessor : public zorvnet::http::RecoverableErrorProcessor {
 public:
  static std::shared_ptr<ConnectivityErrorProcessor> Create(
      const std::shared_ptr<zorvnet::http::RequestProcessor>& next, OnConnectivityError rule,
      const std::vector<zorvnet::StatusCode>& recoverableCodes);

  OnConnectivityError GetRule() const { return mRule; }

 protected:
  ConnectivityErrorProcessor(const std::shared_ptr<zorvnet::http::RequestProcessor>& next, OnConnectivityError rule,
                             const std::vector<zorvnet::StatusCode>& recoverableCodes);

  bool IsRecoverableError(const zorvcore::ImmutableString& url,
                          const std::shared_ptr<zorvnet::Response>& response) override;

 private:
  const OnConnectivityError mRule;
};

}  // namespace zorvappsupport::cloudservice
