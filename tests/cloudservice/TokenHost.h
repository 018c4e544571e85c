#pragma once
// The host's access-token function for the tests: registered with LicenseInfo while it lives. It answers the
// n-th request (from 1) with what `answerFor(n, forced)` gives (status and body); or, when deferred, keeps the
// answers until ReleaseAnswers.

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <zorvcore/Strings.h>

#include "zorvappsupport/licenseinfo/LicenseInfo.h"

namespace cloudtest {

namespace LicenseInfo = zorvappsupport::LicenseInfo;

// A token answer of the identity service with a day to live.
inline std::string TokenAnswer(const std::string& token) {
  return R"({"access_token":")" + token + R"(","expires_in":86400000})";
}

class TokenHost {
 public:
  using Answer = std::pair<int, std::string>;
  using AnswerFor = std::function<Answer(std::size_t call, bool forced)>;

  // By default the n-th request is answered with the token "token-<n>".
  explicit TokenHost(AnswerFor answerFor = {}, bool deferred = false)
      : mAnswerFor(answerFor ? std::move(answerFor)
                             : [](std::size_t call, bool) { return Answer(200, TokenAnswer(Token(call))); }),
        mDeferred(deferred) {
    LicenseInfo::RegisterRequestAccessTokenFxn(
        [this](const auto&, const auto&, const auto&, const LicenseInfo::AnswerFunction& answer, bool forced) {
          std::function<void()> reply;
          {
            std::lock_guard lock(mMutex);
            ++mCalls;
            if (forced) ++mForcedCalls;
            const Answer given = mAnswerFor(mCalls, forced);
            reply = [answer, given] { answer(given.first, zorvcore::Std8ToUTF8String(given.second)); };
            if (mDeferred) {
              mHeld.push_back(reply);
              return true;
            }
          }
          reply();
          return true;
        });
  }
  ~TokenHost() { LicenseInfo::RegisterRequestAccessTokenFxn({}); }
  TokenHost(const TokenHost&) = delete;
  TokenHost& operator=(const TokenHost&) = delete;

  static std::string Token(std::size_t call) { return "token-" + std::to_string(call); }

  std::size_t Calls() const {
    std::lock_guard lock(mMutex);
    return mCalls;
  }
  std::size_t ForcedCalls() const {
    std::lock_guard lock(mMutex);
    return mForcedCalls;
  }
  // Gives the answers held so far, in order; later requests are held again.
  void ReleaseAnswers() {
    std::vector<std::function<void()>> held;
    {
      std::lock_guard lock(mMutex);
      held.swap(mHeld);
    }
    for (const auto& reply : held) reply();
  }

 private:
  mutable std::mutex mMutex;
  AnswerFor mAnswerFor;
  bool mDeferred;
  std::size_t mCalls = 0;
  std::size_t mForcedCalls = 0;
  std::vector<std::function<void()>> mHeld;
};

}  // namespace cloudtest
