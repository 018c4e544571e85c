// The error manager: the text, code and level of the errors it throws, localization with replacement values,
// and the trail entry a reported error leaves.
#include <gtest/gtest.h>

#include <zorvcore/DebugReport.h>
#include <zorvcore/ErrorManager.h>
#include <zorvcore/Localizer.h>
#include <zorvcore/Trail.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "WaitUntil.h"

namespace zorvcore::config {
namespace {

// Drives ThrowError and TestThrowError and checks both results of an error: the exception the
// caller gets and the entry it may leave on the trail. Caught turns the exception into a value, so
// its text, code, level and key can be compared after the throw. ErrorTrail must be connected
// before the error is thrown, and its Errors call then sends a marker and waits for it, so that
// every earlier entry has arrived. Translations are shared by the process and are cleared by the
// test that loads one.
constexpr std::string_view kContractKey =
    "$$$/zorvcore/utility/Error/Contract/InputContractViolation=An input contract violation has occurred!";

// The error a call throws; none when it throws something else (a test failure).
template <typename Call>
std::optional<error_exception> Caught(Call call) {
  try {
    call();
  } catch (const error_exception& error) {
    // Returns a copy, since the caught object ends with the handler.
    return error;
  } catch (...) {
    ADD_FAILURE() << "not an error_exception";
  }
  // Reached when nothing was thrown as well. That case adds no failure here, so callers have to
  // check the result themselves.
  return std::nullopt;
}

UTF8StringView V(std::string_view text) { return AsUTF8View(text); }

TEST(ErrorManager, ThrowsTheLocalizedTextWithTheCodeOfItsModuleAndNumber) {
  struct Case {
    ErrorLevel level;
    std::string_view key;
    std::uint32_t module;
    std::uint32_t number;
    std::vector<std::string_view> values;
    std::string text;
    std::uint32_t code;
  };
  // The code is a level byte (A0 recoverable, F8 fatal), then 8 bits of module and 16 bits of
  // number: module 105 is 0x69 and number 25 is 0x19, giving 0xA0690019. The Wide case exceeds
  // both fields, so 0x1FF is cut to 0xFF and 0x12345 to 0x2345. In the text, @n takes the value at
  // index n in any order, so "(@3@2)" with b at 2 and a at 3 gives "(ab)". A string without the
  // "$$$/path=" form is used whole as the text.
  const std::vector<Case> cases = {
      {ErrorLevel::kRecoverable, kContractKey, 105, 25, {"", "", "", ""},
       "An input contract violation has occurred!", 0xA0690019u},
      {ErrorLevel::kFatal, kContractKey, 105, 25, {"", "", "", ""}, "An input contract violation has occurred!",
       0xF8690019u},
      {ErrorLevel::kRecoverable, "$$$/test/Copied=Copied @0 of @1 (@3@2)", 7, 3, {"3", "5", "b", "a"},
       "Copied 3 of 5 (ab)", 0xA0070003u},
      {ErrorLevel::kRecoverable, "$$$/test/Empty=[@0]", 1, 1, {"", "x", "", ""}, "[]", 0xA0010001u},
      {ErrorLevel::kFatal, "not a key: @0", 0, 0, {"zero", "", "", ""}, "not a key: zero", 0xF8000000u},
      {ErrorLevel::kRecoverable, "$$$/test/Wide=wide", 0x1FF, 0x12345, {"", "", "", ""}, "wide", 0xA0FF2345u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key));
    const auto error = Caught([&] {
      ThrowError(c.level, c.key, c.module, c.number, false, V(c.values[0]), V(c.values[1]), V(c.values[2]),
                 V(c.values[3]));
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->what(), c.text);
    EXPECT_EQ(static_cast<std::uint32_t>(error->GetResult()), c.code);
    EXPECT_EQ(error->GetResult(), MakeErrorResult(c.level, c.module, c.number));
    EXPECT_EQ(error->IsFatal(), c.level == ErrorLevel::kFatal);
    EXPECT_EQ(error->GetLevel(), c.level);
    EXPECT_EQ(error->GetKey(), c.key);
    // The exception keeps the module and number it was given, even in the Wide case, where the
    // code holds only their low bits.
    EXPECT_EQ(error->GetModule(), c.module);
    EXPECT_EQ(error->GetNumber(), c.number);
  }
}

TEST(ErrorManager, TheErrorIsAPlatformException) {
  try {
    ThrowError(ErrorLevel::kRecoverable, kContractKey, 105, 25, false, {}, {}, {}, {});
  } catch (const zorv_exception& error) {
    EXPECT_EQ(ResultToHexString(error.GetResult()), "0xA0690019");
    return;
  }
  // The handler returns, so this line is reached only when no exception came.
  ADD_FAILURE() << "nothing thrown";
}

TEST(ErrorManager, ALoadedTranslationReplacesTheEnglishText) {
  // A translation is registered under the bare path, without the "$$$/" in front or the English
  // text behind.
  Localizer::Get().SetTranslation("zorvcore/utility/Error/Contract/InputContractViolation",
                                  AsUTF8View(std::string_view("Vertrag verletzt: @0")));
  const auto error = Caught([] {
    ThrowError(ErrorLevel::kRecoverable, kContractKey, 105, 25, false, V("Eingabe"), {}, {}, {});
  });
  // Cleared before the checks: a failing ASSERT leaves the test at once, and the translation would
  // then stay for later tests.
  Localizer::Get().ClearTranslations();
  ASSERT_TRUE(error);
  EXPECT_EQ(std::string(error->what()), "Vertrag verletzt: Eingabe");
  // The key is still the untranslated string, English text included.
  EXPECT_EQ(error->GetKey(), kContractKey);
}

// The error entries the trail hands over until a marker of the test's own.
class ErrorTrail {
 public:
  ErrorTrail()
      : mConnection(debug::trovel::ReceiverWithFunctionOnExecutor([seen = mSeen](const debug::trovel::TrailBatch& batch) {
          // Deliveries run on the receiver's executor while the test's thread reads the same data
          // in Errors.
          std::lock_guard<std::mutex> lock(seen->mutex);
          for (const auto& entry : batch) {
            if (Text(entry.mData, debug::trovel::kCheckpointCategory) == "error") seen->errors.push_back(entry.mData);
            if (Text(entry.mData, debug::trovel::kCheckpointName) == "error-trail-end") seen->ended = true;
          }
        })) {}

  // Meant for one call per object: ended is never reset, so a second call would return without
  // waiting for its own marker.
  std::vector<utility::Dictionary> Errors() {
    debug::trovel::TrailMarker("error-trail-end");  // handed over after every entry left before it
    EXPECT_TRUE(zorvtest::WaitUntil([&] {
      std::lock_guard<std::mutex> lock(mSeen->mutex);
      return mSeen->ended;
    }));
    // The lock inside the wait was released with each check, so it is taken again for the copy.
    std::lock_guard<std::mutex> lock(mSeen->mutex);
    return mSeen->errors;
  }

  // Gives an empty string when the key is absent.
  static std::string Text(const utility::Dictionary& data, std::string_view key) {
    const auto value = data.Get(key);
    return value ? UTF8ToStd8String(value->AsUTF8String()) : std::string();
  }

 private:
  struct Seen {
    std::mutex mutex;
    std::vector<utility::Dictionary> errors;
    bool ended = false;
  };
  std::shared_ptr<Seen> mSeen = std::make_shared<Seen>();  // before the connection whose receiver shares it
  debug::trovel::ScTrailConnection mConnection;
};

TEST(ErrorManager, AReportedErrorLeavesOneTrailEntry) {
  ErrorTrail trail;
  // Both calls throw, but only this one asks to be reported; the next one must leave nothing,
  // which is why a single entry is expected.
  EXPECT_TRUE(Caught([] { ThrowError(ErrorLevel::kFatal, kContractKey, 105, 25, true, {}, {}, {}, {}); }));
  EXPECT_TRUE(Caught([] { ThrowError(ErrorLevel::kFatal, "$$$/test/Quiet=quiet", 1, 2, false, {}, {}, {}, {}); }));
  const auto errors = trail.Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(ErrorTrail::Text(errors[0], debug::trovel::kCheckpointLevel), "error");
  // The entry's name is the path of the key, without its prefix and its text.
  EXPECT_EQ(ErrorTrail::Text(errors[0], debug::trovel::kCheckpointName),
            "zorvcore/utility/Error/Contract/InputContractViolation");
  EXPECT_EQ(ErrorTrail::Text(errors[0], debug::kDebugMessage), "An input contract violation has occurred!");
  EXPECT_EQ(ErrorTrail::Text(errors[0], "result"), "0xF8690019");
}

TEST(ErrorManager, TestErrorsAreFatalOrRecoverableAndReported) {
  struct Case {
    bool fatal;
    std::string text;
    std::string code;
  };
  for (const Case& c : {Case{true, "This is a test of a fatal error.", "0xF8690002"},
                        Case{false, "This is a test of a recoverable error.", "0xA0690001"}}) {
    SCOPED_TRACE(c.fatal);
    // A new trail for each case, so the error of the first is not counted again in the second.
    ErrorTrail trail;
    const auto error = Caught([&] { TestThrowError(c.fatal); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->IsFatal(), c.fatal);
    EXPECT_EQ(std::string(error->what()), c.text);
    EXPECT_EQ(ResultToHexString(error->GetResult()), c.code);
    const auto errors = trail.Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(ErrorTrail::Text(errors[0], debug::kDebugMessage), c.text);
    EXPECT_EQ(ErrorTrail::Text(errors[0], "result"), c.code);
  }
}

}  // namespace
}  // namespace zorvcore::config
