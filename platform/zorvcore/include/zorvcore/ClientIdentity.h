#pragma once
// Who the client is: names, version, product code, language and run flags, set by the host at start-up.
// Until the host sets them, the defaults of ClientIdentity apply (language and OS version detected).
// All accessors are thread-safe and return copies.

#include <cstdint>
#include <string>

#include <zorvcore/Strings.h>

namespace zorvcore::utility {

// Whether the process runs natively or translated to another processor.
enum class EmulationStatus : std::int32_t { kUnknown = 0, kNative = 1, kEmulated = 2 };

EmulationStatus GetEmulationStatus();
// "Linux <release>" followed by the distribution's name in parentheses when /etc/os-release gives one,
// unless the host set a text of its own.
UTF8String GetOSVersionString();

}  // namespace zorvcore::utility

namespace zorvcore::config {

struct ClientIdentity {
  UTF16String name = u"Zorv Host";
  UTF16String shortName = u"zorvhost";
  UTF16String platform = u"Linux";
  UTF16String companyName = u"Morvex";
  UTF16String version = u"0.1.0";  // dot-separated numbers
  UTF16String buildNumber = u"0.Local";
  UTF16String baseVEKCode = u"ZHST";
  UTF16String betaVEKCode;          // the product code of beta builds; empty: the base code
  UTF16String applicationLanguage;  // language_REGION ("en_US"); empty: from the environment
                                    // (LC_ALL, LC_MESSAGES, LANG), else "en_US"
  UTF8String osVersion;             // empty: detected
  utility::EmulationStatus emulationStatus = utility::EmulationStatus::kNative;
  bool isBeta = false;
  bool isBetaPrime = false;
  bool isHeadless = false;
  bool isAutomation = false;
};

// The identity as set (empty fields that have a detected default come back filled in).
ClientIdentity GetClientIdentity();
void SetClientIdentity(const ClientIdentity& identity);
// Moves with every SetClientIdentity, once the new identity is in place; reading it takes no lock. What was made
// from the identity read after the generation was may be kept for as long as the generation stays the same.
std::uint64_t GetClientIdentityGeneration();

UTF16String GetClientName();
UTF16String GetClientShortName();
UTF16String GetClientPlatform();
UTF16String GetCompanyName();
UTF16String GetClientVersion();
UTF16String GetClientBuildNumber();
// The beta product code in beta builds that have one, else the base code.
UTF16String GetVEKCodeMaybeBeta();
UTF16String GetBaseVEKCode();
bool IsVEKCodeAvailable();
bool IsBeta();
bool IsBetaPrime();
bool GetAppIsHeadless();
bool IsRunningInAutomationEnvironment();

// Sets an identity for one scope and restores the former one afterwards.
class ScClientIdentity {
 public:
  explicit ScClientIdentity(const ClientIdentity& identity) : mFormer(GetClientIdentity()) {
    SetClientIdentity(identity);
  }
  ~ScClientIdentity() { SetClientIdentity(mFormer); }
  ScClientIdentity(const ScClientIdentity&) = delete;
  ScClientIdentity& operator=(const ScClientIdentity&) = delete;

 private:
  ClientIdentity mFormer;
};

}  // namespace zorvcore::config

namespace zorvcore::versioninfo {

// The first two numbers of the client version ("0.1" for "0.1.1").
StdString GetMajorMinorVersionString();
// The client version and the build number joined by a blank ("0.1.1 243-increment").
StdString GetAppFullVersionString();

}  // namespace zorvcore::versioninfo
