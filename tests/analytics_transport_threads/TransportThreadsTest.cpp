// The transport and its concentrator under threads: start-up and the end of logging while other threads
// log, identity changes seen by threads that keep logging to two transports, the SDK instance arriving during
// busy broadcasts, and flushes racing adds.
#include <gtest/gtest.h>
#include <zorvcore/Assert.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../analytics_transport/RecordingSDKBinding.h"
#include "zorvappsupport/analytics/EventConcentrator.h"
#include "zorvappsupport/analytics/SDMTransport.h"
#include "zorvappsupport/analytics/selftest/TransportTestSupport.h"

namespace zorvappsupport::analytics {
namespace {

using testsupport::Event;
using testsupport::Record;
using testsupport::SignalRecorder;
using testsupport::ValueOf;

// Runs an SDMTransport, or in the last test a bare EventConcentrator, under kThreads threads while
// something else changes or drains it. WhileLogging gives the tests their shape: it starts the
// threads, performs the disturbing action on the test's own thread and joins, so totals are
// compared only after the loggers have ended. Recorders and captures are connected before the
// threads start, because the totals must match exactly. A fixed-length run makes 8 * 400 = 3200
// events. The concentrator test passes an empty action and brings two flusher threads of its own.
constexpr int kThreads = 8;
constexpr int kEventsPerThread = 400;

// Thread 3 at index 17 gives the value "3-17". No two calls in a run share a value, so a lost or
// repeated event can be told apart by its value alone.
SDMEvent Numbered(int thread, int index) {
  SDMEvent event = Event("APP", "Lifecycle", "init", "launch");
  event.AddValue(zorvcore::Std8ToUTF8String(std::to_string(thread) + "-" + std::to_string(index)));
  return event;
}

// Runs `log(thread)` on kThreads threads, calls `during` on this thread once every thread has started.
template <typename Log, typename During>
void WhileLogging(Log log, During during) {
  // Counts threads that have begun, not events logged. An action that needs events already under
  // way has to wait for them itself, as the tests below do by polling a count.
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    // The thread number is captured by value because the loop goes on changing it. The rest is
    // captured by reference, which holds because the threads are joined before this function
    // returns.
    threads.emplace_back([&, thread] {
      started.fetch_add(1);
      log(thread);
    });
  }
  while (started.load() < kThreads) std::this_thread::yield();
  during();
  // The join comes after the action, so an action may wait for the loggers' progress, and loggers
  // may run until the action sets a flag. An action that waits for the loggers to finish
  // completely would work too, but one waiting for more events than they log would hang.
  for (auto& thread : threads) thread.join();
}

TEST(TransportThreads, EveryEventLoggedWhileStartUpEndsIsDeliveredOnceWithAUniqueNumber) {
  zorvcore::config::ScClientIdentity identity{testsupport::TestClientIdentity()};
  std::unique_ptr<SDMTransport> transport(CreateSDMTransport(kIfStablePrerelease, nullptr));
  // Connected before any thread logs and before start-up ends, so the recorder also sees events
  // that were logged early and delivered only when start-up finished.
  SignalRecorder uploading(transport->GetUploadingSignal());
  WhileLogging(
      [&](int thread) {
        for (int index = 0; index < kEventsPerThread; ++index) transport->LogEvent(Numbered(thread, index));
      },
      [&] { transport->FinishInitAndStartSendingEvents({}, "session"); });

  // A multiset keeps repeats, so an event delivered twice raises the total above 3200. The
  // sequence numbers go into a plain set, where repeats collapse; equal sizes at the end therefore
  // prove that no number was used twice.
  std::multiset<std::string> values;
  std::set<std::string> sequences;
  for (const auto& delivery : uploading.Deliveries()) {
    values.insert(*ValueOf(delivery.event, "event.value"));
    sequences.insert(*ValueOf(delivery.event, "zorv.session_sequence"));
  }
  ASSERT_EQ(values.size(), static_cast<std::size_t>(kThreads * kEventsPerThread));
  for (int thread = 0; thread < kThreads; ++thread) {
    for (int index = 0; index < kEventsPerThread; ++index) {
      ASSERT_EQ(values.count(std::to_string(thread) + "-" + std::to_string(index)), 1u);
    }
  }
  EXPECT_EQ(sequences.size(), values.size());
}

TEST(TransportThreads, NoUploadStartsAfterNoLoggingReturns) {
  zorvtest::ScRecordingSDKBinding binding;
  SDMTransport transport(kIfStablePrerelease, nullptr, std::make_shared<AdvancedAPIConfigurationKeys>(), nullptr);
  // Completing the binding before start-up ends lets events reach the SDK from the beginning, so
  // the SDK's count is a second witness that uploads stop.
  binding.Complete();
  transport.FinishInitAndStartSendingEvents({}, "session");
  std::atomic<bool> stopped{false};
  std::atomic<int> lateUploads{0};
  std::atomic<int> uploads{0};
  zorvcore::messaging::ScopedConnection upload = transport.GetUploadingSignal().Connect(
      [&](const SDMEvent&, const SDMEventStatus&) {
        // The flag is raised only after FinishInitNoLoggingAllowed has returned, so a handler that
        // sees it belongs to an upload that began too late. The yield below stretches each
        // broadcast, making an overlap with the stop more likely.
        if (stopped.load()) lateUploads.fetch_add(1);
        uploads.fetch_add(1);
        std::this_thread::yield();
      });
  SignalRecorder debugging(transport.GetDebuggingSignal());
  std::atomic<std::size_t> logged{0};
  std::size_t sdkAtStop = 0;
  WhileLogging(
      [&](int thread) {
        // Logs until the end of logging and a little past it, so that broadcasts run across it.
        for (int index = 0, after = 0; after < 50; ++index) {
          if (stopped.load()) ++after;
          transport.LogEvent(Numbered(thread, index));
          logged.fetch_add(1);
        }
      },
      [&] {
        while (uploads.load() < 50) std::this_thread::yield();
        transport.FinishInitNoLoggingAllowed();
        stopped.store(true);
        sdkAtStop = binding.Record().Count();
      });
  EXPECT_EQ(lateUploads.load(), 0);
  EXPECT_EQ(binding.Record().Count(), sdkAtStop);
  // The debugging signal still fires for events logged after the end of logging; only the
  // uploading signal and the SDK fall silent.
  EXPECT_EQ(debugging.Count(), logged.load());
}

// Each thread keeps its own copy of a transport's identity: an event logged after a change returned carries
// that change or a later one, and never the identity of the other transport the same thread logs to.
TEST(TransportThreads, ThreadsLoggingToTwoTransportsSeeEachIdentityChangeOfTheRightOne) {
  zorvcore::config::ScClientIdentity identity{testsupport::TestClientIdentity()};
  std::unique_ptr<SDMTransport> changing(CreateSDMTransport(kIfStablePrerelease, nullptr));
  std::unique_ptr<SDMTransport> steady(CreateSDMTransport(kIfStablePrerelease, nullptr));
  changing->FinishInitAndStartSendingEvents(Record("user0@example", "level0"), "session");
  steady->FinishInitAndStartSendingEvents(Record("steady@example", "steady"), "session");
  SignalRecorder changed(changing->GetUploadingSignal());
  SignalRecorder kept(steady->GetUploadingSignal());
  constexpr int kChanges = 40;
  std::atomic<int> done{0};  // the changes that returned
  WhileLogging(
      [&](int thread) {
        for (int index = 0; index < kEventsPerThread; ++index) {
          SDMEvent event = Numbered(thread, index);
          // The number is read before the event is logged, so it is a lower bound. If it reads 5,
          // the event may carry user7 because changes went on, but user4 would mean a stale
          // identity.
          event.AddSDMData("test", "at_least", zorvcore::Std8ToUTF8String(std::to_string(done.load())));
          changing->LogEvent(event);
          steady->LogEvent(event);
        }
      },
      [&] {
        for (int change = 1; change <= kChanges; ++change) {
          const std::string number = std::to_string(change);
          changing->UpdateLicensingInfo(Record("user" + number + "@example", "level" + number));
          // Stored only after the update has returned. Storing it earlier would let a logger
          // demand an identity that is not yet in place.
          done.store(change);
          std::this_thread::yield();
        }
      });

  ASSERT_EQ(changed.Count(), static_cast<std::size_t>(kThreads * kEventsPerThread));
  ASSERT_EQ(kept.Count(), changed.Count());
  for (const auto& delivery : changed.Deliveries()) {
    const std::string user = *ValueOf(delivery.event, "event.user_guid");
    // For "user12@example" the '@' is at 6, so substr(4, 2) gives "12". The next check rebuilds
    // the whole name and ends the test on a foreign one such as "steady@example", before std::stoi
    // could throw on "dy".
    const std::string number = user.substr(4, user.find('@') - 4);
    ASSERT_EQ(user, "user" + number + "@example");
    EXPECT_GE(std::stoi(number), std::stoi(*ValueOf(delivery.event, "test.at_least"))) << user;
    // The user and the level come from the same record, so differing numbers would mean an event
    // mixed two identities.
    EXPECT_EQ(ValueOf(delivery.event, "user.service_level"), "level" + number);
  }
  for (const auto& delivery : kept.Deliveries()) {
    ASSERT_EQ(ValueOf(delivery.event, "event.user_guid"), "steady@example");
    ASSERT_EQ(ValueOf(delivery.event, "user.service_level"), "steady");
  }
}

TEST(TransportThreads, TheSDKInstanceArrivingDuringBroadcastsLosesOrSendsEachEventOnce) {
  zorvtest::ScRecordingSDKBinding binding;
  SDMTransport transport(kIfStablePrerelease, nullptr, std::make_shared<AdvancedAPIConfigurationKeys>(), nullptr);
  transport.FinishInitAndStartSendingEvents({}, "session");
  SignalRecorder uploading(transport.GetUploadingSignal());
  // An event broadcast while there is no SDK instance yet raises one assert. Captured here, those
  // reports are the lost events, and together with the SDK's records they must add up to the 3200
  // uploads.
  zorvcore::debug::ScAssertCapture lost;
  std::atomic<int> sawStatusBeforeInstance{0};
  WhileLogging(
      [&](int thread) {
        for (int index = 0; index < kEventsPerThread; ++index) {
          transport.LogEvent(Numbered(thread, index));
          // Status and instance are read while the binding's callback writes them; the status never runs ahead.
          const bool initialized = transport.GetAdvancedAPIStatus() == kInitialized;
          // The status is read first, the instance second. In the opposite order the callback
          // could run between the two reads and give a null instance with an initialized status,
          // although it wrote them in the right order.
          if (initialized && transport.GetAdvancedAPIInstance() == nullptr) sawStatusBeforeInstance.fetch_add(1);
        }
      },
      [&] {
        while (uploading.Count() < 100) std::this_thread::yield();
        binding.Complete();
      });
  EXPECT_EQ(uploading.Count(), static_cast<std::size_t>(kThreads * kEventsPerThread));
  EXPECT_EQ(binding.Record().Count() + lost.Count(), uploading.Count());
  EXPECT_GT(binding.Record().Count(), 0u);
  EXPECT_EQ(sawStatusBeforeInstance.load(), 0);
  EXPECT_EQ(transport.GetAdvancedAPIStatus(), kInitialized);
}

TEST(TransportThreads, RacingFlushesEmitEachEntryOnce) {
  std::mutex mutex;
  std::map<std::string, std::uint64_t> counted;
  EventConcentrator concentrator([&](const SDMEvent& event) {
    // Two flushers can emit at the same time, so the map needs its own lock. Counts are added up
    // because one kind may be emitted by several flushes.
    std::lock_guard<std::mutex> lock(mutex);
    counted[*ValueOf(event, "event.value")] += std::stoull(*ValueOf(event, "event.count"));
  });
  constexpr int kKinds = 16;
  std::atomic<bool> adding{true};
  std::vector<std::thread> flushers;
  for (int flusher = 0; flusher < 2; ++flusher) {
    flushers.emplace_back([&] {
      while (adding.load()) concentrator.Flush();
    });
  }
  WhileLogging(
      [&](int thread) {
        for (int index = 0; index < kEventsPerThread; ++index) {
          SDMEvent event = Event("TEST", "Subcat", "type", "subtype");
          // Threads share kinds: thread 0 at index 3 and thread 1 at index 2 both add kind 3. As
          // 400 = 25 * 16, each thread adds each kind 25 times, which makes 200 per kind.
          event.AddValue(zorvcore::Std8ToUTF8String(std::to_string((thread + index) % kKinds)));
          concentrator.Add(event);
        }
      },
      [] {});
  adding.store(false);
  for (auto& flusher : flushers) flusher.join();
  // Picks up what was added after the flushers' last round. It must follow both joins, since an
  // add or flush still running could leave entries out of the total.
  concentrator.Flush();
  std::uint64_t total = 0;
  for (const auto& [kind, count] : counted) total += count;
  EXPECT_EQ(counted.size(), static_cast<std::size_t>(kKinds));
  EXPECT_EQ(total, static_cast<std::uint64_t>(kThreads * kEventsPerThread));
  EXPECT_FALSE(concentrator.HasEvents());
}

}  // namespace
}  // namespace zorvappsupport::analytics
