/*
 * Connects script code to SDMEvent: a static registrar announces the class, DefineScriptObject
 * binds script names to the member functions, and these convert their UTF-16 arguments and call
 * the record. Construct creates the record that the other methods work on. Calls that build or
 * change it run inside Scripted, which turns logic errors into script errors, while Log hands the
 * finished record to SDMUsageLogger.
 */
#include "zorvappsupport/analytics/src/SDMEventObject.h"

#include <zorvscripting/ScriptErrors.h>
#include <zorvscripting/ScriptObjectFactory.h>

#include <stdexcept>
#include <string>

#include "zorvappsupport/analytics/SDMUsageLogger.h"

namespace zorvappsupport::analytics::scripting {
namespace {

using zorvcore::UTF16String;
using namespace zorvscripting::definition;
using zorvscripting::ParameterType;
using zorvscripting::PropertyType;

// The same option goes to every RegisterMethod call below; the constructor's registration does not
// take it.
constexpr zorvscripting::ItemThreadOption kThreadOption = 0x80000;

// Scripts get these two texts through the constants registered below, and PrivacyOf compares
// against the first one.
const UTF16String kNotObfuscatedText = u"NOT_OBFUSCATED";
const UTF16String kUGCPIIObfuscatedText = u"UGC_PII_Obfuscated";

// Constructed during static initialization, so the class is registered without an explicit call.
// It stands after the two texts because objects in one source file are initialized in the order of
// their definitions.
zorvscripting::factory::ScriptObjectDefinitionRegistrar sRegistrar(
    std::make_unique<zorvscripting::factory::ScriptObjectDefinitionInitiator<SDMEventObject>>(
        "SDMEvent", "A SDMEvent represents an event to be sent to the Maruvo analytics system."));

SDMDataPrivacy PrivacyOf(const std::optional<UTF16String>& privacy) {
  return !privacy || *privacy == kNotObfuscatedText ? kNotObfuscated : kUGCPIIObfuscated;
}

// A text for the record's zero-terminated parameters: one holding a NUL is refused with `check`, the text of
// the record's own check for that parameter.
std::string ZeroTerminated(const UTF16String& text, const char* check) {
  std::string converted = zorvcore::UTF8ToStd8String(zorvcore::UTF16to8(text));
  if (converted.find('\0') != std::string::npos) throw zorvscripting::InternalErrorException(check);
  return converted;
}

// Runs one operation of the record; its logic errors reach the script as InternalErrorException.
template <typename Operation>
bool Scripted(Operation&& operation) {
  // Only std::logic_error and its subclasses are translated; other exceptions, such as
  // std::bad_alloc, pass through unchanged. The result is true whenever the operation returns.
  try {
    operation();
  } catch (const std::logic_error& error) {
    throw zorvscripting::InternalErrorException(error.what());
  }
  return true;
}

}  // namespace

SDMEventObject::SDMEventObject() : ScriptObject("SDMEvent") {}

SDMEventObject::~SDMEventObject() = default;

void SDMEventObject::DefineScriptObject() {
  SetNamespace("sDMEvent", 0x10000);
  SetNamespace("SDMEvent", 0);
  RegisterPropertyConst("NOT_OBFUSCATED", PropertyType<UTF16String>(), kNotObfuscatedText, 1,
                        "Data is passed through unaltered", 0);
  RegisterPropertyConst("UGC_PII_OBFUSCATED", PropertyType<UTF16String>(), kUGCPIIObfuscatedText, 1,
                        "Data is privacy enhanced and replaced with unique hash based on data + machine salt.", 0);
  // The parameters must stay in the order of Construct's arguments: workflow, subcategory, type,
  // subtype.
  RegisterConstructor(Parameters(ParameterType<UTF16String>("event_workflow"),
                                 ParameterType<UTF16String>("event_subcategory"),
                                 ParameterType<UTF16String>("event_type"), ParameterType<UTF16String>("event_subtype")),
                      PropertyType<bool>(), &SDMEventObject::Construct, "", 0);
  // The optional parameter lets a script leave privacy out; it then arrives as an empty optional,
  // which PrivacyOf reads as plain data.
  RegisterMethod("addValue",
                 Parameters(ParameterType<UTF16String>("value"),
                            ParameterType<std::optional<UTF16String>>("privacy_enhance")),
                 PropertyType<bool>(), &SDMEventObject::AddValue, 0, kThreadOption,
                 "Add the 'event.value' field to the event.", 0);
  RegisterMethod("addSDMData",
                 Parameters(ParameterType<UTF16String>("scope"), ParameterType<UTF16String>("key"),
                            ParameterType<UTF16String>("value"),
                            ParameterType<std::optional<UTF16String>>("privacy_enhance")),
                 PropertyType<bool>(), &SDMEventObject::AddSDMData, 0, kThreadOption,
                 "Add data to 'scope.key' field in the event.", 0);
  const char* const noneHelp =
      "Add a magic value that no data is used here even if it's defined in the data dictionary";
  RegisterMethod("addValueNone", Parameters(), PropertyType<bool>(), &SDMEventObject::AddValueNone, 0, kThreadOption,
                 noneHelp, 0);
  RegisterMethod("addSDMDataNone", Parameters(ParameterType<UTF16String>("scope"), ParameterType<UTF16String>("key")),
                 PropertyType<bool>(), &SDMEventObject::AddSDMDataNone, 0, kThreadOption, noneHelp, 0);
  RegisterMethod("log", Parameters(), PropertyType<bool>(), &SDMEventObject::Log, 0, kThreadOption,
                 "check the event for data dictionary compliance and send to morvex", 0);
}

bool SDMEventObject::Construct(const UTF16String& workflow, const UTF16String& subcategory, const UTF16String& type,
                               const UTF16String& subtype) {
  return Scripted([&] {
    // The names are converted from last to first, so when several hold a NUL the error names the
    // last of them. The converted strings are named locals because the c_str() pointers must stay
    // valid while the record is built.
    const std::string subtype8 = ZeroTerminated(subtype, "strlen(inSubtypeP) == event_subtype.length()");
    const std::string type8 = ZeroTerminated(type, "strlen(inTypeP) == event_type.length()");
    const std::string subcategory8 = ZeroTerminated(subcategory, "strlen(inSubcategoryP) == event_subcategory.length()");
    const std::string workflow8 = ZeroTerminated(workflow, "strlen(inWorkflowP) == event_workflow.length()");
    auto created = std::make_unique<SDMEvent>(workflow8.c_str(), subcategory8.c_str(), type8.c_str(),
                                              subtype8.c_str(), kThrowException);
    // The old record is given up only here, once the new one has been built without an exception.
    mEvent = std::move(created);
  });
}

// The value is passed with its length and not as a zero-terminated text, so a NUL inside it is
// accepted, unlike in a scope or key.
bool SDMEventObject::AddValue(const UTF16String& value, const std::optional<UTF16String>& privacy) {
  if (!mEvent) return true;
  return Scripted([&] { mEvent->AddValue(zorvcore::UTF16to8(value), PrivacyOf(privacy)); });
}

bool SDMEventObject::AddSDMData(const UTF16String& scope, const UTF16String& key, const UTF16String& value,
                                const std::optional<UTF16String>& privacy) {
  if (!mEvent) return true;
  return Scripted([&] {
    // All conversions finish before the record is called, so a failing one changes nothing. The
    // key is checked before the scope, which decides the error a script sees when both hold a NUL.
    const SDMDataPrivacy level = PrivacyOf(privacy);
    const zorvcore::UTF8String value8 = zorvcore::UTF16to8(value);
    const std::string key8 = ZeroTerminated(key, "SDMIsLowerSnakeCaseWithPeriod(key)");
    const std::string scope8 = ZeroTerminated(scope, "SDMIsLowerSnakeCase(scope)");
    mEvent->AddSDMData(scope8.c_str(), key8.c_str(), value8, level);
  });
}

bool SDMEventObject::AddValueNone() {
  if (!mEvent) return true;
  return Scripted([&] { mEvent->AddValueNone(); });
}

// Takes no privacy argument, since the stored text is a fixed marker and not user data.
bool SDMEventObject::AddSDMDataNone(const UTF16String& scope, const UTF16String& key) {
  if (!mEvent) return true;
  return Scripted([&] {
    const std::string key8 = ZeroTerminated(key, "SDMIsLowerSnakeCaseWithPeriod(key)");
    const std::string scope8 = ZeroTerminated(scope, "SDMIsLowerSnakeCase(scope)");
    mEvent->AddSDMDataNone(scope8.c_str(), key8.c_str());
  });
}

// Does not go through Scripted, so an exception leaving LogEvent would reach the caller
// untranslated. The record stays in mEvent, so a script can add fields and log it again.
bool SDMEventObject::Log() {
  if (mEvent) SDMUsageLogger::LogEvent(*mEvent);
  return true;
}

}  // namespace zorvappsupport::analytics::scripting
