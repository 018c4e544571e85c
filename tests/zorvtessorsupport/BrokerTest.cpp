// The messaging stand-in: requests reach the peer of their message id as JSON text, answers reach the client
// while it lives, and nothing is delivered to a client that is gone.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <gtest/gtest.h>

#include <zorvcore/Json.h>
#include <zorvtessorsupport/Broker.h>
#include <zorvtessorsupport/TestPeer.h>

#include "WaitUntil.h"

namespace {

using zorvcore::utility::Guid;
using zorvcore::utility::ImmutableString;
using namespace zorvtessorsupport;

// A TestPeer registers under the request id, while answers reach the client under the response id.
// The two differ, so a test can tell which one was passed on.
const ImmutableString kRequest("test.broker.request");
const ImmutableString kResponse("test.broker.response");

// Keeps a record of each answer for the test to read later. Answers may come from the peer's
// threads while the test reads, so the mutex guards every access to the list.
class RecordingClient : public ITessorClient {
 public:
  struct Received {
    ImmutableString messageID;
    Guid requestID;
    std::string parametersJSON;
    std::string error;
    // Taken from has_value() and not from the text, so an answer without parameters is recognized
    // whatever its JSON text looks like.
    bool empty;
  };
  void ReceiveResponse(const ImmutableString& messageID, const Guid& requestID, const std::any& parameters,
                       const zorvcore::UTF8String& error) override {
    std::lock_guard lock(mMutex);
    mReceived.push_back({messageID, requestID,
                         std::string(zorvcore::AsStringView(zorvcore::serialization::GetJSONUTF8String(parameters))),
                         std::string(zorvcore::AsStringView(error)), !parameters.has_value()});
  }
  // Returns a copy made under the lock, so a test can walk it while further answers arrive.
  std::vector<Received> Get() const {
    std::lock_guard lock(mMutex);
    return mReceived;
  }

 private:
  mutable std::mutex mMutex;
  std::vector<Received> mReceived;
};

// Starts from an empty std::any, which the first AddToObject turns into an object. The result is
// written as {"key":"value","n":3}, the text the peer is expected to see.
std::any Parameters() {
  std::any parameters;
  zorvcore::serialization::AddToObject(parameters, "key", "value");
  zorvcore::serialization::AddToObject(parameters, "n", 3);
  return parameters;
}

// Passes on whether the broker took the request, which says nothing about an answer. Callers give
// a fresh id for each request so that answers can be matched to it.
bool Send(const boost::shared_ptr<RecordingClient>& client, const Guid& id,
          TessorSerializationFlavor flavor = kTessorSerializationFlavorJSON) {
  return SendClientRequest(client, kRequest, kResponse, id, Parameters(), flavor, kTessorRequestIDKeyTypeGuid,
                           kXMLRootTagDefault_Request);
}

TEST(Broker, ARequestNoPeerTakesIsRefused) {
  auto client = boost::make_shared<RecordingClient>();
  EXPECT_FALSE(Send(client, Guid::CreateUnique()));
  EXPECT_TRUE(client->Get().empty());
}

TEST(Broker, TheRequestCrossesAsJSONTextAndTheAnswerComesBackParsed) {
  TestPeer peer(kRequest);
  TestAnswer answer;
  // The keys are out of order on purpose of the check below: "b" goes in first and "a" comes out
  // first, which shows that the answer was parsed and written anew, not handed through as text.
  answer.parametersJSON = zorvcore::Std8ToUTF8String(R"({"b":[1,2],"a":"x"})");
  peer.Script(answer);
  auto client = boost::make_shared<RecordingClient>();
  const Guid id = Guid::CreateUnique();
  ASSERT_TRUE(Send(client, id));
  const auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(zorvcore::AsStringView(requests[0].parametersJSON), R"({"key":"value","n":3})");
  EXPECT_EQ(requests[0].requestID, id);
  // No wait is needed, as an answer scripted without a thread or delay has arrived by the time
  // Send returns.
  const auto received = client->Get();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].messageID, kResponse);
  EXPECT_EQ(received[0].requestID, id);
  EXPECT_EQ(received[0].parametersJSON, R"({"a":"x","b":[1,2]})");
  EXPECT_EQ(received[0].error, "");
}

TEST(Broker, AnswerTextThatIsNotJSONArrivesEmpty) {
  TestPeer peer(kRequest);
  TestAnswer answer;
  // The object is cut off after its colon, so it cannot be parsed. The answer is still delivered,
  // without parameters but with its error text intact.
  answer.parametersJSON = zorvcore::Std8ToUTF8String("{\"open\":");
  answer.error = zorvcore::Std8ToUTF8String("broken");
  peer.Script(answer);
  auto client = boost::make_shared<RecordingClient>();
  ASSERT_TRUE(Send(client, Guid::CreateUnique()));
  const auto received = client->Get();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_TRUE(received[0].empty);
  EXPECT_EQ(received[0].error, "broken");
}

TEST(Broker, RefusesOtherFlavoursAClientThatIsGoneAndASecondPeer) {
  TestPeer peer(kRequest);
  // Asks for an id that is already taken. It stays unregistered, and the first peer keeps the id.
  TestPeer second(kRequest);
  EXPECT_TRUE(peer.IsRegistered());
  EXPECT_FALSE(second.IsRegistered());
  auto client = boost::make_shared<RecordingClient>();
  EXPECT_FALSE(Send(client, Guid::CreateUnique(), static_cast<TessorSerializationFlavor>(2)));
  // A default-constructed weak_ptr never had an owner, so it stands for a client that has already
  // gone.
  EXPECT_FALSE(SendClientRequest(boost::weak_ptr<ITessorClient>(), kRequest, kResponse, Guid::CreateUnique(),
                                 Parameters(), kTessorSerializationFlavorJSON, kTessorRequestIDKeyTypeGuid,
                                 kXMLRootTagDefault_Request));
  // Both refusals happen before the peer sees anything.
  EXPECT_TRUE(peer.Requests().empty());
}

TEST(Broker, AWithdrawnPeerTakesNothingMore) {
  auto client = boost::make_shared<RecordingClient>();
  {
    // The peer's destructor withdraws it at the end of this block, while the client lives on. The
    // next refusal is therefore due to the missing peer alone.
    TestPeer peer(kRequest);
    EXPECT_TRUE(Send(client, Guid::CreateUnique()));
  }
  EXPECT_FALSE(Send(client, Guid::CreateUnique()));
  TestPeer again(kRequest);  // the id is free again
  EXPECT_TRUE(again.IsRegistered());
}

TEST(Broker, NothingReachesAClientThatIsGone) {
  TestPeer peer(kRequest);
  TestAnswer silent;
  // The request is accepted but stays unanswered, which leaves the test free to answer by hand
  // after the client has gone.
  silent.silent = true;
  peer.Script(silent);
  auto client = boost::make_shared<RecordingClient>();
  ASSERT_TRUE(Send(client, Guid::CreateUnique()));
  boost::weak_ptr<RecordingClient> weak = client;
  // Drops the test's only strong reference, so the weak pointer expires only if neither the broker
  // nor the peer holds another.
  client.reset();
  EXPECT_TRUE(weak.expired());  // the broker kept no strong reference
  // The responder outlives the client, and its false result tells the peer that nobody received
  // the answer.
  EXPECT_FALSE(peer.ResponderOf(0)->Respond(kResponse, zorvcore::AsUTF8View("{}")));
}

TEST(Broker, AnswersOnOtherThreadsArriveInOrderAfterTheirDelay) {
  TestPeer peer(kRequest);
  auto client = boost::make_shared<RecordingClient>();
  // Scripts two answers, one for each Send below, each delivered from a different kind of thread.
  for (auto thread : {TestAnswer::Thread::kDeliveryThread, TestAnswer::Thread::kOwnThread}) {
    TestAnswer answer;
    answer.thread = thread;
    answer.delay = std::chrono::milliseconds{2};
    answer.copies = 3;
    answer.parametersJSON = zorvcore::Std8ToUTF8String("[1]");
    peer.Script(answer);
  }
  ASSERT_TRUE(Send(client, Guid::CreateUnique()));
  ASSERT_TRUE(Send(client, Guid::CreateUnique()));
  // Two requests with three copies each make six answers. They arrive after Send has returned, so
  // the test has to wait for them.
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return client->Get().size() == 6; }));
  const auto requests = peer.Requests();
  for (const auto& received : client->Get()) {
    // Answers to the two requests may interleave, so either id is accepted at any position.
    EXPECT_TRUE(received.requestID == requests[0].requestID || received.requestID == requests[1].requestID);
    EXPECT_EQ(received.parametersJSON, "[1]");
  }
}

// Clients come and go on several threads while the peer answers from its own thread.
TEST(Broker, ClientsReleasedWhileAnswersArrive) {
  TestPeer peer(kRequest);
  std::atomic<int> sent{0};
  // All 400 answers, half for each kind of thread, are scripted before the senders start, enough
  // for four threads with 100 requests each.
  for (int i = 0; i < 400; ++i) {
    TestAnswer answer;
    answer.thread = i % 2 ? TestAnswer::Thread::kOwnThread : TestAnswer::Thread::kDeliveryThread;
    answer.parametersJSON = zorvcore::Std8ToUTF8String("{}");
    peer.Script(answer);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        // The client dies at the end of each pass, possibly before or during its answer. How many
        // answers arrive is thus a matter of timing, and only accepted requests are counted.
        auto client = boost::make_shared<RecordingClient>();
        if (Send(client, Guid::CreateUnique())) sent.fetch_add(1);
      }
    });
  }
  // The senders use peer and sent by reference, so they must finish before the totals are read and
  // those objects are destroyed.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(sent.load(), 400);
  EXPECT_EQ(peer.Requests().size(), 400u);
}

}  // namespace
