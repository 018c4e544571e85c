#pragma once
// The host's access-token function for the tests, registered with LicenseInfo while it lives. It records each
// request and answers it at once (inside the host's function), holds it for the test to answer later from any
// thread, or refuses it. The n-th request (from 1) is answered with what `answerFor(n, forced)` gives; by
// default the token "token-<n>" for a day. A test that includes this links the library's objects.

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <zorvcore/Strings.h>

#include "zorvappsupport/licenseinfo/LicenseInfo.h"

namespace zorvtest {

// The JSON of a token answer of the identity service.
inline std::string TokenBody(const std::string& token, long long expiresInMs, const std::string& userId = "user@Morvex") {
  return R"({"access_token":")" + token + R"(","expires_in":)" + std::to_string(expiresInMs) + R"(,"userId":")" +
         userId + R"(","token_type":"bearer"})";
}

// A token answer with a day to live.
inline std::string TokenAnswer(const std::string& token) {
  return R"({"access_token":")" + token + R"(","expires_in":86400000})";
}

class TokenHost {
 public:
  using Answer = std::pair<int, std::string>;  // status and body
  using AnswerFor = std::function<Answer(std::size_t call, bool forced)>;
  enum class Mode { kAnswerAtOnce, kHold, kRefuse };

  struct Request {
    std::string clientID;
    std::string clientSecret;
    std::string scopes;
    bool force = false;
  };

  explicit TokenHost(AnswerFor answerFor = {}, Mode mode = Mode::kAnswerAtOnce)
      : mAnswerFor(answerFor ? std::move(answerFor)
                             : [](std::size_t call, bool) { return Answer(200, TokenAnswer(Token(call))); }),
        mMode(mode) {
    namespace LicenseInfo = zorvappsupport::LicenseInfo;
    LicenseInfo::RegisterRequestAccessTokenFxn(
        [this](const zorvcore::ImmutableString& clientID, const zorvcore::ImmutableString& clientSecret,
               const zorvcore::ImmutableString& scopes, const LicenseInfo::AnswerFunction& answer, bool force) {
          Held request{answer, {}};
          Mode mode;
          {
            std::lock_guard lock(mMutex);
            mRequests.push_back({clientID.ToStdString(), clientSecret.ToStdString(), scopes.ToStdString(), force});
            mode = mMode;
            if (mode == Mode::kRefuse) return false;
            request.given = mAnswerFor(mRequests.size(), force);
            if (mode == Mode::kHold) mHeld.push_back(request);
          }
          if (mode == Mode::kAnswerAtOnce) Give(request.answer, request.given);
          return true;
        });
  }
  ~TokenHost() { zorvappsupport::LicenseInfo::RegisterRequestAccessTokenFxn({}); }
  TokenHost(const TokenHost&) = delete;
  TokenHost& operator=(const TokenHost&) = delete;

  static std::string Token(std::size_t call) { return "token-" + std::to_string(call); }

  // Answers every later request at once with this status and body.
  void AnswerAtOnce(int status, const std::string& body) {
    std::lock_guard lock(mMutex);
    mMode = Mode::kAnswerAtOnce;
    mAnswerFor = [status, body](std::size_t, bool) { return Answer(status, body); };
  }
  void Hold() { SetMode(Mode::kHold); }
  void Refuse() { SetMode(Mode::kRefuse); }

  // Answers the requests held so far, in order, with what they were given when they came; later requests are
  // held again. Returns how many were answered.
  std::size_t ReleaseHeld() {
    const std::vector<Held> held = TakeHeld();
    for (const Held& request : held) Give(request.answer, request.given);
    return held.size();
  }
  // Answers the requests held so far with this status and body; returns how many.
  std::size_t AnswerHeld(int status, const std::string& body) {
    const std::vector<Held> held = TakeHeld();
    for (const Held& request : held) Give(request.answer, Answer(status, body));
    return held.size();
  }

  std::vector<Request> Requests() const {
    std::lock_guard lock(mMutex);
    return mRequests;
  }
  std::size_t Calls() const {
    std::lock_guard lock(mMutex);
    return mRequests.size();
  }
  std::size_t ForcedCalls() const {
    std::lock_guard lock(mMutex);
    std::size_t forced = 0;
    for (const Request& request : mRequests) forced += request.force;
    return forced;
  }

 private:
  struct Held {
    zorvappsupport::LicenseInfo::AnswerFunction answer;
    Answer given;
  };

  static void Give(const zorvappsupport::LicenseInfo::AnswerFunction& answer, const Answer& given) {
    answer(given.first, zorvcore::Std8ToUTF8String(given.second));
  }
  void SetMode(Mode mode) {
    std::lock_guard lock(mMutex);
    mMode = mode;
  }
  std::vector<Held> TakeHeld() {
    std::lock_guard lock(mMutex);
    return std::exchange(mHeld, {});
  }

  mutable std::mutex mMutex;
  AnswerFor mAnswerFor;
  Mode mMode;
  std::vector<Request> mRequests;
  std::vector<Held> mHeld;
};

}  // namespace zorvtest
