// Client identity set by the host, with its defaults, and the values derived from it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <zorvcore/ClientIdentity.h>
#include <zorvcore/Locale.h>

namespace {

using namespace zorvcore;
using namespace zorvcore::config;

// The tests put a ClientIdentity in force through a ScClientIdentity and read it back through the
// getters, some of which return a field as it is and others a value worked out from several. When
// the scope ends the former identity applies again, so cases do not affect each other. A
// generation number rises with each set, including the one that restores. Where the identity names
// no language, the environment variables decide, and ScEnvironment changes those for one case at a
// time.
TEST(ClientIdentity, DefaultsAreUsable) {
  EXPECT_FALSE(GetClientName().empty());
  EXPECT_GE(GetVEKCodeMaybeBeta().size(), 3u);
  EXPECT_TRUE(IsVEKCodeAvailable());
  // Five characters is the form of "en_US", language and region without an encoding.
  EXPECT_EQ(Locale::ApplicationLanguage().size(), 5u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(UTF8ToStd8String(utility::GetOSVersionString()).rfind("Linux ", 0), 0u);
  EXPECT_EQ(utility::GetEmulationStatus(), utility::EmulationStatus::kNative);
  EXPECT_FALSE(GetAppIsHeadless());
}

TEST(ClientIdentity, HostValuesApplyForTheScope) {
  // Read before the scope, so that the last check can show the earlier identity coming back.
  const UTF16String formerName = GetClientName();
  {
    ClientIdentity identity;
    identity.name = u"Sample";
    identity.companyName = u"Company";
    identity.version = u"0.1.1";
    identity.buildNumber = u"243-increment";
    identity.applicationLanguage = u"fr_FR";
    identity.osVersion = "Test OS 1"_u8;
    identity.emulationStatus = utility::EmulationStatus::kEmulated;
    identity.isHeadless = true;
    identity.isAutomation = true;
    identity.isBetaPrime = true;
    ScClientIdentity scoped(identity);
    EXPECT_EQ(GetClientName(), u"Sample");
    EXPECT_EQ(GetCompanyName(), u"Company");
    EXPECT_EQ(GetClientBuildNumber(), u"243-increment");
    EXPECT_EQ(Locale::ApplicationLanguage(), u"fr_FR");
    EXPECT_EQ(utility::GetOSVersionString(), "Test OS 1"_u8);
    EXPECT_EQ(utility::GetEmulationStatus(), utility::EmulationStatus::kEmulated);
    EXPECT_TRUE(GetAppIsHeadless());
    EXPECT_TRUE(IsRunningInAutomationEnvironment());
    EXPECT_TRUE(IsBetaPrime());
    EXPECT_EQ(versioninfo::GetMajorMinorVersionString(), "0.1");
    // The full version is version, a space and build number; the major and minor form above stops
    // before the second dot.
    EXPECT_EQ(versioninfo::GetAppFullVersionString(), "0.1.1 243-increment");
  }
  EXPECT_EQ(GetClientName(), formerName);
}

TEST(ClientIdentity, GenerationMovesWithEverySetAndOnlyThen) {
  const std::uint64_t before = GetClientIdentityGeneration();
  (void)GetClientIdentity();
  (void)GetClientName();
  // Reads leave the number alone, so an equal generation means that no identity was set in
  // between.
  EXPECT_EQ(GetClientIdentityGeneration(), before);
  std::uint64_t during = 0;
  {
    ClientIdentity identity = GetClientIdentity();
    ScClientIdentity same(identity);  // an unchanged identity set again is a change as well
    during = GetClientIdentityGeneration();
    EXPECT_GT(during, before);
  }
  // Restoring the former identity counts as a set of its own, so the number rises again and does
  // not return to its earlier value.
  EXPECT_GT(GetClientIdentityGeneration(), during);
}

TEST(ClientIdentity, ProductCodeOfBetaBuilds) {
  struct Case {
    bool beta;
    const char16_t* betaCode;
    const char16_t* expected;
  };
  // The beta code is ignored outside beta builds, used in them, and replaced by the base code when
  // it is empty.
  for (const Case& c : {Case{false, u"PRODBETA", u"PROD"}, Case{true, u"PRODBETA", u"PRODBETA"},
                        Case{true, u"", u"PROD"}}) {
    ClientIdentity identity;
    identity.baseVEKCode = u"PROD";
    identity.betaVEKCode = c.betaCode;
    identity.isBeta = c.beta;
    ScClientIdentity scoped(identity);
    EXPECT_EQ(GetVEKCodeMaybeBeta(), c.expected);
    EXPECT_EQ(GetBaseVEKCode(), u"PROD");
  }
}

TEST(ClientIdentity, MajorMinorVersion) {
  struct Case {
    const char16_t* version;
    const char* majorMinor;
  };
  for (const Case& c : {Case{u"0.1.1", "0.1"}, Case{u"12.3", "12.3"}, Case{u"7", "7"}, Case{u"1.2.3.4", "1.2"}}) {
    ClientIdentity identity;
    identity.version = c.version;
    ScClientIdentity scoped(identity);
    EXPECT_EQ(versioninfo::GetMajorMinorVersionString(), c.majorMinor);
  }
}

// Sets (or, with nullptr, removes) an environment variable for one scope.
class ScEnvironment {
 public:
  ScEnvironment(const char* name, const char* value) : mName(name) {
    // The value is copied because a later setenv can invalidate the pointer from getenv. mFormer
    // stays without a value if the variable was unset, which differs from being set to "".
    if (const char* former = std::getenv(name)) mFormer = former;
    Set(value);
  }
  // A variable that did not exist before is removed again, not left behind empty.
  ~ScEnvironment() { Set(mFormer ? mFormer->c_str() : nullptr); }

 private:
  void Set(const char* value) {
    if (value != nullptr) {
      ::setenv(mName, value, 1);
    } else {
      ::unsetenv(mName);
    }
  }
  // Only the pointer is kept, so the name must outlive the object; the callers pass literals.
  const char* mName;
  std::optional<std::string> mFormer;
};

TEST(ClientIdentity, LanguageDefaultsToTheEnvironment) {
  struct Case {
    const char* all;
    const char* messages;
    const char* lang;
    const char16_t* language;
  };
  // The first variable that is set and not empty wins, in the order LC_ALL, LC_MESSAGES, LANG. An
  // encoding suffix is dropped, so "de_DE.UTF-8" gives "de_DE", and "C", "english" or nothing at
  // all gives "en_US".
  for (const Case& c : {Case{nullptr, nullptr, "de_DE.UTF-8", u"de_DE"}, Case{nullptr, nullptr, "pt_BR", u"pt_BR"},
                        Case{nullptr, nullptr, "C", u"en_US"}, Case{nullptr, nullptr, "C.UTF-8", u"en_US"},
                        Case{nullptr, nullptr, "english", u"en_US"}, Case{nullptr, nullptr, nullptr, u"en_US"},
                        Case{nullptr, "fr_CA.UTF-8", "de_DE", u"fr_CA"}, Case{"it_IT", "fr_CA", "de_DE", u"it_IT"},
                        Case{"", "fr_CA", "de_DE", u"fr_CA"}}) {
    ScEnvironment all("LC_ALL", c.all);
    ScEnvironment messages("LC_MESSAGES", c.messages);
    ScEnvironment lang("LANG", c.lang);
    // Declared after the three variables, so it is made once they are set and goes away before
    // they are restored.
    ScClientIdentity scoped(ClientIdentity{});
    EXPECT_EQ(Locale::ApplicationLanguage(), c.language) << (c.lang ? c.lang : "(none)");
  }
}

}  // namespace
