#pragma once
// A host's access-token function for the tests: records each request and answers it at once, holds it for the
// test to answer later (from any thread), or refuses it. Registered with LicenseInfo while it lives.

#include <mutex>
#include <string>
#include <vector>

#include "zorvappsupport/licenseinfo/LicenseInfo.h"

namespace identitytest {

struct HostRequest {
  std::string clientID;
  std::string clientSecret;
  std::string scopes;
  bool force = false;
};

class FakeTokenHost {
 public:
  enum class Mode { kAnswerAtOnce, kHold, kRefuse };

  FakeTokenHost();
  ~FakeTokenHost();
  FakeTokenHost(const FakeTokenHost&) = delete;
  FakeTokenHost& operator=(const FakeTokenHost&) = delete;

  // Answers every later request at once, inside the host's function, with this status and body.
  void AnswerAtOnce(int status, const std::string& body);
  void Hold();
  void Refuse();
  // Answers the held requests (outside the host's lock); returns how many.
  std::size_t AnswerHeld(int status, const std::string& body);

  std::vector<HostRequest> Requests() const;
  std::size_t Count() const;

 private:
  mutable std::mutex mMutex;
  Mode mMode = Mode::kAnswerAtOnce;
  int mStatus = 200;
  std::string mBody;
  std::vector<HostRequest> mRequests;
  std::vector<zorvappsupport::LicenseInfo::AnswerFunction> mHeld;
};

// The JSON of a token answer.
std::string TokenBody(const std::string& token, long long expiresInMs, const std::string& userId = "user@Morvex");

}  // namespace identitytest
