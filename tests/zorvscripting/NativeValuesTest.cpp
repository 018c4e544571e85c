// Anonymous objects, lists and native promises crossing the Duktape binding, through a test class
// "zorvtest.Values" of class members.
#include <gtest/gtest.h>

#include <thread>

#include <zorvcore/Executors.h>
#include <zorvcore/MainThread.h>
#include <zorvscripting/AnonObject.h>
#include <zorvscripting/NativePromise.h>
#include <zorvscripting/ScriptEngine.h>
#include <zorvscripting/ScriptObjectFactory.h>

#include "WaitUntil.h"

namespace zorvtest {

class Values : public zorvscripting::ScriptObject {
 public:
  Values() : ScriptObject("Values") {}

  static void DefineScriptObject() {
    using namespace zorvscripting;
    using namespace zorvscripting::definition;
    SetNamespace("zorvtest", 0);
    RegisterMethod("describe", Parameters(ParameterType<AnonObjectPtr>("object")), PropertyType<zorvcore::UTF8String>(),
                   &Values::Describe, kClassMember, 0, "", 0);
    RegisterMethod("count", Parameters(ParameterType<std::int32_t>("n")), PropertyType<std::vector<zorvcore::UTF8String>>(),
                   &Values::Count, kClassMember, 0, "", 0);
    RegisterMethod("ranges", Parameters(), PropertyType<NativePromisePtr>(), &Values::Ranges, kClassMember, 0, "", 0);
  }

  // "key=value;..." in key order; values that are no number, text or boolean show as "?".
  zorvcore::UTF8String Describe(const zorvscripting::AnonObjectPtr& object) {
    std::string text;
    for (const auto& [key, value] : object->Properties()) {
      std::string shown = "?";
      if (const double* number = std::get_if<double>(&value)) shown = std::to_string(static_cast<long long>(*number));
      if (const bool* boolean = std::get_if<bool>(&value)) shown = *boolean ? "true" : "false";
      if (const auto* string = std::get_if<zorvcore::UTF16String>(&value)) shown = zorvcore::UTF16ToStd8String(*string);
      text += key + "=" + shown + ";";
    }
    return zorvcore::Std8ToUTF8String(text);
  }

  std::vector<zorvcore::UTF8String> Count(std::int32_t n) {
    std::vector<zorvcore::UTF8String> texts;
    for (std::int32_t i = 0; i < n; ++i) texts.push_back(zorvcore::Std8ToUTF8String(std::to_string(i)));
    return texts;
  }

  // Resolved from a worker thread with [{start: 1, end: 2}].
  zorvscripting::NativePromisePtr Ranges() {
    zorvscripting::NativePromisePtr promise(new zorvscripting::NativePromise(GetContextHdl()));
    zorvcore::threads::CallAsync(zorvcore::threads::GetCPUBoundExecutor(), [promise] {
      auto range = zorvscripting::MakeAnonObject();
      range->SetProperty("start", std::int64_t{1});
      range->SetProperty("end", std::int64_t{2});
      promise->Resolve(zorvscripting::AnonObjectListPropertyType::Validate({range}));
    });
    return promise;
  }
};

namespace {

zorvscripting::factory::ScriptObjectDefinitionRegistrar sValues(
    std::make_unique<zorvscripting::factory::ScriptObjectDefinitionInitiator<Values>>("Values", "test values"));

class NativeValuesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { zorvcore::threads::RegisterMainThread(); }

  static zorvscripting::ScriptEngine::Options Options(std::vector<std::string>& output) {
    zorvscripting::ScriptEngine::Options options;
    options.output = [&output](std::string_view line) { output.emplace_back(line); };
    return options;
  }
  std::vector<std::string> Run(std::string_view source) {
    output.clear();
    const auto result = engine.RunText(source, "values.js");
    EXPECT_TRUE(result.success) << result.message << " at line " << result.line;
    return output;
  }
  // Pumps the main thread until every `then` callback has run.
  void Settle() {
    EXPECT_TRUE(zorvtest::WaitUntil([&] { return engine.PendingPromiseCallbackCount() == 0; }, zorvtest::Pump::kMainThread));
  }

  std::vector<std::string> output;
  zorvscripting::ScriptEngine engine{Options(output)};
};

TEST_F(NativeValuesTest, PlainObjectsArriveAsAnonymousObjects) {
  EXPECT_EQ(Run("print(zorvtest.Values.describe({b: 'x', a: 2, c: true, d: {e: 1}, f: [1], g: null}))"),
            std::vector<std::string>{"a=2;b=x;c=true;d=?;f=?;g=?;"});
  EXPECT_EQ(Run("print(zorvtest.Values.describe({}))"), std::vector<std::string>{""});
  // Arrays, functions and texts are no property lists.
  for (const char* argument : {"[1]", "function () {}", "'text'", "null", "undefined"}) {
    const auto result = engine.RunText(std::string("zorvtest.Values.describe(") + argument + ")", "bad.js");
    EXPECT_FALSE(result.success) << argument;
    EXPECT_NE(result.message.find("TypeError"), std::string::npos) << result.message;
  }
}

TEST_F(NativeValuesTest, HostileObjectsAreCutOrRefused) {
  // 40 properties: the first 32 are read.
  const auto many = Run("var o = {}; for (var i = 10; i < 50; ++i) o['k' + i] = i; print(zorvtest.Values.describe(o))");
  ASSERT_EQ(many.size(), 1u);
  EXPECT_EQ(std::count(many[0].begin(), many[0].end(), ';'), 32);
  // A getter that throws: the object cannot be read, and the call fails as a wrong argument.
  const auto thrown = engine.RunText("zorvtest.Values.describe({get a() { throw new Error('no'); }})", "getter.js");
  EXPECT_FALSE(thrown.success);
  // A text longer than the copy buffer is left out, the rest is read.
  EXPECT_EQ(Run("var big = new Array(5000).join('x'); print(zorvtest.Values.describe({a: 1, b: big}))"),
            std::vector<std::string>{"a=1;"});
}

TEST_F(NativeValuesTest, ListsAndAnonymousObjectsReturnAsArraysAndObjects) {
  EXPECT_EQ(Run("print(JSON.stringify(zorvtest.Values.count(3)), zorvtest.Values.count(0).length)"),
            std::vector<std::string>{"[\"0\",\"1\",\"2\"] 0"});
}

TEST_F(NativeValuesTest, APromiseSettlesOnTheMainThreadForItsCallback) {
  EXPECT_TRUE(Run("zorvtest.Values.ranges().then(function (r) { print('got ' + JSON.stringify(r)); });"
                  "print('before');")
                  == std::vector<std::string>{"before"});
  Settle();
  EXPECT_EQ(output, (std::vector<std::string>{"before", "got [{\"end\":2,\"start\":1}]"}));
  // A callback that throws is reported; the engine goes on.
  Run("zorvtest.Values.ranges().then(function () { throw new Error('callback'); });");
  Settle();
  EXPECT_EQ(Run("print(1 + 1)"), std::vector<std::string>{"2"});
  const auto notAFunction = engine.RunText("zorvtest.Values.ranges().then(5)", "then.js");
  EXPECT_FALSE(notAFunction.success);
}

TEST(NativeValuesEngineGone, APromiseSettlingAfterItsEngineIsGoneCallsNothing) {
  zorvcore::threads::RegisterMainThread();
  std::vector<std::string> output;
  {
    zorvscripting::ScriptEngine::Options options;
    options.output = [&output](std::string_view line) { output.emplace_back(line); };
    zorvscripting::ScriptEngine shortLived(options);
    ASSERT_TRUE(shortLived.RunText("zorvtest.Values.ranges().then(function () { print('late'); });").success);
  }
  zorvcore::threads::PumpMainThreadFor(std::chrono::milliseconds(50));
  EXPECT_TRUE(output.empty());
}

}  // namespace
}  // namespace zorvtest
