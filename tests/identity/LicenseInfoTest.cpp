// The signed-in user's record: storing, announcing on the main thread only, the immediate call, the e-mail-only
// form, and the host's functions.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <zorvcore/Assert.h>
#include <zorvcore/Guid.h>
#include <zorvcore/MainThread.h>

#include "zorvappsupport/cloudservice/CirraneIdentity.h"
#include "zorvappsupport/licenseinfo/LicenseInfo.h"

namespace identitytest {
namespace {

using namespace std::chrono_literals;
using zorvcore::ImmutableString;
using zorvcore::UTF8String;
using zorvcore::operator""_u8;
namespace LicenseInfo = zorvappsupport::LicenseInfo;
using LicenseInfo::LicenseInfoData;

// A record no other test has registered.
LicenseInfoData UniqueRecord() {
  LicenseInfoData record;
  // The fresh id goes into the GUID, the e-mail and the device id. Tests that count announcements
  // rely on this, because registering a record equal to the stored one announces nothing.
  const UTF8String id = zorvcore::Guid::CreateUnique().AsUTF8String();
  record.mUserGUID = id;
  record.mUserEmail = id + "@example.com"_u8;
  record.mServiceLevel = "paid";
  record.mUserName = "Sample Person"_u8;
  record.mAccountType = "type1"_u8;
  record.mDeviceID = "device-"_u8 + id;
  record.mAppID = "app";
  record.mAPIKey = "key";
  return record;
}

// Records every announcement with the thread it ran on.
class Listener {
 public:
  // With callNow set, the handler can run before this constructor returns. It captures this
  // object, so the destructor has to disconnect it before the vectors go away.
  explicit Listener(bool callNow)
      : mConnection(LicenseInfo::RegisterCurrentUserChangedNotification(
            [this](const LicenseInfoData& record) {
              mRecords.push_back(record);
              mOnMainThread.push_back(zorvcore::threads::CurrentThreadIsMainThread());
            },
            callNow)) {}
  ~Listener() { LicenseInfo::DisconnectCurrentUserChangedNotification(mConnection); }

  std::vector<LicenseInfoData> mRecords;
  std::vector<bool> mOnMainThread;

 private:
  // Must stay declared after the two vectors. Members are built in order of declaration, and
  // connecting may already push the current record into them.
  zorvcore::messaging::Connection mConnection;
};

class LicenseInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zorvcore::threads::RegisterMainThread();
    // Drains announcements that earlier tests queued from worker threads; otherwise they would
    // reach this test's listener and spoil its counts.
    ASSERT_TRUE(zorvcore::threads::PumpMainThreadUntilIdle(5s));
  }
  void TearDown() override {
    // The functions that tests store here capture local variables by reference, so none of them
    // may stay registered once the test body has returned.
    LicenseInfo::RegisterRequestAccessTokenFxn({});
    LicenseInfo::RegisterRequestContinueTokenFxn({});
    LicenseInfo::RegisterRequestQISProfileFxn({});
    LicenseInfo::RegisterMobileAccessTokenFxn({});
  }
};

// Registration is state of the whole process, so this runs in a child process. The "threadsafe"
// style starts the test program afresh for that child, which therefore sees none of the records
// other tests stored. Expectations that fail in the child would not reach the parent, so all
// checks are gathered into ok and passed back as the exit code: 0 only if every check held and
// nothing asserted. A handler connected with the immediate call must stay uncalled while nothing
// is registered.
TEST(LicenseInfoFreshProcessTest, NothingIsRegisteredAtFirst) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        zorvcore::debug::ScAssertCapture asserts;
        LicenseInfoData record = UniqueRecord();
        bool ok = !LicenseInfo::HasRegisteredLicenseInfo() && !LicenseInfo::GetLicenseInfo(record) &&
                  record == LicenseInfoData();
        ok = ok && zorvappsupport::cloudservice::GetCirraneIdentity().IsEmpty() &&
             zorvappsupport::cloudservice::GetQISDeviceID().empty();
        // The e-mail-only form stores without registering or announcing.
        int calls = 0;
        LicenseInfo::RegisterCurrentUserChangedNotification([&](const LicenseInfoData&) { ++calls; }, true);
        LicenseInfo::RegisterUserID("only@example.com"_u8);
        ok = ok && !LicenseInfo::HasRegisteredLicenseInfo() && !LicenseInfo::GetLicenseInfo(record) &&
             record.mUserEmail == "only@example.com"_u8 && record.mUserGUID.empty() && calls == 0;
        std::exit(ok && asserts.Count() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Separates storing from announcing. Once the worker has been joined, the record can be read at
// once, but the listener has heard nothing, because the announcement waits in the main thread's
// queue until that is pumped.
TEST_F(LicenseInfoTest, WorkerRegistrationIsAnnouncedOnlyWhenTheMainQueueIsPumped) {
  Listener listener(false);
  const LicenseInfoData record = UniqueRecord();
  std::thread worker([&] { LicenseInfo::RegisterLicenseInfo(record); });
  worker.join();

  LicenseInfoData stored;
  EXPECT_TRUE(LicenseInfo::GetLicenseInfo(stored));
  EXPECT_EQ(stored, record);
  EXPECT_TRUE(listener.mRecords.empty());

  ASSERT_TRUE(zorvcore::threads::PumpMainThreadUntilIdle(5s));
  ASSERT_EQ(listener.mRecords.size(), 1u);
  EXPECT_EQ(listener.mRecords[0], record);
  EXPECT_TRUE(listener.mOnMainThread[0]);
}

// Both registrations finish before the queue is pumped, so two announcements are waiting and the
// store already holds the second record. Each reads the store when it runs, which gives second,
// second. Announcements that carried their own copy would give first, second.
TEST_F(LicenseInfoTest, EachQueuedAnnouncementCarriesTheRecordStoredWhenItRuns) {
  Listener listener(false);
  const LicenseInfoData first = UniqueRecord();
  const LicenseInfoData second = UniqueRecord();
  std::thread worker([&] {
    LicenseInfo::RegisterLicenseInfo(first);
    LicenseInfo::RegisterLicenseInfo(second);
  });
  worker.join();
  ASSERT_TRUE(zorvcore::threads::PumpMainThreadUntilIdle(5s));
  ASSERT_EQ(listener.mRecords.size(), 2u);
  EXPECT_EQ(listener.mRecords[0], second);
  EXPECT_EQ(listener.mRecords[1], second);
}

// Here registration happens on the main thread, so the listener is called inside
// RegisterLicenseInfo and no pumping is needed before the counts are checked.
TEST_F(LicenseInfoTest, SameRecordAnnouncesOnceAndAnyChangedMemberAnnouncesAgain) {
  Listener listener(false);
  const LicenseInfoData record = UniqueRecord();
  LicenseInfo::RegisterLicenseInfo(record);
  LicenseInfo::RegisterLicenseInfo(record);
  ASSERT_EQ(listener.mRecords.size(), 1u);
  EXPECT_TRUE(listener.mOnMainThread[0]);

  // One change for each member that UniqueRecord fills. A member left out of the comparison would
  // show up as a missing announcement, reported with its index.
  const std::vector<void (*)(LicenseInfoData&)> changes = {
      [](LicenseInfoData& r) { r.mUserGUID += "x"_u8; },     [](LicenseInfoData& r) { r.mUserEmail += "x"_u8; },
      [](LicenseInfoData& r) { r.mServiceLevel += "x"; },    [](LicenseInfoData& r) { r.mUserName += "x"_u8; },
      [](LicenseInfoData& r) { r.mAccountType += "x"_u8; },  [](LicenseInfoData& r) { r.mDeviceID += "x"_u8; },
      [](LicenseInfoData& r) { r.mAppID += "x"; },           [](LicenseInfoData& r) { r.mAPIKey += "x"; },
  };
  // Each round announces twice, once for the changed record and once for going back to the
  // original. The count is 1 before the loop, 3 after the first round and 17 after the eighth.
  // Going back matters: it makes the next changed record differ from the stored one in a single
  // member.
  for (std::size_t i = 0; i < changes.size(); ++i) {
    LicenseInfoData changed = record;
    changes[i](changed);
    const std::size_t before = listener.mRecords.size();
    LicenseInfo::RegisterLicenseInfo(changed);
    ASSERT_EQ(listener.mRecords.size(), before + 1) << "member " << i;
    EXPECT_EQ(listener.mRecords.back(), changed);
    LicenseInfo::RegisterLicenseInfo(record);
    ASSERT_EQ(listener.mRecords.size(), before + 2) << "member " << i;
  }
}

// The two listeners differ only in callNow. At connection the first gets the stored record and the
// second gets nothing; the next registration reaches both, so the counts become 2 and 1.
TEST_F(LicenseInfoTest, HandlerConnectedWithCallNowGetsTheCurrentRecordAtOnce) {
  const LicenseInfoData record = UniqueRecord();
  LicenseInfo::RegisterLicenseInfo(record);
  Listener now(true);
  Listener later(false);
  ASSERT_EQ(now.mRecords.size(), 1u);
  EXPECT_EQ(now.mRecords[0], record);
  EXPECT_TRUE(later.mRecords.empty());

  const LicenseInfoData next = UniqueRecord();
  LicenseInfo::RegisterLicenseInfo(next);
  ASSERT_EQ(now.mRecords.size(), 2u);
  ASSERT_EQ(later.mRecords.size(), 1u);
  EXPECT_EQ(later.mRecords[0], next);
}

TEST_F(LicenseInfoTest, ThreeTextFormAndEmailOnlyForm) {
  Listener listener(false);
  LicenseInfo::RegisterLicenseInfo("guid-3"_u8, "three@example.com"_u8, "free");
  // Filled with other values beforehand, so that any member the read failed to overwrite would
  // break the comparison with the expected record.
  LicenseInfoData stored = UniqueRecord();
  ASSERT_TRUE(LicenseInfo::GetLicenseInfo(stored));
  LicenseInfoData expected;
  expected.mUserGUID = "guid-3"_u8;
  expected.mUserEmail = "three@example.com"_u8;
  expected.mServiceLevel = "free";
  EXPECT_EQ(stored, expected);

  // The e-mail-only form replaces the whole record instead of merging into it: GUID and service
  // level from the step before are gone. The read still succeeds because a full record was
  // registered earlier, and the listener's count stays at 1 because this form announces nothing.
  LicenseInfo::RegisterUserID("mail-only@example.com"_u8);
  ASSERT_TRUE(LicenseInfo::GetLicenseInfo(stored));
  LicenseInfoData mailOnly;
  mailOnly.mUserEmail = "mail-only@example.com"_u8;
  EXPECT_EQ(stored, mailOnly);
  EXPECT_EQ(listener.mRecords.size(), 1u);
}

TEST_F(LicenseInfoTest, AsksReachTheHostOutsideTheLockAndOnlyWhileAFunctionIsStored) {
  int answers = 0;
  const LicenseInfo::AnswerFunction answer = [&](int, const UTF8String&) { ++answers; };
  // With no function stored the request returns false and the answer function is not called, which
  // is why the count further down is 1 and not 2.
  EXPECT_FALSE(LicenseInfo::RequestAccessToken(ImmutableString("id"), ImmutableString("secret"),
                                               ImmutableString("openid"), answer, false));
  EXPECT_FALSE(LicenseInfo::CanRequestAccessToken());

  std::vector<std::string> seen;
  LicenseInfo::RegisterRequestAccessTokenFxn([&](const ImmutableString& id, const ImmutableString& secret,
                                                 const ImmutableString& scopes,
                                                 const LicenseInfo::AnswerFunction& reply, bool force) {
    // Another thread can take the module's lock while the host runs.
    bool otherThreadGotIn = false;
    // The query comes from a second thread because a thread can't show by itself that it holds no
    // lock: a recursive mutex would let it in again. If the module kept its lock during the host's
    // call, this join would not return. The result also shows that the function remains stored
    // while it runs.
    std::thread([&] { otherThreadGotIn = LicenseInfo::CanRequestAccessToken(); }).join();
    seen = {id.ToStdString(), secret.ToStdString(), scopes.ToStdString(), force ? "force" : "no force",
            otherThreadGotIn ? "unlocked" : "locked"};
    reply(200, "{}"_u8);
    return true;
  });
  EXPECT_TRUE(LicenseInfo::CanRequestAccessToken());
  EXPECT_TRUE(LicenseInfo::RequestAccessToken(ImmutableString("id"), ImmutableString("secret"),
                                              ImmutableString("openid"), answer, true));
  EXPECT_EQ(seen, (std::vector<std::string>{"id", "secret", "openid", "force", "unlocked"}));
  EXPECT_EQ(answers, 1);

  LicenseInfo::RegisterRequestAccessTokenFxn({});
  EXPECT_FALSE(LicenseInfo::CanRequestAccessToken());
}

// Every argument has a different text, so a swapped or dropped one shows in the recorded list. The
// continue-token function returns false and the other two return true, which shows that the host's
// own return value is handed back to the caller.
TEST_F(LicenseInfoTest, EachHostFunctionIsPassedItsArguments) {
  std::vector<std::string> continueTexts;
  LicenseInfo::RegisterRequestContinueTokenFxn(
      [&](const ImmutableString& a, const ImmutableString& b, const ImmutableString& c, const ImmutableString& d,
          const ImmutableString& e, const LicenseInfo::AnswerFunction&) {
        continueTexts = {a.ToStdString(), b.ToStdString(), c.ToStdString(), d.ToStdString(), e.ToStdString()};
        return false;
      });
  std::string profileText;
  LicenseInfo::RegisterRequestQISProfileFxn([&](const ImmutableString& text, const LicenseInfo::AnswerFunction&) {
    profileText = text.ToStdString();
    return true;
  });
  LicenseInfo::RegisterMobileAccessTokenFxn([](const LicenseInfo::MobileTokenFunction& reply) {
    reply(zorvcore::Std8ToUTF8String("mobile"));
    return true;
  });

  const ImmutableString t[5] = {ImmutableString("1"), ImmutableString("2"), ImmutableString("3"),
                                ImmutableString("4"), ImmutableString("5")};
  EXPECT_TRUE(LicenseInfo::CanRequestContinueToken());
  // The answer function can be left empty here because the registered host function ignores it.
  EXPECT_FALSE(LicenseInfo::RequestContinueToken(t[0], t[1], t[2], t[3], t[4], {}));
  EXPECT_EQ(continueTexts, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_TRUE(LicenseInfo::CanRequestQISProfile());
  EXPECT_TRUE(LicenseInfo::RequestQISProfile(ImmutableString("profile"), {}));
  EXPECT_EQ(profileText, "profile");
  std::string mobileToken;
  EXPECT_TRUE(LicenseInfo::CanRequestMobileAccessToken());
  // The host replies before it returns, so the token is already set when the request comes back.
  EXPECT_TRUE(LicenseInfo::RequestMobileAccessToken([&](const zorvcore::UTF8String& token) {
    mobileToken = zorvcore::UTF8ToStd8String(token);
  }));
  EXPECT_EQ(mobileToken, "mobile");
}

// The first handler put into out answers false to everything. When an empty handler is registered,
// the getter returns false and must leave out as it was, so calling it still works. Afterwards a
// true answer for "banner" proves that the newly registered handler took its place.
TEST_F(LicenseInfoTest, BannerHandlerIsKeptForWhoeverAsks) {
  LicenseInfo::HostBannerHandlerFunction out = [](std::string) { return false; };
  LicenseInfo::RegisterHostBannerHandlerFunction({});
  EXPECT_FALSE(LicenseInfo::GetHostBannerHandlerFunction(out));
  EXPECT_FALSE(out("left unchanged"));

  LicenseInfo::RegisterHostBannerHandlerFunction([](std::string text) { return text == "banner"; });
  ASSERT_TRUE(LicenseInfo::GetHostBannerHandlerFunction(out));
  EXPECT_TRUE(out("banner"));
}

}  // namespace
}  // namespace identitytest
