/*
 * Plays a peer from a script: the handler records each request, takes the next scripted answer
 * under the mutex, then sends it with the mutex released, on the thread the answer names. Tasks
 * that outlive the call hold copies of what they send and no pointer to the peer.
 */
#include "zorvtessorsupport/TestPeer.h"

namespace zorvtessorsupport {

// The registration is the last member, so the mutex, lists and thread exist before a request can
// call Answer.
TestPeer::TestPeer(const zorvcore::utility::ImmutableString& requestMessageID)
    : mThread(zorvcore::threads::CreateThreadedExecutor("tessor test peer")),
      mRegistration(RegisterPeer(requestMessageID, [this](const PeerRequest& request, const Responder& responder) {
        Answer(request, responder);
      })) {}

TestPeer::~TestPeer() {
  // The assignment also waits for an Answer under way, so none can post to the thread after its
  // shutdown.
  mRegistration = PeerRegistration();  // no new request reaches Answer
  if (mThread) mThread->Shutdown();
}

void TestPeer::Script(TestAnswer answer) {
  std::lock_guard lock(mMutex);
  mScript.push_back(std::move(answer));
}

std::vector<PeerRequest> TestPeer::Requests() const {
  std::lock_guard lock(mMutex);
  return mRequests;
}

std::optional<Responder> TestPeer::ResponderOf(std::size_t index) const {
  std::lock_guard lock(mMutex);
  if (index >= mResponders.size()) return std::nullopt;
  return mResponders[index];
}

void TestPeer::Answer(const PeerRequest& request, const Responder& given) {
  TestAnswer answer;
  // Stands when the script is empty; a scripted answer overwrites it, flag included.
  answer.silent = true;
  {
    std::lock_guard lock(mMutex);
    mRequests.push_back(request);
    mResponders.push_back(given);
    if (!mScript.empty()) {
      answer = std::move(mScript.front());
      mScript.pop_front();
    }
  }
  if (answer.silent) return;
  const Responder responder = answer.requestID ? Responder(given.Client(), *answer.requestID) : given;
  const auto responseID = answer.responseMessageID.value_or(request.responseMessageID);
  auto send = [responder, responseID, answer] {
    for (int i = 0; i < answer.copies; ++i) responder.Respond(responseID, answer.parametersJSON, answer.error);
  };
  switch (answer.thread) {
    case TestAnswer::Thread::kSendingThread: send(); break;
    case TestAnswer::Thread::kDeliveryThread:
      // Posts one task per copy, each with the same delay, whereas the peer's own thread sends all
      // copies from one task.
      for (int i = 0; i < answer.copies; ++i) {
        responder.RespondOnDeliveryThread(responseID, answer.parametersJSON, answer.error, answer.delay);
      }
      break;
    case TestAnswer::Thread::kOwnThread: zorvcore::threads::CallAsync(mThread, send, answer.delay); break;
  }
}

}  // namespace zorvtessorsupport
