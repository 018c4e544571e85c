#pragma once
// What the web-client tests share: a TLS server trusted for the run, the token host, the host settings that
// point the clients at the server, and a watchdog wait for futures.

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Errors.h>
#include <zorvcore/Future.h>
#include <zorvcore/Guid.h>
#include <zorvcore/Strings.h>

#include "LocalServer.h"
#include "TokenHost.h"
#include "WaitUntil.h"

namespace webtest {

inline zorvcore::UTF8String U8(const std::string& text) { return zorvcore::Std8ToUTF8String(text); }
inline std::string S(zorvcore::UTF8StringView text) { return std::string(zorvcore::AsStringView(text)); }

inline std::string UniqueClientID() {
  return "client-" + zorvcore::UTF8ToStd8String(zorvcore::Guid::CreateUnique().AsUTF8String());
}

// A future's failure as message and code; fails the test when it settles with a value or not in time.
struct Failure {
  std::string message;
  zorvcore::Result code = 0;
  std::map<std::string, std::string> data;
};

template <typename T>
bool Settles(const zorvcore::async::Future<T>& future) {
  return future.WaitFor(zorvtest::kWaitLimit);
}

template <typename T>
std::optional<Failure> FailureOf(const zorvcore::async::Future<T>& future) {
  if (!Settles(future) || !future.HasException()) return std::nullopt;
  try {
    std::rethrow_exception(future.GetException());
  } catch (const zorvcore::zorv_exception& e) {
    return Failure{e.what(), e.GetResult(), e.GetAdditionalData()};
  } catch (const std::exception& e) {
    return Failure{e.what(), zorvcore::kResultFailure, {}};
  }
}

// The TLS server, the trusted certificate, a token host and the settings naming the server for every client.
class WebClientTest : public ::testing::Test {
 protected:
  WebClientTest()
      : server({.tls = true}),
        host(server.URL().substr(std::string("https://").size())),
        creditsHost("credits.host.production", host),
        balanceHost("generative.host.production", host),
        ntqHost("ntq.host.production", host),
        workflowsHost("workflows.host.production", host) {}

  zorvtest::ScTrustLocalCertificate trust;
  zorvtest::LocalServer server;
  std::string host;
  zorvcore::debug::ScDebugEntry creditsHost;
  zorvcore::debug::ScDebugEntry balanceHost;
  zorvcore::debug::ScDebugEntry ntqHost;
  zorvcore::debug::ScDebugEntry workflowsHost;
  zorvtest::TokenHost tokens;
  std::string clientID = UniqueClientID();
};

}  // namespace webtest
