// The "Spellcheck" script object used as script code would use it, through the invoke-by-name API.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <zorvcore/ClientIdentity.h>
#include <zorvcore/MainThread.h>
#include <zorvscripting/AnonObject.h>
#include <zorvscripting/NativePromise.h>
#include <zorvscripting/ScriptContext.h>

#include "TestDictionary.h"
#include "TestEnvironment.h"
#include "WaitUntil.h"
#include "zorvappsupport/desktop/SpellcheckScriptObject.h"

namespace {

namespace fs = std::filesystem;
using namespace zorvscripting;

// Calls the script object by name inside the test process, then checks its registered definition
// and the callbacks behind its enabled state. The fixture gives each test a fresh dictionary and
// preferences folder, and its helpers turn script values into plain ranges and strings that can be
// compared. A spelling check answers with a promise that is waited for by pumping the main thread,
// so that thread is registered before the first test of the suite. The last two tests work without
// the fixture and its folders.
struct Range {
  std::int64_t start;
  std::int64_t end;
  friend bool operator==(const Range&, const Range&) = default;
};

class SpellcheckScriptObjectTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { zorvcore::threads::RegisterMainThread(); }
  void SetUp() override {
    // The folder carries the running test's name, so a word added in one test is not known in
    // another.
    mRoot = zorvtest::TestEnvironment::Root() / ("script-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an earlier run left. A kept word list would make "Zorvish" correct from the
    // start and fail the test that expects it to be unknown at first.
    fs::remove_all(mRoot);
    zorvtest::WriteTestDictionary(mRoot / "dictionaries");
    // These settings belong to the whole process and not to the fixture, so each test has to set
    // them again before its first call.
    zorvtest::UseSpellcheckFolders(mRoot / "dictionaries", mRoot / "prefs");
  }

  ScriptValue Call(std::string_view method, std::vector<ScriptValue> arguments) {
    return mContext.CallClassMember("Spellcheck", method, arguments);
  }

  // checkSpelling's promise, waited for on the main thread; its value as ranges.
  std::vector<Range> CheckSpelling(const char16_t* text, const char16_t* language = u"en_US") {
    const ScriptValue result = Call("checkSpelling", {zorvcore::UTF16String(text), zorvcore::UTF16String(language)});
    NativePromisePtr promise;
    EXPECT_TRUE(ValueTraits<NativePromisePtr>::FromScript(result, promise));
    if (!promise) return {{-1, -1}};
    EXPECT_EQ(promise->GetOwnerContextHdl(), mContext.GetHandle());
    // The predicate is polled while the main thread's queued work is run; blocking this thread
    // instead would keep that work from running.
    EXPECT_TRUE(zorvtest::WaitUntil([&] { return promise->IsSettled(); }, zorvtest::Pump::kMainThread));
    const auto value = promise->GetValue();
    const auto* object = std::get_if<ScriptObjectPtr>(&value);
    const auto* list = object ? dynamic_cast<const ScriptList*>(object->get()) : nullptr;
    if (list == nullptr) return {{-2, -2}};
    std::vector<Range> ranges;
    for (const auto& item : list->Items()) {
      AnonObjectPtr range;
      EXPECT_TRUE(ValueTraits<AnonObjectPtr>::FromScript(item, range));
      if (!range) continue;
      EXPECT_EQ(range->Properties().size(), 2u);
      // The get calls throw unless both properties are held as 64-bit integers, so a position
      // stored as a floating-point number would fail the test.
      ranges.push_back({std::get<std::int64_t>(range->GetProperty("start")), std::get<std::int64_t>(range->GetProperty("end"))});
    }
    return ranges;
  }

  // Passes the range object on as it is, complete or not, so the tests can see how the script
  // object itself treats a bad one.
  std::vector<std::string> Candidates(const char16_t* text, AnonObjectPtr range) {
    const ScriptValue result = Call("getCandidates", {zorvcore::UTF16String(text), ScriptObjectPtr(range), zorvcore::UTF16String(u"en_US")});
    std::vector<zorvcore::UTF8String> texts;
    EXPECT_TRUE((ValueTraits<std::vector<zorvcore::UTF8String>>::FromScript(result, texts)));
    std::vector<std::string> plain;
    for (const auto& t : texts) plain.emplace_back(zorvcore::AsStringView(t));
    return plain;
  }

  // A missing optional leaves the property out and does not set it to 0. That difference matters:
  // 0 is a valid start, while an absent start must be refused.
  static AnonObjectPtr RangeObject(std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
    auto range = MakeAnonObject();
    if (start) range->SetProperty("start", *start);
    if (end) range->SetProperty("end", *end);
    return range;
  }

  fs::path mRoot;
  ScriptContext mContext;
};

TEST_F(SpellcheckScriptObjectTest, CheckSpellingResolvesToTheRangesInOrder) {
  EXPECT_EQ(CheckSpelling(u"Ths is wrnog"), (std::vector<Range>{{0, 3}, {7, 12}}));
  EXPECT_EQ(CheckSpelling(u"This is right"), std::vector<Range>{});
  // The emoji takes two UTF-16 units and the space one, so the word starts at 3 and ends at 3 + 5
  // = 8.
  EXPECT_EQ(CheckSpelling(u"\U0001F600 wrnog"), (std::vector<Range>{{3, 8}}));
}

TEST_F(SpellcheckScriptObjectTest, TheLanguageChangesNothing) {
  // Known, unknown, empty and path-like language names all have to give the ranges found with the
  // en_US dictionary.
  for (const char16_t* language : {u"en_US", u"fr_FR", u"", u"../x"}) {
    EXPECT_EQ(CheckSpelling(u"Ths is wrnog", language), (std::vector<Range>{{0, 3}, {7, 12}}));
    EXPECT_EQ(Candidates(u"wrnog", RangeObject(0, 5)), Candidates(u"wrnog", RangeObject(0, 5)));
  }
}

TEST_F(SpellcheckScriptObjectTest, GetCandidatesNeedsACompleteRangeInsideTheText) {
  const auto candidates = Candidates(u"Ths is wrnog", RangeObject(7, 12));
  EXPECT_NE(std::find(candidates.begin(), candidates.end(), "wrong"), candidates.end());
  // Three rows lack one or both ends. The others have a negative start, an end before the start,
  // and an end of 13 in a text of 12 units.
  const struct {
    std::optional<std::int64_t> start, end;
  } refused[] = {{std::nullopt, 5}, {0, std::nullopt}, {std::nullopt, std::nullopt}, {-1, 5}, {4, 2}, {0, 13}};
  for (const auto& row : refused) {
    EXPECT_TRUE(Candidates(u"Ths is wrnog", RangeObject(row.start, row.end)).empty())
        << row.start.value_or(-99) << "," << row.end.value_or(-99);
  }
  // "start" given as a text reads as 0, not as absent.
  auto textStart = RangeObject(std::nullopt, 5);
  textStart->SetProperty("start", zorvcore::UTF16String(u"0"));
  EXPECT_FALSE(Candidates(u"wrnog", textStart).empty());
  // Not an object at all: an argument error, as for any wrong-typed argument.
  EXPECT_THROW(Call("getCandidates", {zorvcore::UTF16String(u"wrnog"), 5.0, zorvcore::UTF16String(u"")}), ScriptError);
}

TEST_F(SpellcheckScriptObjectTest, AddWordAnswersWhetherTheWordWasAdded) {
  // Shows that the word is unknown beforehand; without this the empty result after adding it would
  // prove nothing.
  EXPECT_EQ(CheckSpelling(u"Zorvish"), (std::vector<Range>{{0, 7}}));
  EXPECT_EQ(Call("addWord", {zorvcore::UTF16String(u"Zorvish"), zorvcore::UTF16String(u"en_US")}), ScriptValue(true));
  EXPECT_EQ(CheckSpelling(u"Zorvish"), std::vector<Range>{});
  EXPECT_EQ(Call("addWord", {zorvcore::UTF16String(), zorvcore::UTF16String(u"en_US")}), ScriptValue(false));
}

TEST_F(SpellcheckScriptObjectTest, WithoutADictionaryNothingIsSupportedAndChecksResolveEmpty) {
  // The answer is true first and false after the switch within one process, so the folder setting
  // has to take effect again after a dictionary has already been used.
  EXPECT_EQ(Call("spellcheckSupported", {}), ScriptValue(true));
  fs::create_directories(mRoot / "empty");
  zorvtest::UseSpellcheckFolders(mRoot / "empty", mRoot / "prefs");
  EXPECT_EQ(Call("spellcheckSupported", {}), ScriptValue(false));
  // The promise still has to resolve, and to an empty list: a value of another kind would come
  // back from the helper as -2,-2.
  EXPECT_EQ(CheckSpelling(u"Ths is wrnog"), std::vector<Range>{});
  EXPECT_EQ(Call("addWord", {zorvcore::UTF16String(u"Zorvish"), zorvcore::UTF16String(u"en_US")}), ScriptValue(false));
}

TEST(SpellcheckScriptRegistration, IsRegisteredAsPublished) {
  const auto definition = definition::ScriptDefinitions::Instance().Find("Spellcheck");
  // Stops here when nothing is registered, since the lines below dereference the result.
  ASSERT_TRUE(definition);
  EXPECT_EQ(definition->GetDescription(), "Interface to OS spellcheck operations");
  EXPECT_EQ(definition->GetObjectFlags(), 0u);
  EXPECT_EQ(definition->GetNamespaces(),
            (std::vector<definition::NamespaceEntry>{{"zorvappsupport", 0}, {"Spellcheck", 0}}));
  EXPECT_EQ(definition->GetScriptPath(), (std::vector<std::string>{"zorvappsupport", "Spellcheck"}));
  using P = definition::ParameterDefinition;
  const P text{"text", ValueKind::kUTF8String, false};
  const P language{"language", ValueKind::kUTF8String, false};
  // The rows are matched with the members by index, so the order of registration is part of what
  // is checked, as are the parameter names and help texts.
  const struct {
    const char* name;
    std::vector<P> parameters;
    ValueKind result;
    const char* help;
  } expected[] = {
      {"spellcheckSupported", {}, ValueKind::kBool, "Returns true if spell checking is supported on this OS and configuration."},
      {"checkSpelling", {text, language}, ValueKind::kNativeObject, "Check spelling for a word. Returns a promise to the results."},
      {"getCandidates", {text, {"startEnd", ValueKind::kPropertyList, false}, language}, ValueKind::kList,
       "Return a list of candidate words to replace a given substring"},
      {"addWord", {text, language}, ValueKind::kBool, "Add word to the specified language set"},
  };
  const auto& members = definition->GetMembers();
  // Has to be fatal: the loop runs over the members and uses the same index in the expected table,
  // so a surplus member would read past its end.
  ASSERT_EQ(members.size(), std::size(expected));
  for (std::size_t i = 0; i < members.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(members[i].name, expected[i].name);
    EXPECT_EQ(members[i].parameters, expected[i].parameters);
    EXPECT_EQ(members[i].resultKind, expected[i].result);
    EXPECT_EQ(members[i].modifier, 1u);
    EXPECT_EQ(members[i].threadOption, 0x80000u);
    EXPECT_EQ(members[i].itemFlags, 0u);
    EXPECT_EQ(members[i].help, expected[i].help);
  }
}

// The host's callbacks are replaced on one thread while others read and call them.
TEST(SpellcheckEnabledCallbacks, ReplacedWhileRead) {
  using namespace zorvappsupport::feature::scripting::spellcheck;
  // Holds only while no callbacks have been set in this process, so a test that sets some must not
  // run before this one.
  EXPECT_FALSE(SetSpellcheckEnabled(true));  // none yet
  // The callbacks run on the reader threads, several at a time, so the state they share has to be
  // atomic.
  std::atomic<bool> stored{false};
  std::atomic<int> sets{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        // The getter gives an empty optional until the first callbacks are in place, so a reader
        // may go round a few times without setting anything.
        if (auto enabled = GetSpellcheckEnabled()) SetSpellcheckEnabled(!*enabled);
      }
    });
  }
  for (int i = 0; i < 500; ++i) {
    SetSpellcheckEnabledCallbacks([&] { return stored.load(); }, [&](bool value) {
      stored = value;
      sets.fetch_add(1);
    });
  }
  // The readers are stopped and joined before the count is read below. A reader still running
  // could change it between the two reads and break the exact comparison.
  stop = true;
  for (auto& reader : readers) reader.join();
  // Adds 1000 where the earlier setters add 1, so the difference at the end tells whether the
  // latest callback ran: an older one would give before + 1.
  SetSpellcheckEnabledCallbacks([] { return true; }, [&](bool) { sets.fetch_add(1000); });
  EXPECT_EQ(GetSpellcheckEnabled(), std::optional<bool>(true));
  const int before = sets.load();
  EXPECT_TRUE(SetSpellcheckEnabled(false));
  EXPECT_EQ(sets.load(), before + 1000);
}

}  // namespace
