#pragma once
// A scriptable peer application for tests: it takes one request message id and answers each request with
// the next scripted answer (or stays silent once the script is used up). It records every request it gets.
//
// Contract:
// - Answers are taken in the order the requests arrive, one scripted answer per request.
// - kSendingThread answers inside SendClientRequest; kDeliveryThread on the broker's delivery thread; kOwnThread
//   on the peer's own named thread. Delays apply to the last two.
// - Destroying the peer withdraws it and stops its thread; answers not yet delivered are dropped.
// - Thread-safe.

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include <zorvcore/Executors.h>

#include "zorvtessorsupport/Broker.h"

namespace zorvtessorsupport {

struct TestAnswer {
  enum class Thread { kSendingThread, kDeliveryThread, kOwnThread };

  bool silent = false;  // takes the request and never answers
  Thread thread = Thread::kSendingThread;
  std::chrono::milliseconds delay{};
  // The response message id to send; none: the one the request asked for.
  std::optional<zorvcore::utility::ImmutableString> responseMessageID;
  zorvcore::UTF8String parametersJSON;
  zorvcore::UTF8String error;
  int copies = 1;  // how many times the same answer is sent
  // When set, answers with this request id instead of the request's.
  std::optional<zorvcore::utility::Guid> requestID;
};

class TestPeer {
 public:
  // Registers for `requestMessageID`; IsRegistered is false when another peer already has it.
  explicit TestPeer(const zorvcore::utility::ImmutableString& requestMessageID);
  ~TestPeer();
  TestPeer(const TestPeer&) = delete;
  TestPeer& operator=(const TestPeer&) = delete;

  bool IsRegistered() const { return static_cast<bool>(mRegistration); }
  void Script(TestAnswer answer);
  std::vector<PeerRequest> Requests() const;
  // The responder of the n-th request, to answer by hand.
  std::optional<Responder> ResponderOf(std::size_t index) const;

 private:
  void Answer(const PeerRequest& request, const Responder& responder);

  mutable std::mutex mMutex;
  std::deque<TestAnswer> mScript;
  std::vector<PeerRequest> mRequests;
  std::vector<Responder> mResponders;
  zorvcore::threads::AsyncExecutorRef mThread;
  PeerRegistration mRegistration;
};

}  // namespace zorvtessorsupport
