// The common event metadata: version, platform, language and build-label rules, the keys kept when
// present, and a label and OS version that follow each call's bit and the identity of the moment.
#include <gtest/gtest.h>
#include <zorvcore/Assert.h>
#include <zorvcore/ClientIdentity.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AnalyticsTestText.h"
#include "FreshProcess.h"
#include "PrefsFolder.h"
#include "zorvappsupport/analytics/IZORVCoreGlobals.h"
#include "zorvappsupport/analytics/SDMCommonMetadata.h"
#include "zorvappsupport/analytics/SDMEvent.h"
#include "zorvappsupport/analytics/SDMMachineID.h"

namespace zorvappsupport::analytics {
namespace {

using namespace zorvcore::literals;
using zorvcore::utility::EmulationStatus;
using Arch = mock::IZORVCoreGlobals::CPUArchitecture;

using zorvtest::FailedCheck;
using zorvtest::Text;
using zorvtest::ValueOf;

// A provider whose answers are plain fields: a test changes the one it is about and leaves the
// rest at values that pass the format checks.
struct FakeGlobals : mock::IZORVCoreGlobals {
  zorvcore::UTF16String code = u"ZRVT";
  zorvcore::UTF16String version = u"0.1.1";
  zorvcore::UTF16String build = u"243-increment";
  zorvcore::UTF16String platform = u"Macintosh";
  zorvcore::UTF16String language = u"en_US";
  bool betaPrime = false;
  EmulationStatus emulation = EmulationStatus::kNative;
  Arch architecture = kX86_64;
  // Mutable because it is counted in a const getter. The increment is not synchronised, so an
  // object must stay with one thread.
  mutable int emulationQueries = 0;

  zorvcore::UTF16String GetVEKCodeMaybeBeta() const override { return code; }
  zorvcore::UTF16String GetClientVersion() const override { return version; }
  zorvcore::UTF16String GetClientBuildNumber() const override { return build; }
  zorvcore::UTF16String GetClientPlatform() const override { return platform; }
  zorvcore::UTF16String GetApplicationLanguage() const override { return language; }
  bool IsBetaPrime() const override { return betaPrime; }
  EmulationStatus GetEmulationStatus() const override {
    ++emulationQueries;
    return emulation;
  }
  Arch GetCPUArchitecture() const override { return architecture; }
};

class SDMCommonMetadata : public ::testing::Test {
 protected:
  // Filling the metadata can create a device id file, so every test gets its own preferences
  // folder.
  zorvtest::ScPrefsFolder mPrefs;
};

TEST_F(SDMCommonMetadata, VersionIsThreeNumbersThenTheBuild) {
  struct Case {
    const char16_t* version;
    const char16_t* build;
    const char* expected;  // or the failed check
    std::size_t assertions;
  };
  const Case cases[] = {
      {u"0.1", u"243-increment", "0.1.0.243-increment", 0},
      {u"0.1.1", u"33434-Local-increment", "0.1.1.33434-Local-increment", 0},
      {u"0.1.3", u"243.Local", "0.1.3.243.Local", 0},
      {u"0.1.3.245-increment", u"243-increment", "0.1.3.243-increment", 1},
      {u"10.20.30.40.50", u"7", "10.20.30.7", 1},
      {u"1.", u"2", "1..0.2", 0},
      {u"0", u"243", "firstDot != std::string::npos", 0},
      {u"", u"243", "firstDot != std::string::npos", 0},
  };
  for (const auto& c : cases) {
    FakeGlobals globals;
    globals.version = c.version;
    globals.build = c.build;
    zorvcore::debug::ScAssertCapture asserts;
    std::string result;
    const std::string failedCheck = FailedCheck([&] { result = Text(GetVersionString(&globals)); });
    // On a throw the result is still empty and takes the text of the failed check, so one expected
    // column serves both outcomes.
    if (failedCheck != "(no throw)") result = failedCheck;
    EXPECT_EQ(result, c.expected) << zorvcore::UTF16ToStd8String(c.version);
    // Fatal, since the lines below index the first report and need it to exist.
    ASSERT_EQ(asserts.Count(), c.assertions) << zorvcore::UTF16ToStd8String(c.version);
    if (c.assertions == 1) {
      EXPECT_EQ(asserts.Reports()[0].condition, "thirdDot == zorvcore::UTF8String::npos");
      EXPECT_EQ(asserts.Reports()[0].function, "zorvappsupport::analytics::GetVersionString");
    }
  }
}

TEST_F(SDMCommonMetadata, PlatformCarriesTheArchitectureSuffix) {
  struct Case {
    Arch architecture;
    EmulationStatus emulation;
    const char* expected;
    int emulationQueries;
  };
  // The emulation status matters only for x86-64, where just kEmulated adds "-ARM"; kUnknown
  // counts as native. The other architectures must not ask for it at all, hence the expected zero
  // queries. A value outside the enumeration gets no suffix.
  const Case cases[] = {
      {Arch::kX86_64, EmulationStatus::kNative, "Macintosh-x86:64", 1},
      {Arch::kX86_64, EmulationStatus::kUnknown, "Macintosh-x86:64", 1},
      {Arch::kX86_64, EmulationStatus::kEmulated, "Macintosh-ARM-x86:64", 1},
      {Arch::kARM64, EmulationStatus::kEmulated, "Macintosh-ARM:64", 0},
      {Arch::kARM64, EmulationStatus::kNative, "Macintosh-ARM:64", 0},
      {static_cast<Arch>(7), EmulationStatus::kEmulated, "Macintosh", 0},
  };
  for (const auto& c : cases) {
    FakeGlobals globals;
    globals.architecture = c.architecture;
    globals.emulation = c.emulation;
    SDMEvent::DataMap data;
    SDMEvent::AddCommonMetadata(data, kUseAutomaticLabelling, &globals);
    EXPECT_EQ(ValueOf(data, "source.platform"), c.expected);
    EXPECT_EQ(globals.emulationQueries, c.emulationQueries) << c.expected;
  }
}

TEST_F(SDMCommonMetadata, LanguageTurnsItsFirstUnderscoreIntoAHyphen) {
  // Only the first underscore changes, so "zh_Hant_TW" keeps its second one. Text without an
  // underscore, even empty text, is stored as it is.
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"en_US", "en-US"}, {u"pt_BR", "pt-BR"}, {u"zh_Hant_TW", "zh-Hant_TW"}, {u"en", "en"}, {u"", ""}};
  for (const auto& [language, expected] : cases) {
    FakeGlobals globals;
    globals.language = language;
    SDMEvent::DataMap data;
    SDMEvent::AddCommonMetadata(data, kUseAutomaticLabelling, &globals);
    EXPECT_EQ(ValueOf(data, "event.language"), expected);
  }
}

TEST_F(SDMCommonMetadata, BuildLabelFollowsBetaPrimeTheBitAndAutomation) {
  struct Case {
    bool betaPrime;
    // Held as a number so that 7 can be tried as well.
    std::uint32_t bit;
    bool automation;
    const char* expected;
  };
  // Beta prime wins over any bit. Otherwise only kIfStableRelease gives "release", and everything
  // else, including 7, falls back to "prerelease". Automation is then appended to whichever label
  // was chosen.
  const Case cases[] = {
      {false, kUseAutomaticLabelling, false, "prerelease"},
      {false, kIfStablePrerelease, false, "prerelease"},
      {false, kIfStableRelease, false, "release"},
      {false, 7, false, "prerelease"},
      {true, kIfStableRelease, false, "betaprime"},
      {true, kUseAutomaticLabelling, false, "betaprime"},
      {false, kIfStableRelease, true, "release+automation"},
      {false, kIfStablePrerelease, true, "prerelease+automation"},
      {true, kIfStablePrerelease, true, "betaprime+automation"},
  };
  for (const auto& c : cases) {
    // Changes a copy of the current identity, so the fields not under test keep their values.
    auto identity = zorvcore::config::GetClientIdentity();
    identity.isAutomation = c.automation;
    const zorvcore::config::ScClientIdentity scoped(identity);
    FakeGlobals globals;
    globals.betaPrime = c.betaPrime;
    EXPECT_EQ(Text(GetSDMBuildLabel(static_cast<SDMProverbialBit>(c.bit), &globals)), c.expected);
  }
}

TEST_F(SDMCommonMetadata, BuildLabelWithoutProviderAsksTheClientIdentity) {
  for (const bool betaPrime : {false, true}) {
    auto identity = zorvcore::config::GetClientIdentity();
    identity.isBetaPrime = betaPrime;
    identity.isAutomation = false;
    const zorvcore::config::ScClientIdentity scoped(identity);
    // The release bit is passed both times, so only the identity's beta prime flag can make the
    // difference.
    EXPECT_EQ(Text(GetSDMBuildLabel(kIfStableRelease, nullptr)), betaPrime ? "betaprime" : "release");
  }
}

TEST_F(SDMCommonMetadata, ShortProductCodeOrVersionWithoutPeriodStopsPartWay) {
  struct Case {
    const char16_t* code;
    const char16_t* version;
    const char* failedCheck;
    std::set<std::string> keys;
  };
  // The keys left behind show the order of filling: the category first, then the product code,
  // then the version. "AB" is too short and stops after the category, while "ABC" with version "0"
  // gets its name in before the version check throws. What was written before the throw stays in
  // the map.
  const Case cases[] = {
      {u"AB", u"0.1.1", "globalsP->GetVEKCodeMaybeBeta().length() >= 3", {"event.category"}},
      {u"", u"0.1.1", "globalsP->GetVEKCodeMaybeBeta().length() >= 3", {"event.category"}},
      {u"ABC", u"0", "firstDot != std::string::npos", {"event.category", "source.name"}},
  };
  for (const auto& c : cases) {
    FakeGlobals globals;
    globals.code = c.code;
    globals.version = c.version;
    SDMEvent::DataMap data;
    EXPECT_EQ(FailedCheck([&] { SDMEvent::AddCommonMetadata(data, kUseAutomaticLabelling, &globals); }), c.failedCheck);
    std::set<std::string> keys;
    for (const auto& [key, value] : data) keys.insert(key);
    EXPECT_EQ(keys, c.keys) << c.failedCheck;
  }
}

TEST_F(SDMCommonMetadata, FillsTheEightKeysAndKeepsThoseAlreadyThere) {
  FakeGlobals globals;
  globals.code = u"ABC";
  // Two of the eight keys are set beforehand with values the provider would not give, so a key
  // that was overwritten would show.
  SDMEvent::DataMap data{{"source.version", "mine"_u8}, {"event.category", "MOBILE"_u8}};
  zorvcore::debug::ScAssertCapture asserts;
  SDMEvent::AddCommonMetadata(data, kUseAutomaticLabelling, &globals);
  EXPECT_EQ(asserts.Count(), 0u);
  EXPECT_EQ(data.size(), 8u);
  EXPECT_EQ(ValueOf(data, "event.category"), "MOBILE");
  EXPECT_EQ(ValueOf(data, "source.version"), "mine");
  EXPECT_EQ(ValueOf(data, "source.name"), "ABC");
  EXPECT_EQ(ValueOf(data, "source.platform"), "Macintosh-x86:64");
  EXPECT_EQ(ValueOf(data, "event.language"), "en-US");
  EXPECT_NE(ValueOf(data, "event.build"), "(absent)");
  EXPECT_EQ(ValueOf(data, "source.os_version"), Text(zorvcore::utility::GetOSVersionString()));
  EXPECT_EQ(ValueOf(data, "event.device_guid"), Text(GetCachedMachineID(false)));
  // A GUID in text form has 36 characters: 32 hexadecimal digits and four hyphens.
  EXPECT_EQ(ValueOf(data, "event.device_guid").size(), 36u);
  const auto once = data;
  // With all keys present, neither the new product code nor the other bit may change anything, the
  // build label included.
  globals.code = u"XYZ";
  SDMEvent::AddCommonMetadata(data, kIfStableRelease, &globals);
  EXPECT_EQ(data, once);
}

TEST_F(SDMCommonMetadata, BuiltInProviderAnswersFromTheClientIdentity) {
  auto identity = zorvcore::config::GetClientIdentity();
  identity.baseVEKCode = u"ZHST";
  identity.version = u"3.4";
  identity.buildNumber = u"77.Local";
  identity.applicationLanguage = u"fr_CA";
  const zorvcore::config::ScClientIdentity scoped(identity);
  SDMEvent event("TEST", "Sdm", "metadata", "built-in");
  // No provider is passed, so the values come from the identity set above. Version "3.4" and build
  // "77.Local" join to "3.4.0.77.Local" by the same filling rule as with a given provider.
  event.AddCommonMetadata(kUseAutomaticLabelling);
  const auto& data = event.GetData();
  EXPECT_EQ(ValueOf(data, "event.category"), "DESKTOP");
  EXPECT_EQ(ValueOf(data, "source.name"), "ZHST");
  EXPECT_EQ(ValueOf(data, "source.version"), "3.4.0.77.Local");
  EXPECT_EQ(ValueOf(data, "source.platform"), "Win-x86:64");
  EXPECT_EQ(ValueOf(data, "event.language"), "fr-CA");
  EXPECT_EQ(ValueOf(data, "event.device_guid").size(), 36u);
}

// The constant exists only so that the body is registered during static initialisation, before any
// test asks for it by name.
const bool kEveryCallBody =
    zorvtest::RegisterFreshProcessBody("SDMCommonMetadata.EveryCall", [](const std::filesystem::path& folder) {
      const zorvtest::ScPrefsFolder prefs(folder);  // the child's preferences
      auto identity = zorvcore::config::GetClientIdentity();
      identity.isBetaPrime = false;
      identity.isAutomation = false;
      const zorvcore::config::ScClientIdentity release(identity);
      std::string labels;
      // The first caller passes bit 0, as the flag client and the feedback transport do.
      for (const auto bit : {kUseAutomaticLabelling, kIfStableRelease, kIfStablePrerelease, kIfStableRelease}) {
        SDMEvent::DataMap data;
        SDMEvent::AddCommonMetadata(data, bit, nullptr);
        labels += ValueOf(data, "event.build") + " ";
      }
      FakeGlobals globals;
      // The identity says no beta prime here, so "betaprime" can come only from the provider.
      globals.betaPrime = true;
      SDMEvent::DataMap provided;
      SDMEvent::AddCommonMetadata(provided, kIfStableRelease, &globals);
      identity.osVersion = "Another OS 9"_u8;
      identity.isAutomation = true;
      // Nested inside the release identity and destroyed before it, as locals go in reverse order.
      const zorvcore::config::ScClientIdentity changed(identity);
      SDMEvent event("TEST", "Sdm", "metadata", "changed");
      event.AddCommonMetadata(kIfStableRelease);
      return labels + ValueOf(provided, "event.build") + " " + ValueOf(event.GetData(), "event.build") + " " +
             ValueOf(event.GetData(), "source.os_version");
    });

TEST_F(SDMCommonMetadata, EveryCallHonoursItsBitAndTheIdentityOfTheMoment) {
  EXPECT_EQ(zorvtest::RunInFreshProcess("SDMCommonMetadata.EveryCall", mPrefs.Root()),
            "prerelease release prerelease release betaprime release+automation Another OS 9");
}

const bool kMissingDeviceIDBody =
    zorvtest::RegisterFreshProcessBody("SDMCommonMetadata.MissingDeviceID", [](const std::filesystem::path& folder) {
      const zorvtest::ScPrefsFolder prefs(folder);
      // A directory in the place of the id file keeps it from being read or written as a file.
      std::filesystem::create_directories(prefs.DeviceIDFile());  // no id can be had
      FakeGlobals globals;
      SDMEvent::DataMap without;
      std::string reported;
      {
        // The inner block ends the capture before the second attempt, so the text holds only the
        // reports of the failed one.
        zorvcore::debug::ScAssertCapture asserts;
        SDMEvent::AddCommonMetadata(without, kUseAutomaticLabelling, &globals);
        for (const auto& report : asserts.Reports()) reported += report.function + ":" + report.condition + ";";
      }
      // The directory is empty, so remove can delete it. The second call in the same process must
      // then get an id, which shows that the failure was not remembered.
      std::filesystem::remove(prefs.DeviceIDFile());
      SDMEvent::DataMap with;
      SDMEvent::AddCommonMetadata(with, kUseAutomaticLabelling, &globals);
      // Seven keys are the usual eight without the device id; the rest was filled in despite the
      // failure.
      return std::to_string(without.size()) + " " + ValueOf(without, "event.device_guid") + " " + reported + " " +
             std::to_string(ValueOf(with, "event.device_guid").size());
    });

TEST_F(SDMCommonMetadata, MissingDeviceIdIsReportedAndTriedAgain) {
  EXPECT_EQ(zorvtest::RunInFreshProcess("SDMCommonMetadata.MissingDeviceID", mPrefs.Root()),
            "7 (absent) zorvappsupport::analytics::GetCreateMachineID:false;"
            "zorvappsupport::analytics::GetCreateMachineID:false;"
            "zorvappsupport::analytics::SDMEvent::AddCommonMetadata:!machineID.empty(); 36");
}

const bool kConcurrentFirstCallsBody = zorvtest::RegisterFreshProcessBody(
    "SDMCommonMetadata.ConcurrentFirstCalls", [](const std::filesystem::path& folder) {
      const zorvtest::ScPrefsFolder prefs(folder);
      constexpr int kThreads = 8;
      // Sized before the threads start, so each writes to its own element without a lock and
      // nothing is moved under them.
      std::vector<SDMEvent::DataMap> maps(kThreads);
      // Holds the threads back until all have been created, so that their first calls overlap as
      // far as possible.
      std::atomic<bool> go{false};
      std::vector<std::thread> threads;
      for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
          while (!go.load()) std::this_thread::yield();
          // One provider for each thread, because its query counter is changed without
          // synchronisation.
          FakeGlobals globals;
          SDMEvent::AddCommonMetadata(maps[static_cast<std::size_t>(i)], kUseAutomaticLabelling, &globals);
        });
      }
      go = true;
      for (auto& thread : threads) thread.join();
      // Equal values collapse in a set, so a size of one means that all eight threads got the same
      // answer.
      std::set<std::string> ids;
      std::set<std::string> labels;
      for (const auto& data : maps) {
        ids.insert(ValueOf(data, "event.device_guid"));
        labels.insert(ValueOf(data, "event.build"));
      }
      const std::string stored = zorvtest::ReadWholeFile(prefs.DeviceIDFile());
      // If no id could be had, every map would answer "(absent)" and the set would still hold one
      // entry. Comparing it with the file, which holds the id and a newline, rules that out.
      return std::to_string(ids.size()) + " " + std::to_string(labels.size()) + " " +
             (stored == *ids.begin() + "\n" ? "stored" : "not stored: " + stored);
    });

TEST_F(SDMCommonMetadata, ConcurrentFirstCallsMakeOneDeviceId) {
  // A fresh process is needed because earlier tests in this one have already asked for an id, and
  // the calls would no longer be the first.
  EXPECT_EQ(zorvtest::RunInFreshProcess("SDMCommonMetadata.ConcurrentFirstCalls", mPrefs.Root()), "1 1 stored");
}

}  // namespace
}  // namespace zorvappsupport::analytics
