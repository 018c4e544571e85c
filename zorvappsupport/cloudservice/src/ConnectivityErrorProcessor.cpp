/*
 * Decides which failed responses count as recoverable, adding a rule for lost connectivity to the
 * status code check of RecoverableErrorProcessor. The rule is fixed at creation, and the list of
 * recoverable codes is handed to the base class.
 */
#include "zorvappsupport/cloudservice/ConnectivityErrorProcessor.h"

namespace zorvappsupport::cloudservice {

std::shared_ptr<ConnectivityErrorProcessor> ConnectivityErrorProcessor::Create(
    const std::shared_ptr<zorvnet::http::RequestProcessor>& next, OnConnectivityError rule,
    const std::vector<zorvnet::StatusCode>& recoverableCodes) {
  return std::shared_ptr<ConnectivityErrorProcessor>(new ConnectivityErrorProcessor(next, rule, recoverableCodes));
}

ConnectivityErrorProcessor::ConnectivityErrorProcessor(const std::shared_ptr<zorvnet::http::RequestProcessor>& next,
                                                       OnConnectivityError rule,
                                                       const std::vector<zorvnet::StatusCode>& recoverableCodes)
    : RecoverableErrorProcessor({}, next, recoverableCodes), mRule(rule) {}

bool ConnectivityErrorProcessor::IsRecoverableError(const zorvcore::ImmutableString& url,
                                                    const std::shared_ptr<zorvnet::Response>& response) {
  // Tested before the base class, so under kTerminateRequest a connectivity error is final even if
  // its status code is among the recoverable ones.
  if (mRule == kTerminateRequest && zorvnet::Response::IsNetworkConnectivityError(response)) return false;
  return RecoverableErrorProcessor::IsRecoverableError(url, response);
}

}  // namespace zorvappsupport::cloudservice
