/*
 * Holds one client identity for the whole process and hands out copies of it or of single fields.
 * Setting an identity first fills an empty language and OS version from the environment and the
 * system, then stores the result under sIdentityMutex and raises a generation counter. Readers of
 * the identity take the same mutex, so one call sees one complete identity, while two calls in a
 * row may see different ones.
 */
#include <zorvcore/ClientIdentity.h>

#include <sys/utsname.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "KeyValueText.h"

namespace zorvcore {
namespace {

std::mutex sIdentityMutex;  // guards the identity of IdentityLocked
// Starts at 1 and grows by one with each SetClientIdentity, so a caller that remembers 0 finds its
// copy out of date at once.
std::atomic<std::uint64_t> sIdentityGeneration{1};

// "de_DE" from the locale of messages (LC_ALL, else LC_MESSAGES, else LANG) such as "de_DE.UTF-8"; nothing for
// "C", "POSIX" and texts that are not language_REGION.
UTF16String LanguageFromEnvironment() {
  const char* lang = nullptr;
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    lang = std::getenv(variable);
    // An empty variable counts as unset, but a set one ends the search even when unusable:
    // LC_ALL=C with LANG=de_DE gives no language, not de_DE.
    if (lang != nullptr && *lang != '\0') break;
  }
  if (lang == nullptr) return {};
  std::string_view text(lang);
  text = text.substr(0, text.find_first_of(".@"));
  const bool wellFormed = text.size() == 5 && text[2] == '_' && std::islower(static_cast<unsigned char>(text[0])) &&
                          std::islower(static_cast<unsigned char>(text[1])) &&
                          std::isupper(static_cast<unsigned char>(text[3])) &&
                          std::isupper(static_cast<unsigned char>(text[4]));
  return wellFormed ? AsciiToUTF16(text) : UTF16String();
}

// PRETTY_NAME of /etc/os-release, without its quotes.
std::string DistributionName() {
  std::ifstream file("/etc/os-release");
  std::string line;
  while (std::getline(file, line)) {
    const auto keyValue = detail::SplitKeyValue(line);
    if (!keyValue || keyValue->first != "PRETTY_NAME") continue;
    std::string_view value = keyValue->second;
    // The size check keeps a lone quote, which is both front and back, from reaching substr with a
    // length of 1 - 2.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return {};
}

UTF8String DetectOSVersion() {
  struct utsname names {};
  std::string text = "Linux";
  if (::uname(&names) == 0) text = std::string(names.sysname) + " " + names.release;
  const std::string distribution = DistributionName();
  if (!distribution.empty()) text += " (" + distribution + ")";
  return Std8ToUTF8String(text);
}

// Fills the fields whose defaults are detected.
config::ClientIdentity WithDetectedDefaults(config::ClientIdentity identity) {
  if (identity.applicationLanguage.empty()) {
    identity.applicationLanguage = LanguageFromEnvironment();
    if (identity.applicationLanguage.empty()) identity.applicationLanguage = u"en_US";
  }
  if (identity.osVersion.empty()) {
    // Detected once per process and then reused; the language above is looked up again on each
    // call that needs it.
    static const UTF8String sDetected = DetectOSVersion();
    identity.osVersion = sDetected;
  }
  return identity;
}

// The process's identity; call with sIdentityMutex held. Made on first use, so it is ready for static
// initializers of other files too.
config::ClientIdentity& IdentityLocked() {
  static config::ClientIdentity sIdentity = WithDetectedDefaults({});
  return sIdentity;
}

// The result is copied before the lock is released. The mutex is not recursive, so code that
// already holds it must use IdentityLocked directly.
template <typename Field>
Field Read(Field config::ClientIdentity::*field) {
  std::lock_guard lock(sIdentityMutex);
  return IdentityLocked().*field;
}

}  // namespace

namespace config {

ClientIdentity GetClientIdentity() {
  std::lock_guard lock(sIdentityMutex);
  return IdentityLocked();
}

void SetClientIdentity(const ClientIdentity& identity) {
  // Done before locking, so that file and environment reads do not hold up readers.
  ClientIdentity filled = WithDetectedDefaults(identity);
  std::lock_guard lock(sIdentityMutex);
  IdentityLocked() = std::move(filled);
  // Raised once the new identity is in place: whoever sees the new number and then asks for the
  // identity gets that one or a later one.
  sIdentityGeneration.fetch_add(1, std::memory_order_release);
}

std::uint64_t GetClientIdentityGeneration() { return sIdentityGeneration.load(std::memory_order_acquire); }

UTF16String GetClientName() { return Read(&ClientIdentity::name); }
UTF16String GetClientShortName() { return Read(&ClientIdentity::shortName); }
UTF16String GetClientPlatform() { return Read(&ClientIdentity::platform); }
UTF16String GetCompanyName() { return Read(&ClientIdentity::companyName); }
UTF16String GetClientVersion() { return Read(&ClientIdentity::version); }
UTF16String GetClientBuildNumber() { return Read(&ClientIdentity::buildNumber); }
UTF16String GetBaseVEKCode() { return Read(&ClientIdentity::baseVEKCode); }

UTF16String GetVEKCodeMaybeBeta() {
  // One lock covers the flag and both codes; separate Read calls could mix the flag of one
  // identity with the code of another. A beta without its own code falls back to the base code.
  std::lock_guard lock(sIdentityMutex);
  const ClientIdentity& identity = IdentityLocked();
  return identity.isBeta && !identity.betaVEKCode.empty() ? identity.betaVEKCode : identity.baseVEKCode;
}

bool IsVEKCodeAvailable() { return !GetVEKCodeMaybeBeta().empty(); }
bool IsBeta() { return Read(&ClientIdentity::isBeta); }
bool IsBetaPrime() { return Read(&ClientIdentity::isBetaPrime); }
bool GetAppIsHeadless() { return Read(&ClientIdentity::isHeadless); }
bool IsRunningInAutomationEnvironment() { return Read(&ClientIdentity::isAutomation); }

}  // namespace config

namespace utility {
EmulationStatus GetEmulationStatus() { return Read(&config::ClientIdentity::emulationStatus); }
UTF8String GetOSVersionString() { return Read(&config::ClientIdentity::osVersion); }
}  // namespace utility

namespace versioninfo {

StdString GetMajorMinorVersionString() {
  const StdString version = UTF16ToStd8String(config::GetClientVersion());
  const std::size_t firstDot = version.find('.');
  if (firstDot == StdString::npos) return version;
  // "12.3.45" has its second dot at index 4 and gives "12.3"; for "12.3" the search returns npos
  // and the whole text stays.
  return version.substr(0, version.find('.', firstDot + 1));
}

StdString GetAppFullVersionString() {
  const config::ClientIdentity identity = config::GetClientIdentity();
  StdString text = UTF16ToStd8String(identity.version);
  if (!identity.buildNumber.empty()) text += " " + UTF16ToStd8String(identity.buildNumber);
  return text;
}

}  // namespace versioninfo
}  // namespace zorvcore
