#pragma once
// The in-process broker behind SendClientRequest: peers (other applications, in tests a TestPeer) register
// for a request message id and answer through a Responder.
//
// Contract:
// - One peer per request message id; registering a second for the same id is refused (an empty
//   registration). A PeerRegistration withdraws its peer when destroyed and waits for a call of its handler
//   that is under way on another thread.
// - A request goes to its peer's handler on the sending thread, inside SendClientRequest, with the
//   parameters as JSON text. The handler answers at once (the answer then reaches the client before
//   SendClientRequest returns), keeps the Responder to answer later from any thread, or answers through
//   Responder::RespondOnDeliveryThread. It must not block.
// - The broker holds the client only weakly; a Responder whose client is gone delivers nothing.
// - Thread-safe.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/weak_ptr.hpp>

#include <zorvcore/Guid.h>
#include <zorvcore/ImmutableString.h>
#include <zorvcore/Strings.h>

#include "zorvtessorsupport/TessorClient.h"

namespace zorvtessorsupport {

struct PeerRequest {
  zorvcore::utility::ImmutableString requestMessageID;
  zorvcore::utility::ImmutableString responseMessageID;
  zorvcore::utility::Guid requestID;
  zorvcore::UTF8String parametersJSON;
};

// Answers one request; copyable, any thread, as often as the peer likes.
class Responder {
 public:
  Responder(boost::weak_ptr<ITessorClient> client, zorvcore::utility::Guid requestID);

  // Delivers an answer on the calling thread. `parametersJSON` is parsed as the client's parameters (text
  // that is not JSON arrives as an empty value). Returns whether the client was still there.
  bool Respond(const zorvcore::utility::ImmutableString& responseMessageID, zorvcore::UTF8StringView parametersJSON,
               zorvcore::UTF8StringView error = {}) const;
  // The same, queued on the broker's delivery thread (one thread, in posting order among equal delays).
  // Returns whether it was queued.
  bool RespondOnDeliveryThread(const zorvcore::utility::ImmutableString& responseMessageID,
                               zorvcore::UTF8String parametersJSON, zorvcore::UTF8String error = {},
                               std::chrono::milliseconds delay = {}) const;
  const zorvcore::utility::Guid& GetRequestID() const { return mRequestID; }
  const boost::weak_ptr<ITessorClient>& Client() const { return mClient; }

 private:
  boost::weak_ptr<ITessorClient> mClient;
  zorvcore::utility::Guid mRequestID;
};

using PeerHandler = std::function<void(const PeerRequest& request, const Responder& responder)>;

class PeerRegistration {
 public:
  PeerRegistration() = default;
  PeerRegistration(PeerRegistration&& other) noexcept = default;
  PeerRegistration& operator=(PeerRegistration&& other) noexcept;
  // Withdraws the peer; must not run inside the peer's own handler.
  ~PeerRegistration();
  explicit operator bool() const { return mEntry != nullptr; }

  struct Entry;

 private:
  friend PeerRegistration RegisterPeer(const zorvcore::utility::ImmutableString&, PeerHandler);
  explicit PeerRegistration(std::shared_ptr<Entry> entry) : mEntry(std::move(entry)) {}
  std::shared_ptr<Entry> mEntry;
};

// Registers `handler` for requests of `requestMessageID` (see the contract above).
PeerRegistration RegisterPeer(const zorvcore::utility::ImmutableString& requestMessageID, PeerHandler handler);

}  // namespace zorvtessorsupport
