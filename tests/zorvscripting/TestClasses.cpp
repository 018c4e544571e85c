/*
 * Makes two C++ classes known to the script engine and gives them simple, predictable behaviour
 * for tests to check. The registrars at namespace scope hand over one initiator for each class,
 * and DefineScriptObject then ties script names and parameter types to member functions. A Counter
 * starts blank, takes its name and start value in Construct, and keeps them for later calls, while
 * a process-wide count follows how many exist. Clock holds no state.
 */
#include "TestClasses.h"

#include <zorvscripting/ScriptErrors.h>
#include <zorvscripting/ScriptObjectFactory.h>

#include <stdexcept>

namespace zorvtest {
namespace {

using namespace zorvscripting::definition;
using zorvcore::UTF16String;
using zorvscripting::ParameterType;
using zorvscripting::PropertyType;

// Constant-initialized, so it is ready before the registrars below run. It is atomic because
// objects may be created and destroyed on different threads.
std::atomic<int> sLiveCounters{0};

zorvscripting::factory::ScriptObjectDefinitionRegistrar sCounterRegistrar(
    std::make_unique<zorvscripting::factory::ScriptObjectDefinitionInitiator<Counter>>("Counter", "A test counter"));
zorvscripting::factory::ScriptObjectDefinitionRegistrar sClockRegistrar(
    std::make_unique<zorvscripting::factory::ScriptObjectDefinitionInitiator<Clock>>("Clock", "A test clock"));

}  // namespace

// Counts the bare object, before Construct has run. One whose Construct throws therefore stays in
// LiveCount until it is destroyed.
Counter::Counter() : ScriptObject("Counter") { ++sLiveCounters; }
Counter::~Counter() { --sLiveCounters; }
int Counter::LiveCount() { return sLiveCounters.load(); }

void Counter::DefineScriptObject() {
  SetNamespace("zorvtest", 0);
  RegisterPropertyConst("VERSION", PropertyType<UTF16String>(), UTF16String(u"1.0 \u00e9"), 1, "The version", 0);
  RegisterPropertyConst("LIMIT", PropertyType<std::int32_t>(), 100, 1, "The limit", 0);
  // The types listed here follow the parameters of Construct in order, and must change together
  // with them.
  RegisterConstructor(Parameters(ParameterType<UTF16String>("name"), ParameterType<std::int32_t>("start")),
                      PropertyType<bool>(), &Counter::Construct, "", 0);
  RegisterMethod("add", Parameters(ParameterType<std::int32_t>("amount")), PropertyType<std::int32_t>(), &Counter::Add,
                 0, 0x80000, "Adds", 0);
  RegisterMethod("name", Parameters(), PropertyType<UTF16String>(), &Counter::Name, 0, 0x80000, "The name", 0);
  RegisterMethod("echo", Parameters(ParameterType<UTF16String>("text")), PropertyType<UTF16String>(), &Counter::Echo, 0,
                 0x80000, "", 0);
  RegisterMethod("echoUTF8", Parameters(ParameterType<zorvcore::UTF8String>("text")),
                 PropertyType<zorvcore::UTF8String>(), &Counter::EchoUTF8, 0, 0x80000, "", 0);
  // The optional type lets Describe tell a missing note from an empty one.
  RegisterMethod("describe", Parameters(ParameterType<std::optional<UTF16String>>("note")), PropertyType<bool>(),
                 &Counter::Describe, 0, 0x400000, "", 2);
  // The factor is widened to std::int64_t before the product, so a negative value keeps its sign:
  // -3 times 2 gives -6.
  RegisterMethod("wide", Parameters(ParameterType<std::int64_t>("value"), ParameterType<std::uint32_t>("factor")),
                 PropertyType<std::int64_t>(), &Counter::Wide, 0, 0x80000, "", 0);
  RegisterMethod("scale",
                 Parameters(ParameterType<double>("value"), ParameterType<float>("factor"),
                            ParameterType<bool>("negate")),
                 PropertyType<double>(), &Counter::Scale, 0, 0x80000, "", 0);
  RegisterMethod("big", Parameters(ParameterType<std::uint64_t>("value")), PropertyType<std::uint64_t>(), &Counter::Big,
                 0, 0x80000, "", 0);
  RegisterMethod("fail", Parameters(ParameterType<UTF16String>("kind")), PropertyType<bool>(), &Counter::Fail, 0,
                 0x80000, "", 0);
  RegisterMethod("value", Parameters(), PropertyType<std::int32_t>(), &Counter::Value, 0, 0x80000, "", 0);
  // ContextOfFreshObject is not static, so the call needs an object to run on; Clock::Now is
  // static and needs none.
  RegisterMethod("freshContext", Parameters(), PropertyType<std::int32_t>(), &Counter::ContextOfFreshObject, 1, 0x80000,
                 "", 0);
}

// The name is checked before anything is stored, so a refused counter keeps its empty name and
// value 0.
bool Counter::Construct(const UTF16String& name, std::int32_t start) {
  if (name.empty()) throw zorvscripting::InternalErrorException("a counter needs a name");
  mName = name;
  mValue = start;
  return true;
}

std::int32_t Counter::Add(std::int32_t amount) {
  mValue += amount;
  return mValue;
}

// Replaces the last note even when none is given, which clears it. An empty text still counts as a
// note and answers true.
bool Counter::Describe(const std::optional<UTF16String>& note) {
  mNote = note;
  return note.has_value();
}

// The first two kinds are the engine's own exceptions and the third a standard one. The 42 does
// not derive from std::exception, so a handler for that type misses it. Any other kind, the empty
// text included, answers true.
bool Counter::Fail(const UTF16String& kind) {
  if (kind == u"internal") throw zorvscripting::InternalErrorException("internal failure");
  if (kind == u"parameter") throw zorvscripting::ParameterErrorException("parameter failure");
  if (kind == u"runtime") throw std::runtime_error("runtime failure");
  if (kind == u"other") throw 42;
  return true;
}

void Clock::DefineScriptObject() {
  RegisterMethod("now", Parameters(), PropertyType<double>(), &Clock::Now, 1, 0x80000, "Seconds", 0);
}

// Fixed and exactly representable in binary, so a test can compare it for equality.
double Clock::Now() { return 12.5; }

}  // namespace zorvtest
