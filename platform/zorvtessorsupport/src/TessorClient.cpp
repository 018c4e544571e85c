/*
 * Turns a client's request into a PeerRequest with its parameters as JSON text and passes it to
 * the broker on the calling thread, returning whether a peer took it. The subscription callbacks
 * of ITessorClient default to doing nothing.
 */
#include "zorvtessorsupport/TessorClient.h"

#include <zorvcore/Json.h>

#include "BrokerInternal.h"

namespace zorvtessorsupport {

const char* const kXMLRootTagDefault_Request = "TessorRequest";

ITessorClient::~ITessorClient() = default;
void ITessorClient::ReceiveSubscribedMessage(const zorvcore::utility::ImmutableString&, const std::any&) {}
void ITessorClient::ReceiveRawSubscribedMessage(const zorvcore::utility::ImmutableString&,
                                                const zorvcore::UTF8String&) {}
void ITessorClient::ReceiveRUZNotification(const zorvcore::utility::ImmutableString&, const std::any&) {}

bool SendClientRequest(boost::weak_ptr<ITessorClient> client, const zorvcore::utility::ImmutableString& requestMessageID,
                       const zorvcore::utility::ImmutableString& responseMessageID,
                       const zorvcore::utility::Guid& requestID, const std::any& parameters,
                       TessorSerializationFlavor flavor, TessorRequestIDKeyType keyType, const char* rootTag) {
  // Refused before anything is serialised. The root tag only has to be non-null. The expiry test
  // is just an early exit: the client can still go away later, which Responder::Respond handles by
  // locking the pointer at delivery.
  if (flavor != kTessorSerializationFlavorJSON || keyType != kTessorRequestIDKeyTypeGuid || rootTag == nullptr ||
      client.expired()) {
    return false;
  }
  PeerRequest request{requestMessageID, responseMessageID, requestID,
                      zorvcore::serialization::GetJSONUTF8String(parameters)};
  return detail::DispatchToPeer(request, Responder(std::move(client), requestID));
}

}  // namespace zorvtessorsupport
