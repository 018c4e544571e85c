/*
 * Gives web clients that send their own requests a common way to configure themselves and to
 * obtain a token. ConfigureForHostSetting picks the host and sets up the token source,
 * Authenticate fetches a token and stores the header value, and GetAuthorization hands that value
 * out. The client id and the header value are shared between threads under mMutex.
 */
#include "zorvappsupport/cloudservice/generativecredits/SelfSendingService.h"

#include <zorvcore/ImmutableString.h>

#include "zorvappsupport/cloudservice/StagingEnvironment.h"

namespace zorvappsupport::generativecredits {
namespace {

using zorvcore::threads::Lock;

constexpr std::uint32_t kLockTimeoutMs = 60000;

}  // namespace

SelfSendingService::SelfSendingService(std::string_view className) : mClassName(className) {}

zorvcore::Result SelfSendingService::ConfigureForHostSetting(const UTF8String& clientID, const UTF8String& clientSecret,
                                                             const cloudservice::Scopes& scopes,
                                                             std::string_view productionKey,
                                                             std::string_view stagingKey) {
  Lock lock(mMutex, mClassName + "::ConfigureService", kLockTimeoutMs);
  mClientID = clientID;
  const bool staging = cloudservice::GetIsStagingEnvironment();
  const std::string host = ReadHostSettingForEnvironment(productionKey, stagingKey, staging);
  return ConfigureForCachedQISTokenAuthProcessor(ImmutableString(host), mClientID, clientSecret, scopes,
                                                 MakeHttpsURL(host), cloudservice::kTerminateRequest);
}

zorvcore::async::Future<int> SelfSendingService::Authenticate() {
  // A weak pointer lets the service be destroyed while a token fetch is still running.
  const std::weak_ptr<SelfSendingService> weak = weak_from_this();
  return AuthenticateWithTokenCache(
      [this](TokenAnswer answer) {
        // Using this directly is enough here: AuthenticateWithTokenCache calls this function
        // before it returns. The later answer goes through the weak pointer.
        return FetchQISTokenAsync(
            [answer](const auto& result, const UTF8String& token) { answer(result, token); }, false);
      },
      [weak] { return !weak.expired(); },
      [weak](const UTF8String& authorization) {
        // The service can disappear between the alive check and this call, so it is locked again.
        if (const auto self = weak.lock()) {
          Lock lock(self->mMutex, self->mClassName + "::Authenticate::callback", kLockTimeoutMs);
          self->mAuthorization = authorization;
        }
      });
}

// Gives an empty reference when no shared_ptr owns the object, where shared_from_this would throw.
SelfSendingService::operator zorvcore::InterfaceRef<zorvcore::classref::UnknownBase>() {
  return weak_from_this().lock();
}

// Returns a copy, since a reference would be read after the lock is released.
UTF8String SelfSendingService::GetClientID() const {
  Lock lock(mMutex, mClassName + "::GetClientID", kLockTimeoutMs);
  return mClientID;
}

UTF8String SelfSendingService::GetAuthorization() const {
  Lock lock(mMutex, mClassName + "::GetAuthorization", kLockTimeoutMs);
  return mAuthorization;
}

}  // namespace zorvappsupport::generativecredits
