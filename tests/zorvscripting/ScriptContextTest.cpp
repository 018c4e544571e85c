// The invoke-by-name API: scripts' view of a class from C++, with every failure a script would see.
#include <gtest/gtest.h>
#include <zorvscripting/ScriptContext.h>

#include <cmath>
#include <stdexcept>

#include "TestClasses.h"

namespace zorvscripting {
namespace {

using zorvcore::UTF16String;
using Kind = ScriptError::Kind;

struct Failure {
  Kind kind;
  std::string message;
};

template <typename Call>
std::optional<Failure> FailureOf(Call&& call) {
  try {
    call();
  } catch (const ScriptError& error) {
    return Failure{error.GetKind(), error.what()};
  }
  return std::nullopt;
}

class ScriptContextTest : public ::testing::Test {
 protected:
  ScriptObjectPtr NewCounter(std::int32_t start = 5) {
    return context.Construct("Counter", {UTF16String(u"c"), std::int64_t{start}});
  }
  ScriptContext context;
};

TEST_F(ScriptContextTest, ConstructsAndCallsMembersByName) {
  const auto counter = NewCounter(5);
  ASSERT_TRUE(counter);
  EXPECT_EQ(counter->GetContextHdl(), context.GetHandle());
  EXPECT_EQ(counter->GetContext(), &context);
  EXPECT_EQ(context.Call(counter, "add", {2.0}), ScriptValue(std::int64_t{7}));
  EXPECT_EQ(context.Call(counter, "add", {std::int64_t{-10}}), ScriptValue(std::int64_t{-3}));
  EXPECT_EQ(context.Call(counter, "name"), ScriptValue(UTF16String(u"c")));
  EXPECT_EQ(context.Call(counter, "wide", {std::int64_t{1} << 40, 4.0}), ScriptValue(std::int64_t{1} << 42));
  EXPECT_EQ(context.Call(counter, "scale", {1.5, 2.0, true}), ScriptValue(-3.0));
  EXPECT_EQ(context.Call(counter, "echoUTF8", {UTF16String(u"caf\u00e9 \U0001F600")}),
            ScriptValue(UTF16String(u"caf\u00e9 \U0001F600")));
  EXPECT_EQ(context.CallClassMember("Clock", "now"), ScriptValue(12.5));
}

TEST_F(ScriptContextTest, OptionalStringMayBeAbsentUndefinedOrNull) {
  const auto counter = NewCounter();
  auto& native = static_cast<zorvtest::Counter&>(*counter);
  const std::vector<std::vector<ScriptValue>> absent = {{}, {Undefined{}}, {nullptr}};
  for (const auto& arguments : absent) {
    EXPECT_EQ(context.Call(counter, "describe", arguments), ScriptValue(false));
    EXPECT_FALSE(native.LastNote().has_value());
  }
  EXPECT_EQ(context.Call(counter, "describe", {UTF16String()}), ScriptValue(true));
  EXPECT_EQ(native.LastNote(), UTF16String());
}

TEST_F(ScriptContextTest, ArgumentFaultsNameClassMemberAndParameterAndRunNothing) {
  const auto counter = NewCounter(5);
  struct Case {
    const char* member;
    std::vector<ScriptValue> arguments;
    std::string message;
  };
  const Case cases[] = {
      {"add", {}, "Counter.add: parameter 1 \"amount\" is missing"},
      {"add", {1.0, 2.0}, "Counter.add: takes at most 1 arguments, got 2"},
      {"add", {UTF16String(u"1")}, "Counter.add: parameter 1 \"amount\" must be a 32-bit integer"},
      {"add", {1.5}, "Counter.add: parameter 1 \"amount\" must be a 32-bit integer"},
      {"add", {2147483648.0}, "Counter.add: parameter 1 \"amount\" must be a 32-bit integer"},
      {"add", {-2147483649.0}, "Counter.add: parameter 1 \"amount\" must be a 32-bit integer"},
      {"add", {std::nan("")}, "Counter.add: parameter 1 \"amount\" must be a 32-bit integer"},
      {"add", {true}, "Counter.add: parameter 1 \"amount\" must be a 32-bit integer"},
      {"wide", {1.0, -1.0}, "Counter.wide: parameter 2 \"factor\" must be an unsigned 32-bit integer"},
      {"wide", {9223372036854775808.0, 1.0}, "Counter.wide: parameter 1 \"value\" must be a 64-bit integer"},
      {"echo", {1.0}, "Counter.echo: parameter 1 \"text\" must be a string"},
      {"echo", {nullptr}, "Counter.echo: parameter 1 \"text\" must be a string"},
      {"echo", {ForeignValue{}}, "Counter.echo: parameter 1 \"text\" must be a string"},
      {"describe", {1.0}, "Counter.describe: parameter 1 \"note\" must be a string, null or undefined"},
      {"scale", {1.0, 1.0, 1.0}, "Counter.scale: parameter 3 \"negate\" must be a boolean"},
      {"scale", {1.0, UTF16String(u"x"), true}, "Counter.scale: parameter 2 \"factor\" must be a number"},
  };
  for (const auto& c : cases) {
    const auto failure = FailureOf([&] { context.Call(counter, c.member, c.arguments); });
    ASSERT_TRUE(failure) << c.message;
    EXPECT_EQ(failure->kind, Kind::kArgument) << c.message;
    EXPECT_EQ(failure->message, c.message);
  }
  EXPECT_EQ(static_cast<zorvtest::Counter&>(*counter).Value(), 5);
}

TEST_F(ScriptContextTest, IntegersAtTheirLimitsPass) {
  const auto counter = NewCounter(0);
  EXPECT_EQ(context.Call(counter, "add", {2147483647.0}), ScriptValue(std::int64_t{2147483647}));
  EXPECT_EQ(context.Call(counter, "big", {18446744073709549568.0}), ScriptValue(18446744073709549568.0));
  EXPECT_EQ(context.Call(counter, "big", {std::int64_t{42}}), ScriptValue(std::int64_t{42}));
  EXPECT_TRUE(FailureOf([&] { context.Call(counter, "big", {18446744073709551616.0}); }));
  EXPECT_TRUE(FailureOf([&] { context.Call(counter, "big", {-1.0}); }));
}

TEST_F(ScriptContextTest, MemberFailuresKeepTheirKindAndMessage) {
  const auto counter = NewCounter();
  const auto internal = FailureOf([&] { context.Call(counter, "fail", {UTF16String(u"internal")}); });
  ASSERT_TRUE(internal);
  EXPECT_EQ(internal->kind, Kind::kInternal);
  EXPECT_EQ(internal->message, "internal failure");
  const auto parameter = FailureOf([&] { context.Call(counter, "fail", {UTF16String(u"parameter")}); });
  ASSERT_TRUE(parameter);
  EXPECT_EQ(parameter->kind, Kind::kParameter);
  EXPECT_EQ(parameter->message, "parameter failure");
  // Exceptions of other types are the member's own: they reach the caller unchanged.
  EXPECT_THROW(context.Call(counter, "fail", {UTF16String(u"runtime")}), std::runtime_error);
  EXPECT_THROW(context.Call(counter, "fail", {UTF16String(u"other")}), int);
}

TEST_F(ScriptContextTest, AFailingConstructorLeavesNoObject) {
  const int before = zorvtest::Counter::LiveCount();
  const auto failure = FailureOf([&] { context.Construct("Counter", {UTF16String(), 1.0}); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, Kind::kInternal);
  EXPECT_EQ(failure->message, "a counter needs a name");
  EXPECT_EQ(zorvtest::Counter::LiveCount(), before);
}

TEST_F(ScriptContextTest, UnknownNamesAndReadOnlyConstants) {
  const auto counter = NewCounter();
  const std::pair<std::function<void()>, Kind> cases[] = {
      {[&] { context.Construct("NoSuchClass"); }, Kind::kUnknownName},
      {[&] { context.Construct("Clock"); }, Kind::kUnknownName},
      {[&] { context.Call(counter, "noSuchMember"); }, Kind::kUnknownName},
      {[&] { context.Call(counter, "freshContext"); }, Kind::kUnknownName},  // a class member, not on objects
      {[&] { context.CallClassMember("Counter", "add", {1.0}); }, Kind::kUnknownName},
      {[&] { context.CallClassMember("Counter", "VERSION"); }, Kind::kArgument},
      {[&] { context.GetClassProperty("Counter", "NOPE"); }, Kind::kUnknownName},
      {[&] { context.SetClassProperty("Counter", "LIMIT", 5.0); }, Kind::kArgument},
      {[&] { context.Call(nullptr, "add", {1.0}); }, Kind::kArgument},
  };
  for (const auto& [call, kind] : cases) {
    const auto failure = FailureOf(call);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, kind) << failure->message;
  }
  EXPECT_EQ(context.GetClassProperty("Counter", "LIMIT"), ScriptValue(std::int64_t{100}));
  EXPECT_EQ(context.GetClassProperty("Counter", "VERSION"), ScriptValue(UTF16String(u"1.0 \u00e9")));
}

TEST_F(ScriptContextTest, ClassMemberRunsOnAFreshObjectOfTheContext) {
  const int before = zorvtest::Counter::LiveCount();
  EXPECT_EQ(context.CallClassMember("Counter", "freshContext"), ScriptValue(std::int64_t{context.GetHandle()}));
  EXPECT_EQ(zorvtest::Counter::LiveCount(), before);
}

TEST_F(ScriptContextTest, ObjectsOutliveTheirContextAndForgetIt) {
  ScriptObjectPtr counter;
  int handle = 0;
  {
    ScriptContext shortLived;
    counter = shortLived.Construct("Counter", {UTF16String(u"c"), 1.0});
    handle = shortLived.GetHandle();
    EXPECT_EQ(ScriptContext::FromHandle(handle), &shortLived);
  }
  EXPECT_EQ(ScriptContext::FromHandle(handle), nullptr);
  EXPECT_EQ(counter->GetContext(), nullptr);
  EXPECT_EQ(context.Call(counter, "add", {1.0}), ScriptValue(std::int64_t{2}));
}

}  // namespace
}  // namespace zorvscripting

namespace zorvscripting {
namespace {

TEST(ScriptObjectIdentity, ByDefaultAnObjectEqualsOnlyItself) {
  ScriptContext context;
  const auto a = context.CreateObject("Counter");
  const auto b = context.CreateObject("Counter");
  EXPECT_EQ(a->GetClassName(), "Counter");
  EXPECT_TRUE(a->IsEqual(*a));
  EXPECT_FALSE(a->IsEqual(*b));
  EXPECT_EQ(a->Hash(), a->Hash());
  EXPECT_NE(a->Hash(), b->Hash());
}

}  // namespace
}  // namespace zorvscripting
