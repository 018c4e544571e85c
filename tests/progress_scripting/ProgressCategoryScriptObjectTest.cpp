// The "ProgressCategory" and "ProgressCategoryContainer" script objects through the invoke-by-name API.
#include <zorvcore/Assert.h>
#include <zorvscripting/dom/GUIDObject.h>

#include <fstream>

#include "ProgressScriptingSupport.h"
#include "TestEnvironment.h"
#include "zorvappsupport/scripting/src/ProgressCategoryScriptObject.h"
#include "zorvappsupport/scripting/src/ProgressItemScriptObject.h"

namespace zorvtest::progress_scripting {
namespace {

using zorvappsupport::scripting::CreateProgressCategoryObject;
using zorvappsupport::scripting::CreateProgressItemObject;
using zorvappsupport::utility::ProgressState;
using zorvcore::utility::Guid;
using zorvscripting::ScriptError;

// Base64 (RFC 4648, with padding) written out from the standard, to check the member's encoding against.
std::string ReferenceBase64(const std::string& bytes) {
  static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Takes three bytes at a time as one 24-bit group and writes it as four 6-bit digits. The last
  // group may hold only n = 1 or 2 bytes; empty input never enters the loop and gives an empty
  // string.
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    // Missing bytes are filled with zero bits so the shifts below stay the same for a short group.
    // The cast to unsigned char matters for bytes from 0x80 up: where char is signed they would
    // widen to negative numbers and set the bits of the bytes before them.
    for (std::size_t j = 0; j < 3; ++j) group = group << 8 | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0);
    // n bytes need n + 1 digits and the rest is padding. The single byte 0x4D gives the group
    // 0x4D0000, whose first two digits are 19 (T) and 16 (Q), so the result is "TQ==".
    for (std::size_t j = 0; j < 4; ++j) out += j <= n ? kAlphabet[(group >> (18 - 6 * j)) & 63] : '=';
  }
  return out;
}

// 64-bit FNV-1a: each byte is mixed in with XOR before the multiplication, and swapping the two
// steps would give a different hash. The product wraps modulo 2^64, which unsigned arithmetic
// defines. A size of 0 returns the starting constant.
std::uint64_t ReferenceFNV1a(const unsigned char* bytes, std::size_t size) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
  return hash;
}

// Wraps C++ categories as script objects in the fixture's context, so a test can change the
// category directly and read the effect through the script call, or the other way round.
class ProgressCategoryScriptObjectTest : public ProgressScriptingTest {
 protected:
  // Makes a new script object on every call, so tests can compare two objects of one category. A
  // null category is accepted and gives an object that equals one whose category is gone.
  ScriptObjectPtr ObjectOf(const std::shared_ptr<ProgressCategory>& category) {
    return CreateProgressCategoryObject(category, context.GetHandle());
  }
  ScriptObjectPtr Container() { return AsObject(context.CallClassMember("ProgressCategoryContainer", "getContainer")); }
  // Expects `call` to fail as a parameter error after one assertion.
  template <typename Call>
  void ExpectParameterError(Call&& call, const char* what) {
    // The capture has to exist before the call so that it sees the assertion raised there. Only
    // ScriptError is caught below; another exception type would leave this helper and fail the
    // test.
    zorvcore::debug::ScAssertCapture asserts;
    try {
      call();
      ADD_FAILURE() << what << ": no error";
    } catch (const ScriptError& error) {
      EXPECT_EQ(error.GetKind(), ScriptError::Kind::kParameter) << what;
    }
    // Checked after the try block, so the count is tested whether or not the call threw. It must
    // be exactly one: neither a silent error nor a doubled assertion passes.
    EXPECT_EQ(asserts.Count(), 1u) << what;
  }
};

// Runs one table of members twice against the same script object, first with a live category and
// then after it was destroyed. The object does not keep its category alive, so the second pass
// must get the empty result of each member's own type and no error.
TEST_F(ProgressCategoryScriptObjectTest, MembersAnswerTheCategoryWhileAliveAndEmptyResultsOnceGone) {
  // Built directly and not through the container, so the local pointer can be the last owner when
  // it is reset below.
  auto category =
      std::make_shared<ProgressCategory>(zorvcore::Std8ToUTF8String("cat.id"), zorvcore::Std8ToUTF8String("Exports"));
  category->SetShowOnlyStatusColumn(true);
  category->SetProgressCategoryCancelationNotificationFxn(
      [](const std::shared_ptr<ProgressCategory>&) { return true; });
  auto item = category->CreateProgressItem(zorvcore::Std8ToUTF8String("one"));
  // 1 of 4 makes the category's value 0.25. It also leaves the job pending, with nothing done,
  // which the first three rows of the table rely on.
  item->SetProgress(1.0f, 4.0f, {}, {});
  const ScriptObjectPtr object = ObjectOf(category);

  struct Case {
    const char* member;
    ScriptValue alive;
    ScriptValue gone;
  };
  // The rows run in order on one category. Those that act on it, cancelProgress and the two remove
  // calls, stand last so that the queries above them read the state set up here. The item is still
  // listed after them, as the check of getProgressItems shows.
  const Case cases[] = {
      {"hasPendingJobs", true, false},
      {"getTotalJobs", std::int64_t{1}, std::int64_t{0}},
      {"hasDoneJobs", false, false},
      {"getValue", 0.25, 0.0},
      {"getTitle", Text("Exports"), Text("")},
      {"supportsCancellation", true, false},
      {"showOnlyStatusColumn", true, false},
      {"showInHeaderBar", true, false},
      {"isIndeterminateProgress", false, false},
      {"getIcon", Text(""), Text("")},
      {"cancelProgress", true, false},
      {"removeDoneJobs", true, false},
      {"removeCancelledJobs", true, false},
  };
  for (const auto& test : cases) EXPECT_EQ(context.Call(object, test.member), test.alive) << test.member;
  EXPECT_EQ(AsText(context.GetProperty(object, "id")), "cat.id");
  const auto items = AsObjects(context.Call(object, "getProgressItems"));
  ASSERT_EQ(items.size(), 1u);
  // The listed object and the one made here are different wrappers, so this holds only because
  // equality looks at the wrapped item.
  EXPECT_TRUE(zorvscripting::ScriptContext::AreEqual(items[0], CreateProgressItemObject(item, context.GetHandle())));
  EXPECT_TRUE(AsObject(context.Call(object, "getOverallProgressItem")));
  EXPECT_TRUE(AsObject(context.Call(object, "createProgressItem", {Text("two")})));

  // Both local pointers have to go, and the queue is drained as well, before the second pass asks
  // a category that no longer exists.
  category.reset();
  item.reset();
  Drain();
  for (const auto& test : cases) EXPECT_EQ(context.Call(object, test.member), test.gone) << test.member;
  EXPECT_EQ(AsText(context.GetProperty(object, "id")), "");
  EXPECT_TRUE(AsObjects(context.Call(object, "getProgressItems")).empty());
  EXPECT_EQ(context.Call(object, "getOverallProgressItem"), ScriptValue(nullptr));
  EXPECT_EQ(context.Call(object, "createProgressItem", {Text("three")}), ScriptValue(nullptr));
  // A null argument is a permitted value here, so with the category gone these calls answer null
  // and false and raise no parameter error.
  EXPECT_EQ(context.Call(object, "getProgressItemFromReferenceID", {nullptr}), ScriptValue(nullptr));
  EXPECT_EQ(context.Call(object, "removeProgressItem", {nullptr}), ScriptValue(false));
}

// With no items the answer is true, as for a condition over an empty set. One unknown item keeps
// it true, and adding one item at 1 of 2 is enough to turn it false although the unknown item is
// still there.
TEST_F(ProgressCategoryScriptObjectTest, IndeterminateOnlyWhenEveryItemIsUnknownAndForNoItems) {
  auto category = Category("unknowns");
  const ScriptObjectPtr object = ObjectOf(category);
  EXPECT_EQ(context.Call(object, "isIndeterminateProgress"), ScriptValue(true));
  category->CreateProgressItem({})->SetUnknownProgress({});
  EXPECT_EQ(context.Call(object, "isIndeterminateProgress"), ScriptValue(true));
  category->CreateProgressItem({})->SetProgress(1.0f, 2.0f, {}, {});
  EXPECT_EQ(context.Call(object, "isIndeterminateProgress"), ScriptValue(false));
}

// While the category lives, the hash is taken from its address; once it is gone, from the class
// name. A hash read earlier therefore no longer matches afterwards, so it must not be kept as a
// lasting key. Equality changes along with it: all gone objects compared here are equal to each
// other.
TEST_F(ProgressCategoryScriptObjectTest, HashFollowsTheCategoryAndSwitchesWhenItGoes) {
  auto category = std::make_shared<ProgressCategory>(zorvcore::Std8ToUTF8String("h"), zorvcore::UTF8String());
  auto other = std::make_shared<ProgressCategory>(zorvcore::Std8ToUTF8String("o"), zorvcore::UTF8String());
  const ScriptObjectPtr first = ObjectOf(category), second = ObjectOf(category), live = ObjectOf(other);
  // Kept as a number while the category is alive, because the pointer is no longer available after
  // the reset.
  auto address = reinterpret_cast<std::uintptr_t>(category.get());
  unsigned char bytes[8];
  // Writes the address with its least significant byte first, whatever the byte order of the
  // machine. The comma makes both steps one statement: the low byte is stored, then the address
  // moves down by 8 bits for the next one.
  for (auto& byte : bytes) byte = static_cast<unsigned char>(address & 0xff), address >>= 8;
  EXPECT_EQ(first->Hash(), ReferenceFNV1a(bytes, 8));
  EXPECT_EQ(first->Hash(), second->Hash());
  EXPECT_TRUE(zorvscripting::ScriptContext::AreEqual(first, second));
  EXPECT_FALSE(zorvscripting::ScriptContext::AreEqual(first, live));

  category.reset();
  // 16 is the length of "ProgressCategory" without the terminating zero, which is not part of the
  // hash.
  EXPECT_EQ(first->Hash(), ReferenceFNV1a(reinterpret_cast<const unsigned char*>("ProgressCategory"), 16));
  EXPECT_TRUE(zorvscripting::ScriptContext::AreEqual(first, second));
  // Compared in both directions, because either side may be the one whose category is gone.
  EXPECT_FALSE(zorvscripting::ScriptContext::AreEqual(first, live));
  EXPECT_FALSE(zorvscripting::ScriptContext::AreEqual(live, first));
  EXPECT_TRUE(zorvscripting::ScriptContext::AreEqual(first, ObjectOf(nullptr)));
}

TEST_F(ProgressCategoryScriptObjectTest, IconIsTheBase64OfTheFileBytes) {
  auto category = Category("icons");
  const ScriptObjectPtr object = ObjectOf(category);
  const auto path = zorvtest::TestEnvironment::Root() / "icon.svg";
  // The explicit length carries the zero byte inside the literal, where the plain constructor
  // would stop after "<svg>"; the 11 also takes in the literal's own terminator. With "</svg>"
  // this makes 17 bytes, which leave a last group of two and so one padding character. The bytes
  // 0xff and 0x80 show that the content is not handled as text.
  const std::string bytes = std::string("<svg>\0\xff\x80 x", 11) + "</svg>";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // getIcon reads the file.
  std::ofstream(path, std::ios::binary) << bytes;
  category->SetIconResourcePath(zorvcore::Std8ToUTF8String(path.string()));
  EXPECT_EQ(AsText(context.Call(object, "getIcon")), ReferenceBase64(bytes));
  // A path without a file and an empty path both give empty text and no error.
  category->SetIconResourcePath(zorvcore::Std8ToUTF8String((path.string() + ".missing")));
  EXPECT_EQ(AsText(context.Call(object, "getIcon")), "");
  category->SetIconResourcePath({});
  EXPECT_EQ(AsText(context.Call(object, "getIcon")), "");
}

TEST_F(ProgressCategoryScriptObjectTest, ReferenceIdsAreNullOrGUIDObjects) {
  auto category = Category("refs");
  const ScriptObjectPtr object = ObjectOf(category);
  const Guid guid = Guid::CreateUnique();
  const ScriptObjectPtr guidObject = zorvscripting::dom::CreateGUIDObject(guid, &context);
  // The GUID object made from the C++ Guid has to lead to the same item from both sides: through
  // the script lookup and through the category's own lookup below.
  const auto made = AsObject(context.Call(object, "createProgressItemWithReferenceId", {Text("x"), guidObject}));
  EXPECT_TRUE(zorvscripting::ScriptContext::AreEqual(
      made, AsObject(context.Call(object, "getProgressItemFromReferenceID", {guidObject}))));
  EXPECT_EQ(category->GetProgressItemFromReferenceID(guid)->GetTitle(), zorvcore::Std8ToUTF8String("x"));

  // A null id is stored as the default Guid. The item made here is also what the lookup with
  // unreadable GUID text finds two steps further down, so this call has to come first.
  context.Call(object, "createProgressItemWithReferenceId", {Text("nil"), nullptr});
  EXPECT_EQ(category->GetProgressItemFromReferenceID(Guid())->GetTitle(), zorvcore::Std8ToUTF8String("nil"));
  const ScriptObjectPtr badText = zorvscripting::dom::CreateGUIDObject(zorvcore::Std8ToUTF8String("no guid"), &context);
  EXPECT_TRUE(AsObject(context.Call(object, "getProgressItemFromReferenceID", {badText})));  // the nil Guid's item

  // A valid script object of the wrong class: an id must be null or a GUID object, and anything
  // else is a parameter error.
  const ScriptObjectPtr item = made;
  ExpectParameterError([&] { context.Call(object, "getProgressItemFromReferenceID", {item}); }, "lookup");
  ExpectParameterError([&] { context.Call(object, "createProgressItemWithReferenceId", {Text("y"), item}); }, "create");
  // The category is dropped here and also taken out of the container, which knows it by its id;
  // only then does the script object find it gone.
  category.reset();
  ProgressCategoryContainer::GetInstance().RemoveProgressCategory(zorvcore::Std8ToUTF8String("refs"));
  Drain();
  // The wrong class is reported even though the category is gone, so the argument is checked
  // before the category is asked for. With valid arguments the same state would only give a null
  // result.
  ExpectParameterError(
      [&] {
        context.Call(object, "createProgressItemWithReferenceId", {Text("y"), item});
      },
      "create when gone");
}

// The item is complete at 2 of 2 but set to stay after completion. The script call has to turn
// that setting on and then remove the item, so afterwards the flag reads true and the count is 0.
TEST_F(ProgressCategoryScriptObjectTest, RemovingAnItemMarksItForRemovalFirst) {
  auto category = Category("removal");
  const ScriptObjectPtr object = ObjectOf(category);
  auto item = category->CreateProgressItem(zorvcore::Std8ToUTF8String("kept unless marked"));
  item->SetProgress(2.0f, 2.0f, {}, {});
  item->SetRemoveAfterComplete(false);
  EXPECT_EQ(context.Call(object, "removeProgressItem", {nullptr}), ScriptValue(false));
  EXPECT_EQ(context.Call(object, "removeProgressItem", {CreateProgressItemObject(item, context.GetHandle())}),
            ScriptValue(true));
  EXPECT_TRUE(item->SupportsRemoveAfterComplete());
  EXPECT_EQ(category->GetProgressItemCount(), 0);
  ExpectParameterError([&] { context.Call(object, "removeProgressItem", {object}); }, "category as item");
  // Comparing objects of two different classes is an error and does not simply answer false.
  ExpectParameterError([&] { zorvscripting::ScriptContext::AreEqual(object, Container()); }, "compare");
}

// The answer tells whether at least one item changed, not whether all did. Nothing is paused at
// first, so resuming answers false; pausing answers true for the one normal item and passes over
// the waiting one; pausing again finds nothing left to pause.
TEST_F(ProgressCategoryScriptObjectTest, ContainerPausesAndResumesOnlyItemsThatCanAct) {
  auto first = Category("a.first");
  auto second = Category("b.second");
  auto pausable = first->CreateProgressItem(zorvcore::Std8ToUTF8String("pausable"));
  // The function leaves the state it receives by reference unchanged, so the requested state is
  // the one that takes effect.
  pausable->SetProgressItemPauseResumeNotificationFxn([](const std::shared_ptr<ProgressItem>&, ProgressState&) {});
  auto waiting = second->CreateProgressItem(zorvcore::Std8ToUTF8String("waiting"));
  waiting->SetProgressItemPauseResumeNotificationFxn([](const std::shared_ptr<ProgressItem>&, ProgressState&) {});
  waiting->SetProgressState(ProgressState::kWaiting);
  const ScriptObjectPtr container = Container();

  EXPECT_EQ(context.Call(container, "resumeAllProgressItems"), ScriptValue(false));
  EXPECT_EQ(context.Call(container, "pauseAllProgressItems"), ScriptValue(true));
  EXPECT_EQ(pausable->GetProgressState(), ProgressState::kPaused);
  EXPECT_EQ(waiting->GetProgressState(), ProgressState::kWaiting);
  EXPECT_EQ(context.Call(container, "pauseAllProgressItems"), ScriptValue(false));
  EXPECT_EQ(context.Call(container, "resumeAllProgressItems"), ScriptValue(true));
  EXPECT_EQ(pausable->GetProgressState(), ProgressState::kResumed);

  // Back to normal, so the item could be paused again and only the wrong thread can be the reason
  // for the refusal below.
  pausable->SetProgressState(ProgressState::kNormal);
  zorvcore::debug::ScAssertCapture asserts;
  ScriptValue offMain;
  // The join comes before the result is read, so the two threads never touch offMain at the same
  // time.
  std::thread([&] { offMain = context.Call(container, "pauseAllProgressItems"); }).join();
  EXPECT_EQ(offMain, ScriptValue(false));
  EXPECT_EQ(asserts.Count(), 1u);
  EXPECT_EQ(pausable->GetProgressState(), ProgressState::kNormal);
}

// Expects an empty container at the start. Removing done jobs from it still answers true, while
// asking whether there are any answers false.
TEST_F(ProgressCategoryScriptObjectTest, ContainerListsCreatesFindsAndRemovesCategories) {
  const ScriptObjectPtr container = Container();
  EXPECT_TRUE(AsObjects(context.Call(container, "getAllProgressCategories")).empty());
  EXPECT_EQ(context.Call(container, "removeDoneJobs"), ScriptValue(true));
  EXPECT_EQ(context.Call(container, "hasDoneJobs"), ScriptValue(false));
  const auto made = AsObject(context.Call(container, "getOrCreateProgressCategory", {Text("z.cat")}));
  // An existing id returns the category it already names, and the title passed here is dropped.
  // The first call gave no title, so the id "z.cat" serves as one.
  const auto again = AsObject(context.Call(container, "getOrCreateProgressCategory", {Text("z.cat"), Text("ignored")}));
  EXPECT_TRUE(zorvscripting::ScriptContext::AreEqual(made, again));
  EXPECT_EQ(AsText(context.Call(made, "getTitle")), "z.cat");
  AsObject(context.Call(container, "getOrCreateProgressCategory", {Text("a.cat"), Text("A")}));
  const auto all = AsObjects(context.Call(container, "getAllProgressCategories"));
  ASSERT_EQ(all.size(), 2u);
  // "a.cat" was created second but is listed first, so the list does not follow the order of
  // creation.
  EXPECT_EQ(AsText(context.GetProperty(all[0], "id")), "a.cat");
  EXPECT_EQ(AsText(context.GetProperty(all[1], "id")), "z.cat");

  const auto item = AsObject(context.Call(made, "createProgressItem", {Text("found")}));
  // The id is read back from the item as a script value and handed to the container unchanged,
  // which finds the item without being told its category.
  const auto referenceId = context.GetProperty(item, "referenceId");
  EXPECT_TRUE(zorvscripting::ScriptContext::AreEqual(
      AsObject(context.Call(container, "getProgressItemFromReferenceID", {referenceId})), item));
  EXPECT_EQ(context.Call(container, "getProgressItemFromReferenceID", {nullptr}), ScriptValue(nullptr));
  EXPECT_TRUE(zorvscripting::ScriptContext::AreEqual(container, Container()));

  // Null means there is nothing to remove and answers false; an object of another class is a
  // parameter error.
  EXPECT_EQ(context.Call(container, "removeProgressCategory", {nullptr}), ScriptValue(false));
  ExpectParameterError([&] { context.Call(container, "removeProgressCategory", {item}); }, "item as category");
  ExpectParameterError([&] { context.Call(container, "getProgressItemFromReferenceID", {made}); }, "category as id");
  EXPECT_EQ(context.Call(container, "removeProgressCategory", {made}), ScriptValue(true));
  EXPECT_EQ(AsObjects(context.Call(container, "getAllProgressCategories")).size(), 1u);
}

TEST_F(ProgressCategoryScriptObjectTest, ContainerEventsCarryTheirCategoryAndItem) {
  const ScriptObjectPtr container = Container();
  std::vector<ScriptObjectPtr> events;
  // Each event needs both steps: a listener on the script object and a subscription by the same
  // name. The subscriptions are made in a different order from the one expected below, because
  // events follow the actions and not the order of subscribing.
  for (const char* name : {"ProgressCategoryAddedEvent", "ProgressCategoryRemovedEvent", "ProgressItemAddedEvent",
                           "ProgressItemRemovedEvent"}) {
    context.AddEventListener(container, name, [&](const ScriptObjectPtr& event) { events.push_back(event); });
    EXPECT_EQ(context.Call(container, "subscribeToEvent", {Text(name)}), ScriptValue(true)) << name;
  }
  {
    // Title changes belong to single items, so the container refuses this name with one assertion.
    zorvcore::debug::ScAssertCapture asserts;
    EXPECT_EQ(context.Call(container, "subscribeToEvent", {Text("ProgressItemTitleChangedEvent")}), ScriptValue(false));
    EXPECT_EQ(asserts.Count(), 1u);
  }
  const auto category = AsObject(context.Call(container, "getOrCreateProgressCategory", {Text("events"), Text("E")}));
  const auto item = AsObject(context.Call(category, "createProgressItem", {Text("job")}));
  // Delivers the two added events before the removal begins. Each later step is drained in the
  // same way, which keeps the events in the order of the actions.
  Drain();
  context.Call(category, "removeProgressItem", {item});
  Drain();
  context.Call(container, "removeProgressCategory", {category});
  Drain();

  std::vector<std::string> names;
  for (const auto& event : events) {
    names.push_back(event->GetClassName());
    // Read after the category has left the container; the title must still come through the
    // event's own category object, for the item events too.
    EXPECT_EQ(AsText(context.Call(AsObject(context.GetProperty(event, "progressCategory")), "getTitle")), "E");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"ProgressCategoryAddedEvent", "ProgressItemAddedEvent",
                                             "ProgressItemRemovedEvent", "ProgressCategoryRemovedEvent"}));
  EXPECT_TRUE(zorvscripting::ScriptContext::AreEqual(AsObject(context.GetProperty(events[1], "progressItem")), item));
}

}  // namespace
}  // namespace zorvtest::progress_scripting
