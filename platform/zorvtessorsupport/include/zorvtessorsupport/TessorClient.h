#pragma once
// The inter-application messaging client: an application sends a request message to whichever peer
// application takes its message id and receives the answer on its ITessorClient.
//
// Contract:
// - SendClientRequest returns true when a peer took the request; then the peer's answer (response message
//   id, the same request id, parameters, error text) reaches client->ReceiveResponse, if the client still
//   lives, on whatever thread the answer comes from: the broker's delivery thread, a thread of the peer, or
//   the sending thread before SendClientRequest returns. A peer may answer more than once, or never.
// - False when no peer takes the request message id (or the client is already gone): nothing is delivered.
// - Only a weak pointer to the client is kept: a client that is gone gets nothing, and is never kept alive
//   by the messaging library beyond the delivery under way.
// - Parameters cross to the peer and back as JSON text, as over a socket: what arrives is parsed afresh, and
//   an answer whose text is not JSON arrives as an empty value.

#include <any>
#include <cstdint>

#include <boost/weak_ptr.hpp>

#include <zorvcore/Guid.h>
#include <zorvcore/ImmutableString.h>
#include <zorvcore/Strings.h>

namespace zorvtessorsupport {

// How a message's parameters are written on the wire: 1 is JSON (the only flavour here).
enum TessorSerializationFlavor : std::int32_t { kTessorSerializationFlavorJSON = 1 };
// How the request id is keyed in a message: 1 is the request Guid.
enum TessorRequestIDKeyType : std::int32_t { kTessorRequestIDKeyTypeGuid = 1 };
// The root tag of a request message.
extern const char* const kXMLRootTagDefault_Request;

class ITessorClient {
 public:
  virtual ~ITessorClient();

  // The answer to a request this client sent. `parameters` is a JSON value (Json.h); `error` is empty on
  // success.
  virtual void ReceiveResponse(const zorvcore::utility::ImmutableString& messageID,
                               const zorvcore::utility::Guid& requestID, const std::any& parameters,
                               const zorvcore::UTF8String& error) = 0;
  // Messages of ids the client subscribed to; the defaults ignore them.
  virtual void ReceiveSubscribedMessage(const zorvcore::utility::ImmutableString& messageID,
                                        const std::any& parameters);
  virtual void ReceiveRawSubscribedMessage(const zorvcore::utility::ImmutableString& messageID,
                                           const zorvcore::UTF8String& rawMessage);
  virtual void ReceiveRUZNotification(const zorvcore::utility::ImmutableString& notification,
                                      const std::any& parameters);
};

// Sends one request (see the contract above). `parameters` is a JSON value; flavour and key type other than
// 1 are refused (false).
bool SendClientRequest(boost::weak_ptr<ITessorClient> client, const zorvcore::utility::ImmutableString& requestMessageID,
                       const zorvcore::utility::ImmutableString& responseMessageID,
                       const zorvcore::utility::Guid& requestID, const std::any& parameters,
                       TessorSerializationFlavor flavor, TessorRequestIDKeyType keyType, const char* rootTag);

}  // namespace zorvtessorsupport
