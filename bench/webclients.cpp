// The web-service clients beside their peers, each case reporting both times per call and the ratio
// (ours over the peer's, so 1.0 is parity):
//   BM_GetBalance           CredoraService::GetBalance end to end (cached token, local TLS server) beside a
//                           libcurl GET of the same URL and headers on a reused handle;
//   BM_AddNotifications     NTQService::AddNotifications of 10 through the service chain beside a libcurl POST
//                           of the same body and headers on a reused handle;
//   BM_NotificationPayload  CreatePayloadFromAddNotifications of 1000 beside nlohmann-json writing the same
//                           document.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include <zorvcore/DebugDatabase.h>

#include "SideBySide.h"
#include "zorvappsupport/cloudservice/generativecredits/CredoraService.h"
#include "zorvappsupport/ntq/NTQService.h"

namespace {

using zorvbench::CurlClient;
using zorvbench::RunSideBySide;
using zorvcore::Std8ToUTF8String;

// One environment, TLS server, trust and token host for the whole run.
struct Setup : zorvbench::LocalServiceSetup {
  // The base class is constructed before these members, so host is already set when the entries
  // take it.
  zorvcore::debug::ScDebugEntry credits{"credits.host.production", host};
  zorvcore::debug::ScDebugEntry balance{"generative.host.production", host};
  zorvcore::debug::ScDebugEntry ntq{"ntq.host.production", host};

  Setup() {
    // The benchmark below compares the balance with 100, which is the "available" figure here (150
    // less 50 used); change the two together.
    server.Script("GET", "/v1/credits/balance", zorvtest::Answer{200, R"({"total":{"quota":{"total":150,"available":100,"used":50}}})"});
    server.Script("POST", "/ntq/v1/notifications", zorvtest::Answer{200, "{}"});
  }
};

// The two network benchmarks call this before they create their service, so the host entries and
// scripted answers are in place by then. The payload benchmark needs no server and does not call
// it.
Setup& Shared() { return zorvbench::SharedSetup<Setup>(); }

void BM_GetBalance(benchmark::State& state) {
  Setup& setup = Shared();
  const auto service = zorvappsupport::generativecredits::CredoraService::Create(Std8ToUTF8String("bench-client"),
                                                                                  Std8ToUTF8String("secret"));
  // A null service is caught first, so the call after it is never made through a null pointer.
  if (!service || service->GetBalance().Get() != 100) {  // also caches the token
    state.SkipWithError("no balance");
    return;
  }
  CurlClient curl(setup.server.URL("/v1/credits/balance"),
                  {"X-API-KEY: bench-client", "Content-Type: application/json", "Authorization: Bearer token-1"});
  // The service has to turn the body into a number before it can equal 100, so its side covers
  // reading the answer as well as the transfer.
  RunSideBySide(state, [&] { return service->GetBalance().Get() == 100; }, [&] { return curl.Get(); });
}
// Wall time is needed because a call spends part of its time waiting for the server, which the CPU
// time of this thread would leave out.
BENCHMARK(BM_GetBalance)->UseRealTime();

// The content depends only on the index, so equal counts give equal documents. Index 0 gives user
// "user-0", payload {"n":0} and timestamp 1.
zorvappsupport::ntq::AddNotificationVector Notifications(std::size_t count) {
  zorvappsupport::ntq::AddNotificationVector notifications;
  for (std::size_t i = 0; i < count; ++i) {
    zorvappsupport::ntq::AddNotification notification;
    notification.mUserIDs = {Std8ToUTF8String("user-" + std::to_string(i))};
    notification.mType = Std8ToUTF8String("type");
    notification.mSubType = Std8ToUTF8String("sub");
    // The payload is JSON carried as a string, so its quotes have to be escaped when the whole
    // document is written.
    notification.mPayload = Std8ToUTF8String(R"({"n":)" + std::to_string(i) + "}");
    notification.mMetadata = {{Std8ToUTF8String("k"), Std8ToUTF8String("v")}};
    notification.mTimestamp = static_cast<std::int32_t>(i + 1);
    notifications.mNotifications.push_back(std::move(notification));
  }
  return notifications;
}

void BM_AddNotifications(benchmark::State& state) {
  Setup& setup = Shared();
  const auto service = zorvappsupport::ntq::NTQService::Create(Std8ToUTF8String("bench-client"),
                                                               Std8ToUTF8String("secret"), Std8ToUTF8String("app"));
  const auto notifications = Notifications(10);
  std::mutex mutex;
  std::condition_variable done;
  int status = 0;
  // Turns the asynchronous call into a blocking one. The lock is held from before the send until
  // the wait releases it, so the completion has to run on another thread: the mutex is not
  // recursive.
  const auto post = [&] {
    std::unique_lock lock(mutex);
    // Zero means that no answer has come yet; without the reset, the 200 of the previous call
    // would end the wait at once.
    status = 0;
    const auto result = service->AddNotifications(
        notifications, [&](const zorvcore::Guid&, const std::shared_ptr<zorvnet::Response>& response) {
          std::lock_guard inner(mutex);
          // A missing response becomes -100, which is not zero and so ends the wait, and is not
          // 200 and so counts as a failure.
          status = response ? response->GetStatus() : -100;
          // Notifying under the lock keeps the waiter from returning, and the locals from going
          // away, before the notification is done.
          done.notify_all();
        });
    if (result != 0) return false;
    // The predicate covers spurious wake-ups.
    done.wait(lock, [&] { return status != 0; });
    return status == 200;
  };
  // One untimed request shows that the path works before anything is measured. The null test must
  // stay first, as post uses the service.
  if (!service || !post()) {
    state.SkipWithError("no notification client");
    return;
  }
  // The peer sends text built once by the service's own writer, outside the timed calls, while the
  // service is handed the notifications themselves on each call.
  const auto body = service->CreatePayloadFromAddNotifications(notifications);
  const std::string text(zorvcore::AsStringView(body->AsUTF8View()));
  CurlClient curl(setup.server.URL("/ntq/v1/notifications"),
                  {"Accept: application/json", "Content-Type: application/json", "X-MORVEX-APP-ID: app",
                   "X-API-KEY: bench-client", "Authorization: Bearer token-2"});
  RunSideBySide(state, post, [&] { return curl.Post(text); });
}
BENCHMARK(BM_AddNotifications)->UseRealTime();

// nlohmann::json sorts object keys by default, so the output order is metadata, payload, sub-type,
// timestamp, type, user-id, whatever the order of the assignments.
std::string WriteWithNlohmann(const zorvappsupport::ntq::AddNotificationVector& notifications) {
  const auto text = [](const zorvcore::UTF8String& value) { return std::string(zorvcore::AsStringView(value)); };
  // An explicit array prints as [] when there are no notifications, where a default value would
  // print as null.
  nlohmann::json array = nlohmann::json::array();
  for (const auto& n : notifications.mNotifications) {
    nlohmann::json object;
    nlohmann::json users = nlohmann::json::array();
    for (const auto& user : n.mUserIDs) users.push_back(text(user));
    object["user-id"] = std::move(users);
    object["type"] = text(n.mType);
    object["sub-type"] = text(n.mSubType);
    object["payload"] = text(n.mPayload);
    // This starts as null and becomes an object with its first key, so an empty metadata map would
    // print as null; Notifications() gives each entry one pair.
    nlohmann::json metadata;
    for (const auto& [key, value] : n.mMetadata) metadata[text(key)] = text(value);
    object["metadata"] = std::move(metadata);
    object["timestamp"] = static_cast<std::int64_t>(n.mTimestamp);
    array.push_back(std::move(object));
  }
  nlohmann::json root;
  // Indexing creates the missing levels, giving {"notifications":{"notification":[...]}}.
  root["notifications"]["notification"] = std::move(array);
  return root.dump();
}

void BM_NotificationPayload(benchmark::State& state) {
  const auto notifications = Notifications(1000);
  const auto ours = zorvappsupport::ntq::NTQService::CreatePayloadFromAddNotifications(notifications);
  // The comparison is byte for byte, so key order, spacing and escaping must all match before the
  // times are compared.
  if (std::string(zorvcore::AsStringView(ours->AsUTF8View())) != WriteWithNlohmann(notifications)) {
    state.SkipWithError("the two documents differ");
    return;
  }
  RunSideBySide(
      state,
      [&] { return !zorvappsupport::ntq::NTQService::CreatePayloadFromAddNotifications(notifications)->IsEmpty(); },
      [&] { return !WriteWithNlohmann(notifications).empty(); });
}
BENCHMARK(BM_NotificationPayload)->UseRealTime();

}  // namespace
