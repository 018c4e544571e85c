/*
 * Carries a request from the sending thread to the handler registered for its message id, and
 * answers back through a weakly held client. RegisterPeer puts an Entry into one process-wide map
 * that refers to it weakly, while the PeerRegistration owns it; DispatchToPeer looks the entry up
 * and runs its handler under the entry's shared lock. Withdrawal first unlinks the entry, then
 * takes that lock exclusively, so once it returns the handler is not running and cannot start
 * again. The map mutex is never held while a handler runs or is waited for.
 */
#include "zorvtessorsupport/Broker.h"

#include <map>
#include <mutex>
#include <shared_mutex>

#include <boost/shared_ptr.hpp>

#include <zorvcore/Executors.h>
#include <zorvcore/Json.h>

#include "BrokerInternal.h"

namespace zorvtessorsupport {

using zorvcore::utility::ImmutableString;

struct PeerRegistration::Entry {
  ImmutableString requestMessageID;
  PeerHandler handler;
  std::shared_mutex calls;  // shared while the handler runs; exclusive to withdraw
  bool withdrawn = false;   // written under `calls` held exclusively
};

namespace {

class Broker {
 public:
  static Broker& Instance() {
    // Never deleted, so static destruction cannot take the map or the delivery thread from under a
    // late caller.
    static Broker* broker = new Broker();  // used by peers and clients up to the process's end
    return *broker;
  }

  bool Add(const std::shared_ptr<PeerRegistration::Entry>& entry) {
    std::lock_guard lock(mMutex);
    auto& slot = mPeers[entry->requestMessageID];
    // A new id gets an empty weak pointer from operator[], which locks to null and counts as free;
    // a live entry stays as it is.
    if (slot.lock()) return false;
    slot = entry;
    return true;
  }

  void Remove(const std::shared_ptr<PeerRegistration::Entry>& entry) {
    {
      // Scoped so that the mutex is free before the wait below: a running handler that sends a
      // request itself needs it in Find.
      std::lock_guard lock(mMutex);
      const auto found = mPeers.find(entry->requestMessageID);
      // The identity check leaves the slot alone if it belongs to another registration of the same
      // id.
      if (found != mPeers.end() && found->second.lock() == entry) mPeers.erase(found);
    }
    std::unique_lock calls(entry->calls);  // waits for a handler call under way
    entry->withdrawn = true;
  }

  std::shared_ptr<PeerRegistration::Entry> Find(const ImmutableString& requestMessageID) {
    std::lock_guard lock(mMutex);
    const auto found = mPeers.find(requestMessageID);
    return found == mPeers.end() ? nullptr : found->second.lock();
  }

  const zorvcore::threads::AsyncExecutorRef& DeliveryThread() { return mDelivery; }

 private:
  Broker() : mDelivery(zorvcore::threads::CreateThreadedExecutor("tessor broker delivery")) {}

  std::mutex mMutex;
  std::map<ImmutableString, std::weak_ptr<PeerRegistration::Entry>> mPeers;
  const zorvcore::threads::AsyncExecutorRef mDelivery;
};

}  // namespace

Responder::Responder(boost::weak_ptr<ITessorClient> client, zorvcore::utility::Guid requestID)
    : mClient(std::move(client)), mRequestID(requestID) {}

bool Responder::Respond(const ImmutableString& responseMessageID, zorvcore::UTF8StringView parametersJSON,
                        zorvcore::UTF8StringView error) const {
  const boost::shared_ptr<ITessorClient> client = mClient.lock();
  if (!client) return false;
  // A null result means the text did not parse; the client then gets an empty std::any.
  const std::shared_ptr<std::any> parsed = zorvcore::serialization::JSONParse(parametersJSON);
  client->ReceiveResponse(responseMessageID, mRequestID, parsed ? *parsed : std::any(),
                          error.empty() ? zorvcore::UTF8String() : zorvcore::UTF8String(error));
  return true;
}

bool Responder::RespondOnDeliveryThread(const ImmutableString& responseMessageID, zorvcore::UTF8String parametersJSON,
                                        zorvcore::UTF8String error, std::chrono::milliseconds delay) const {
  return zorvcore::threads::CallAsync(
      Broker::Instance().DeliveryThread(),
      [responder = *this, responseMessageID, parametersJSON = std::move(parametersJSON), error = std::move(error)] {
        responder.Respond(responseMessageID, parametersJSON, error);
      },
      delay);
}

PeerRegistration& PeerRegistration::operator=(PeerRegistration&& other) noexcept {
  if (this != &other) {
    // The peer held so far is withdrawn before the new one is taken over; the moved-from object is
    // left null and withdraws nothing.
    if (mEntry) Broker::Instance().Remove(mEntry);
    mEntry = std::move(other.mEntry);
  }
  return *this;
}

PeerRegistration::~PeerRegistration() {
  if (mEntry) Broker::Instance().Remove(mEntry);
}

PeerRegistration RegisterPeer(const ImmutableString& requestMessageID, PeerHandler handler) {
  if (!handler) return {};
  auto entry = std::make_shared<PeerRegistration::Entry>();
  entry->requestMessageID = requestMessageID;
  entry->handler = std::move(handler);
  if (!Broker::Instance().Add(entry)) return {};
  return PeerRegistration(std::move(entry));
}

namespace detail {

bool DispatchToPeer(const PeerRequest& request, const Responder& responder) {
  const auto entry = Broker::Instance().Find(request.requestMessageID);
  if (!entry) return false;
  std::shared_lock calls(entry->calls);
  // Withdrawal may have finished between Find and the lock, so the flag is read again under it.
  if (entry->withdrawn) return false;
  entry->handler(request, responder);
  return true;
}

}  // namespace detail
}  // namespace zorvtessorsupport
