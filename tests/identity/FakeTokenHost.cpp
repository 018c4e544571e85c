/*
 * Plays the host that supplies access tokens: construction installs a function with LicenseInfo,
 * and each request that reaches it is recorded and then treated by the mode set last. Mode, answer
 * and lists share one mutex, which is released before an answer function is called, so that
 * function may send a new request without deadlock. Destruction stores an empty function, because
 * the installed one captures this object.
 */
#include "FakeTokenHost.h"

namespace identitytest {

namespace LicenseInfo = zorvappsupport::LicenseInfo;
using zorvcore::ImmutableString;

FakeTokenHost::FakeTokenHost() {
  LicenseInfo::RegisterRequestAccessTokenFxn([this](const ImmutableString& clientID,
                                                    const ImmutableString& clientSecret,
                                                    const ImmutableString& scopes,
                                                    const LicenseInfo::AnswerFunction& answer, bool force) {
    Mode mode;
    int status;
    std::string body;
    {
      std::lock_guard lock(mMutex);
      mRequests.push_back({clientID.ToStdString(), clientSecret.ToStdString(), scopes.ToStdString(), force});
      mode = mMode;
      status = mStatus;
      body = mBody;
      if (mode == Mode::kHold) mHeld.push_back(answer);
    }
    if (mode == Mode::kAnswerAtOnce) answer(status, zorvcore::Std8ToUTF8String(body));
    return mode != Mode::kRefuse;
  });
}

FakeTokenHost::~FakeTokenHost() { LicenseInfo::RegisterRequestAccessTokenFxn({}); }

void FakeTokenHost::AnswerAtOnce(int status, const std::string& body) {
  std::lock_guard lock(mMutex);
  mMode = Mode::kAnswerAtOnce;
  mStatus = status;
  mBody = body;
}

void FakeTokenHost::Hold() {
  std::lock_guard lock(mMutex);
  mMode = Mode::kHold;
}

void FakeTokenHost::Refuse() {
  std::lock_guard lock(mMutex);
  mMode = Mode::kRefuse;
}

std::size_t FakeTokenHost::AnswerHeld(int status, const std::string& body) {
  std::vector<LicenseInfo::AnswerFunction> held;
  {
    std::lock_guard lock(mMutex);
    // Swapping empties the list under the lock, so each held answer is called once, even if new
    // requests arrive meanwhile.
    held.swap(mHeld);
  }
  for (const auto& answer : held) answer(status, zorvcore::Std8ToUTF8String(body));
  return held.size();
}

std::vector<HostRequest> FakeTokenHost::Requests() const {
  std::lock_guard lock(mMutex);
  return mRequests;
}

std::size_t FakeTokenHost::Count() const {
  std::lock_guard lock(mMutex);
  return mRequests.size();
}

std::string TokenBody(const std::string& token, long long expiresInMs, const std::string& userId) {
  // Both texts are pasted in unescaped, so they must not contain quotes or backslashes.
  return R"({"access_token":")" + token + R"(","expires_in":)" + std::to_string(expiresInMs) + R"(,"userId":")" +
         userId + R"(","token_type":"bearer"})";
}

}  // namespace identitytest
