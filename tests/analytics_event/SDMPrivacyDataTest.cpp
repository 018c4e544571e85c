// Hiding private values: salted SHA-256 digests in upper-case hexadecimal, checked against sha256sum.
#include <gtest/gtest.h>
#include <zorvcore/Assert.h>

#include <cstdio>
#include <regex>
#include <string>

#include "AnalyticsTestText.h"
#include "FreshProcess.h"
#include "PrefsFolder.h"
#include "zorvappsupport/analytics/SDMEvent.h"
#include "zorvappsupport/analytics/SDMMachineID.h"

namespace zorvappsupport::analytics {
namespace {

using namespace zorvcore::literals;
using zorvcore::UTF8String;

using zorvtest::Text;
// A key that the event does not hold reads as "(absent)", which keeps it apart from a key with an
// empty value.
std::string Plain(const SDMEvent& event, const std::string& key) { return zorvtest::ValueOf(event.GetData(), key); }

// SHA-256 of `bytes` by the system's sha256sum, in upper case.
std::string Sha256SumUpper(const std::string& bytes) {
  // The bytes go through a file so that quotes or non-ASCII text in them never meet the shell. The
  // name is fixed and each call overwrites it.
  const auto path = zorvtest::TestEnvironment::Root() / "digest-input.bin";
  zorvtest::WriteWholeFile(path, bytes);
  FILE* pipe = ::popen(("sha256sum '" + path.string() + "'").c_str(), "r");
  if (pipe == nullptr) return "(sha256sum failed)";
  // The tool prints 64 hexadecimal digits and then the file name, so reading stops after 64. If
  // the tool fails, the digest comes out shorter and the comparison in the test fails.
  char hex[65] = {};
  const std::size_t read = std::fread(hex, 1, 64, pipe);
  ::pclose(pipe);
  std::string digest(hex, read);
  // The inner cast is needed because toupper is undefined for negative values, which a plain char
  // can hold.
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return digest;
}

// The event value and test.data hold the same text under different keys, so their digests can be
// compared. The third value has two-byte UTF-8 characters, which shows that bytes are hashed and
// not converted text.
SDMEvent EventWithPrivateValues() {
  SDMEvent event("TEST", "Sdm", "privacy", "digest");
  event.AddValue("test value"_u8, kUGCPIIObfuscated);
  event.AddSDMData("test", "data", "test value"_u8, kUGCPIIObfuscated);
  event.AddSDMData("user", "query", "caf\xc3\xa9 cr\xc3\xa8me"_u8, kUGCPIIObfuscated);
  return event;
}

class SDMPrivacyData : public ::testing::Test {
 protected:
  // The folder must be declared before the salt: members are initialized in this order, and the
  // salt may be created by that very call. As the salt is cached for the whole process, it can
  // stem from an earlier test's folder, so tests compare with mSalt and not with the file.
  zorvtest::ScPrefsFolder mPrefs;
  std::string mSalt = Text(GetCachedMachineID(true));
};

TEST_F(SDMPrivacyData, DigestIsTheSaltedSha256OfTheValue) {
  ASSERT_EQ(mSalt.size(), 36u);
  SDMEvent anonymous = EventWithPrivateValues();
  SDMEvent identified = anonymous;
  anonymous.ObfuscatePrivacyData(nullptr);
  const std::string userID = "someone@MorvexID";
  identified.ObfuscatePrivacyData(&userID);

  // The hashed bytes are the value, the salt and, when given, the user id, with nothing between
  // them. "test value" with the salt makes 10 + 36 = 46 bytes, and with the 16 characters of this
  // user id 62.
  EXPECT_EQ(Plain(anonymous, "user.query"), Sha256SumUpper("caf\xc3\xa9 cr\xc3\xa8me" + mSalt));
  EXPECT_EQ(Plain(anonymous, "event.value"), Sha256SumUpper("test value" + mSalt));
  EXPECT_EQ(Plain(identified, "user.query"), Sha256SumUpper("caf\xc3\xa9 cr\xc3\xa8me" + mSalt + userID));
  EXPECT_EQ(Plain(identified, "event.value"), Sha256SumUpper("test value" + mSalt + userID));
}

TEST_F(SDMPrivacyData, EqualValuesGiveEqualDigestsAndThePrivacyDataStays) {
  SDMEvent event = EventWithPrivateValues();
  const auto privacyBefore = event.GetPrivacyData();
  EXPECT_EQ(Plain(event, "event.value"), "(absent)");
  event.ObfuscatePrivacyData(nullptr);
  const std::regex hex("[0-9A-F]{64}");
  for (const char* key : {"event.value", "test.data", "user.query"}) {
    EXPECT_TRUE(std::regex_match(Plain(event, key), hex)) << key << ": " << Plain(event, key);
  }
  // The key takes no part in the digest, so equal values can be matched across keys. The user id
  // does take part: the second event below has the same values and yet other digests.
  EXPECT_EQ(Plain(event, "event.value"), Plain(event, "test.data"));
  EXPECT_NE(Plain(event, "event.value"), Plain(event, "user.query"));
  EXPECT_EQ(event.GetPrivacyData(), privacyBefore);

  SDMEvent other = EventWithPrivateValues();
  const std::string userID = "NOPERSONGUID@MorvexID";
  other.ObfuscatePrivacyData(&userID);
  EXPECT_EQ(Plain(other, "event.value"), Plain(other, "test.data"));
  EXPECT_NE(Plain(other, "event.value"), Plain(event, "event.value"));
}

TEST_F(SDMPrivacyData, PlainKeysAndEmptyValuesAndRepeatedCalls) {
  SDMEvent event("TEST", "Sdm", "privacy", "digest");
  event.AddSDMData("user", "name", "Plain Name"_u8);
  {
    zorvcore::debug::ScAssertCapture asserts;
    event.AddSDMData("user", "name", "Secret Name"_u8, kUGCPIIObfuscated);  // reported; stands in both maps
  }
  // An empty value stays empty. A digest of the salt alone would look like a real value and be the
  // same for every blank field.
  event.AddSDMData("user", "blank", UTF8String(), kUGCPIIObfuscated);
  event.AddSDMData("user", "nul", UTF8String("ab\0cd"_u8), kUGCPIIObfuscated);
  event.ObfuscatePrivacyData(nullptr);
  EXPECT_EQ(Plain(event, "user.name"), "Plain Name");
  EXPECT_EQ(Plain(event, "user.blank"), "");
  EXPECT_EQ(Plain(event, "user.nul"), Sha256SumUpper("ab" + mSalt));  // the value ends at its first NUL
  // The second call must not hash the digests again, nor replace them with new ones. It finds the
  // keys filled and leaves them.
  const auto once = event.GetData();
  event.ObfuscatePrivacyData(nullptr);
  EXPECT_EQ(event.GetData(), once);

  SDMEvent noPrivateData("TEST", "Sdm", "privacy", "digest");
  const auto before = noPrivateData.GetData();
  noPrivateData.ObfuscatePrivacyData(nullptr);
  EXPECT_EQ(noPrivateData.GetData(), before);
}

TEST_F(SDMPrivacyData, EmptyUserIdFailsAtTheFirstNonEmptyValue) {
  SDMEvent event("TEST", "Sdm", "privacy", "digest");
  // The entries are handled in key order, so the keys a, b and c fix which one comes first. The
  // blank value needs no digest and therefore passes without the user id being looked at.
  event.AddSDMData("a", "blank", UTF8String(), kUGCPIIObfuscated);
  event.AddSDMData("b", "first", "x"_u8, kUGCPIIObfuscated);
  event.AddSDMData("c", "second", "y"_u8, kUGCPIIObfuscated);
  const std::string empty;
  try {
    event.ObfuscatePrivacyData(&empty);
    ADD_FAILURE() << "no throw";
  } catch (const sdm_incorrect_format_error& error) {
    EXPECT_STREQ(error.what(), "inMorvexIDP0 && !inMorvexIDP0->empty()");
  }
  // The exception leaves the event partly done: the blank entry before the failure has been
  // written, while the failing one and those after it have not. A null user id means anonymous,
  // but an empty one is an error.
  EXPECT_EQ(Plain(event, "a.blank"), "");
  EXPECT_EQ(Plain(event, "b.first"), "(absent)");
  EXPECT_EQ(Plain(event, "c.second"), "(absent)");
}

// The salt is cached per process, so its absence can only be tested in a process that has not yet
// had one.
const bool kWithoutSaltBody =
    zorvtest::RegisterFreshProcessBody("SDMPrivacyData.WithoutSalt", [](const std::filesystem::path& folder) {
      const zorvtest::ScPrefsFolder prefs(folder);
      std::filesystem::create_directories(prefs.SaltFile());  // the salt can be neither read nor written
      zorvcore::debug::ScAssertCapture asserts;
      // This event has no private value, so the throw below can come only from the salt check,
      // which runs ahead of the loop over the entries.
      SDMEvent event("TEST", "Sdm", "privacy", "no-salt");
      const auto before = event.GetData();
      std::string result;
      try {
        event.ObfuscatePrivacyData(nullptr);
        result = "no throw";
      } catch (const sdm_incorrect_format_error& error) {
        result = error.what();
      }
      result += event.GetData() == before ? " unchanged" : " changed";
      std::filesystem::remove(prefs.SaltFile());
      // With the folder gone the salt can be made. The digest appears only if the earlier failure
      // was not kept in the cache.
      event.AddSDMData("user", "query", "v"_u8, kUGCPIIObfuscated);
      event.ObfuscatePrivacyData(nullptr);
      return result + (event.GetData().contains("user.query") ? " retried" : " not retried");
    });

TEST(SDMPrivacyDataWithoutSalt, ThrowsBeforeLookingAtAnyEntryAndRetriesLater) {
  zorvtest::ScPrefsFolder prefs;
  EXPECT_EQ(zorvtest::RunInFreshProcess("SDMPrivacyData.WithoutSalt", prefs.Root()), "!salt.empty() unchanged retried");
}

}  // namespace
}  // namespace zorvappsupport::analytics
