#pragma once
// The signed-in user as the host tells it, and the host's token functions.
//
// The host pushes the user's record (RegisterLicenseInfo) and registers the functions with which the library
// asks it for tokens. Components read the record, follow user changes and forward token requests here.
//
// Threads: any thread may call any function. User changes are announced on the main thread only: a record
// registered on another thread is announced when the main thread's queue is next pumped. No host function and
// no handler is ever called while this module holds its lock, so they may call back in.

#include <functional>
#include <string>

#include <zorvcore/ImmutableString.h>
#include <zorvcore/Signal.h>
#include <zorvcore/Strings.h>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/licenseinfo/LicenseInfoData.h"

namespace zorvappsupport::LicenseInfo {

using zorvcore::ImmutableString;
using zorvcore::UTF8String;
using zorvcore::messaging::Connection;

using UserChangedHandler = std::function<void(const LicenseInfoData& record)>;

// The host's answer to a token request: called once with an HTTP-like status and the identity service's answer
// text (JSON), on any thread, possibly before the request returns.
using AnswerFunction = std::function<void(int status, const UTF8String& body)>;

using RequestAccessTokenFunction =
    std::function<bool(const ImmutableString& clientID, const ImmutableString& clientSecret,
                       const ImmutableString& scopes, const AnswerFunction& answer, bool forceRefresh)>;
using RequestContinueTokenFunction =
    std::function<bool(const ImmutableString& text1, const ImmutableString& text2, const ImmutableString& text3,
                       const ImmutableString& text4, const ImmutableString& text5, const AnswerFunction& answer)>;
using RequestQISProfileFunction = std::function<bool(const ImmutableString& text, const AnswerFunction& answer)>;
// The host's mobile token, a credential: a plain string, never interned.
using MobileTokenFunction = std::function<void(const UTF8String& token)>;
using RequestMobileAccessTokenFunction = std::function<bool(const MobileTokenFunction& tokenFunction)>;
using HostBannerHandlerFunction = std::function<bool(std::string)>;

// --- The user record ---

// Stores the record and, when it differs from the stored one (or none was registered), announces it.
ZORVAPPSUPPORT_API void RegisterLicenseInfo(const LicenseInfoData& record);
// The same with a record that holds only these three members.
ZORVAPPSUPPORT_API void RegisterLicenseInfo(const UTF8String& userGUID, const UTF8String& userEmail,
                                            const std::string& serviceLevel);
// Replaces the stored record by one holding only the e-mail address, when it differs; announces nothing and
// leaves the registered flag as it is.
ZORVAPPSUPPORT_API void RegisterUserID(UTF8String userEmail);
// Copies the stored record into `out` (also when none is registered) and returns whether one is registered.
ZORVAPPSUPPORT_API bool GetLicenseInfo(LicenseInfoData& out);
ZORVAPPSUPPORT_API bool HasRegisteredLicenseInfo();

// Connects `handler` to the user-changed signal. With `callNowIfRegistered` and a registered record, the
// handler is also called at once, on the calling thread, with that record.
ZORVAPPSUPPORT_API Connection RegisterCurrentUserChangedNotification(UserChangedHandler handler,
                                                                     bool callNowIfRegistered);
ZORVAPPSUPPORT_API void DisconnectCurrentUserChangedNotification(const Connection& connection);

// --- The host's functions ---
// Registering replaces the stored function; an empty one clears it. An ask calls the stored function outside
// the lock and returns its answer; without one it returns false and the answer function is never called. True
// means the host accepted and will call the answer function.

ZORVAPPSUPPORT_API void RegisterRequestAccessTokenFxn(RequestAccessTokenFunction function);
ZORVAPPSUPPORT_API bool RequestAccessToken(const ImmutableString& clientID, const ImmutableString& clientSecret,
                                           const ImmutableString& scopes, const AnswerFunction& answer,
                                           bool forceRefresh);
ZORVAPPSUPPORT_API bool CanRequestAccessToken();

ZORVAPPSUPPORT_API void RegisterRequestContinueTokenFxn(RequestContinueTokenFunction function);
ZORVAPPSUPPORT_API bool RequestContinueToken(const ImmutableString& text1, const ImmutableString& text2,
                                             const ImmutableString& text3, const ImmutableString& text4,
                                             const ImmutableString& text5, const AnswerFunction& answer);
ZORVAPPSUPPORT_API bool CanRequestContinueToken();

ZORVAPPSUPPORT_API void RegisterRequestQISProfileFxn(RequestQISProfileFunction function);
ZORVAPPSUPPORT_API bool RequestQISProfile(const ImmutableString& text, const AnswerFunction& answer);
ZORVAPPSUPPORT_API bool CanRequestQISProfile();

ZORVAPPSUPPORT_API void RegisterMobileAccessTokenFxn(RequestMobileAccessTokenFunction function);
ZORVAPPSUPPORT_API bool RequestMobileAccessToken(const MobileTokenFunction& tokenFunction);
ZORVAPPSUPPORT_API bool CanRequestMobileAccessToken();

// Kept for whoever asks; the library never calls it.
ZORVAPPSUPPORT_API void RegisterHostBannerHandlerFunction(HostBannerHandlerFunction function);
// Copies the stored handler into `out` and returns true; false (and `out` unchanged) when none is stored.
ZORVAPPSUPPORT_API bool GetHostBannerHandlerFunction(HostBannerHandlerFunction& out);

}  // namespace zorvappsupport::LicenseInfo
