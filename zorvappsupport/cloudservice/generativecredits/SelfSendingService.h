#pragma once
// SelfSendingService: the part the credits and workflow clients share. They send through zorvnet themselves,
// with headers of their own, and take their bearer tokens from the identity-token cache: this base holds the
// client id and the Authorization value under the client's lock, configures ServiceBase from the host
// settings, fetches tokens and runs the common road of a call (token, then the request on the IO-bound
// executor).
//
// Threads: any thread may call. The lock (recursive, 60000 ms) guards the client id and the Authorization
// value only; the token cache, zorvnet and every promise are called without it.
// Secrets: the Authorization value is a plain string, sent as a secret header (never interned).

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <zorvcore/Executors.h>
#include <zorvcore/Future.h>
#include <zorvcore/RecursiveMutex.h>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/cloudservice/ServiceBase.h"
#include "zorvappsupport/cloudservice/generativecredits/WebClientSupport.h"

namespace zorvappsupport::generativecredits {

class ZORVAPPSUPPORT_API SelfSendingService : public cloudservice::ServiceBase,
                                              public std::enable_shared_from_this<SelfSendingService> {
 public:
  // A reference to this client (empty while no shared pointer owns it).
  operator zorvcore::InterfaceRef<zorvcore::classref::UnknownBase>() override;

 protected:
  // `className` (qualified) prefixes the labels of the lock.
  explicit SelfSendingService(std::string_view className);

  // Stores the client id, then configures ServiceBase with the host of `productionKey` or `stagingKey` (as the
  // staging switch reads now), the discovery URL "https://<host>" and kTerminateRequest.
  zorvcore::Result ConfigureForHostSetting(const zorvcore::UTF8String& clientID,
                                           const zorvcore::UTF8String& clientSecret,
                                           const cloudservice::Scopes& scopes, std::string_view productionKey,
                                           std::string_view stagingKey);

  // Obtains a bearer token and stores "Bearer <token>" for a success with a token (AuthenticateWithTokenCache).
  virtual zorvcore::async::Future<int> Authenticate();
  // Adds the client's three headers: the credentials to `secretHeaders`, the others to `headers`.
  virtual void PopulateBasicHeaders(zorvnet::HTTPHeaders& headers, zorvnet::SecretHeaders& secretHeaders) = 0;

  zorvcore::UTF8String GetClientID() const;
  zorvcore::UTF8String GetAuthorization() const;

  // The common road: Authenticate; then, on the IO-bound executor and while the client lives, the headers of
  // PopulateBasicHeaders and `send(client, headers, secretHeaders)` give the call's future. A gone client or a
  // failed judgement of the token's code (fault injection included) fails with "Failed to send request".
  template <typename Client, typename T, typename Send>
  zorvcore::async::Future<T> AuthenticateThen(Send send) {
    const zorvcore::async::Future<int> authenticated = Authenticate();
    authenticated.OnFailure([](const std::exception_ptr&) {});
    const std::weak_ptr<SelfSendingService> weak = weak_from_this();
    return authenticated.OnSuccessWithExecutor(
        zorvcore::threads::GetIOBoundExecutor(), [weak, send = std::move(send)](const int& result) mutable {
          const std::shared_ptr<SelfSendingService> self = weak.lock();
          if (!self || !zorvcore::ResultSucceededWithFaultInjection(result)) {
            return MakeFailedServiceFuture<T>("Failed to send request");
          }
          zorvnet::HTTPHeaders headers;
          zorvnet::SecretHeaders secretHeaders;
          self->PopulateBasicHeaders(headers, secretHeaders);
          return send(static_cast<Client&>(*self), std::move(headers), std::move(secretHeaders));
        });
  }

 private:
  const std::string mClassName;
  mutable zorvcore::threads::RecursiveMutex mMutex;
  zorvcore::UTF8String mAuthorization;
  zorvcore::UTF8String mClientID;
};

}  // namespace zorvappsupport::generativecredits
