/*
 * Connects scripts to the core library's spell checker and holds the host's callbacks for its
 * enabled setting. Checks are queued on a shared executor and answered through a promise, while
 * candidates and added words are handled within the call. The callbacks sit apart from the script
 * methods, which never consult them; one mutex guards the pair, and it is released before either
 * callback runs.
 */
#include "zorvappsupport/desktop/SpellcheckScriptObject.h"

#include <mutex>

#include <zorvcore/Executors.h>
#include <zorvcore/Spellcheck.h>
#include <zorvscripting/ScriptObjectDefinition.h>
#include <zorvscripting/ScriptObjectFactory.h>

namespace zorvappsupport::feature::scripting {

namespace {

using zorvcore::UTF8String;
namespace corespell = zorvcore::string::spellcheck;

// CheckSpelling writes its ranges with these keys and GetCandidates reads them back, so a script
// can pass a returned range on unchanged.
const UTF8String kStartKey = zorvcore::Std8ToUTF8String("start");
const UTF8String kEndKey = zorvcore::Std8ToUTF8String("end");

constexpr zorvscripting::ItemThreadOption kThreadOption = 0x80000;

zorvscripting::factory::ScriptObjectDefinitionRegistrar sRegistrar(
    std::make_unique<zorvscripting::factory::ScriptObjectDefinitionInitiator<SpellcheckScriptObject>>(
        "Spellcheck", "Interface to OS spellcheck operations"));

// The one executor every check of the process queues on.
const zorvcore::threads::AsyncExecutorRef& CheckExecutor() {
  // Created by the first check; initialization of a local static is thread-safe, so simultaneous
  // first calls still share one executor.
  static const zorvcore::threads::AsyncExecutorRef executor = zorvcore::threads::CreateCPUBoundExecutor();
  return executor;
}

struct EnabledCallbacks {
  std::mutex mutex;
  std::function<bool()> getter;
  std::function<void(bool)> setter;
};

EnabledCallbacks& Callbacks() {
  // Built on first use, so a host that sets its callbacks during static initialization still finds
  // a constructed mutex.
  static EnabledCallbacks callbacks;
  return callbacks;
}

std::string Key(const UTF8String& key) { return std::string(zorvcore::AsStringView(key)); }

}  // namespace

void SpellcheckScriptObject::DefineScriptObject() {
  using namespace zorvscripting;
  using namespace zorvscripting::definition;
  SetNamespace("zorvappsupport", 0);
  SetNamespace("Spellcheck", 0);
  RegisterMethod("spellcheckSupported", Parameters(), PropertyType<bool>(), &SpellcheckScriptObject::SpellcheckSupported,
                 kClassMember, kThreadOption,
                 "Returns true if spell checking is supported on this OS and configuration.", 0);
  RegisterMethod("checkSpelling", Parameters(ParameterType<UTF8String>("text"), ParameterType<UTF8String>("language")),
                 PropertyType<NativePromisePtr>(), &SpellcheckScriptObject::CheckSpelling, kClassMember, kThreadOption,
                 "Check spelling for a word. Returns a promise to the results.", 0);
  RegisterMethod("getCandidates",
                 Parameters(ParameterType<UTF8String>("text"), ParameterType<AnonObjectPtr>("startEnd"),
                            ParameterType<UTF8String>("language")),
                 PropertyType<std::vector<UTF8String>>(), &SpellcheckScriptObject::GetCandidates, kClassMember,
                 kThreadOption, "Return a list of candidate words to replace a given substring", 0);
  RegisterMethod("addWord", Parameters(ParameterType<UTF8String>("text"), ParameterType<UTF8String>("language")),
                 PropertyType<bool>(), &SpellcheckScriptObject::AddWord, kClassMember, kThreadOption,
                 "Add word to the specified language set", 0);
}

bool SpellcheckScriptObject::SpellcheckSupported() { return corespell::SpellcheckSupported(); }

zorvscripting::NativePromisePtr SpellcheckScriptObject::CheckSpelling(const UTF8String& text, const UTF8String&) {
  zorvscripting::NativePromisePtr promise(new zorvscripting::NativePromise(GetContextHdl()));
  // The check may run after this method has returned, so it holds its own copy of the text and
  // shares the promise instead of referring to the parameters.
  auto check = [promise, text] {
    std::vector<zorvscripting::AnonObjectPtr> ranges;
    if (const auto checker = corespell::CreateSpellChecker()) {
      for (const auto& [start, end] : checker->CheckSpelling(text)) {
        auto range = zorvscripting::MakeAnonObject();
        // With "a wrod" and the second word flagged, start is 2 and end is 6, one past its last
        // unit.
        range->SetProperty(Key(kStartKey), static_cast<std::int64_t>(start));
        range->SetProperty(Key(kEndKey), static_cast<std::int64_t>(end));
        ranges.push_back(std::move(range));
      }
    }
    promise->Resolve(zorvscripting::AnonObjectListPropertyType::Validate(ranges));
  };
  if (!zorvcore::threads::CallAsync(CheckExecutor(), check)) {
    // No executor any more (the process is ending): the script still gets its answer, an empty list.
    promise->Resolve(zorvscripting::AnonObjectListPropertyType::Validate({}));
  }
  return promise;
}

std::vector<UTF8String> SpellcheckScriptObject::GetCandidates(const UTF8String& text,
                                                              const zorvscripting::AnonObjectPtr& startEnd,
                                                              const UTF8String&) {
  std::int32_t start = 0;
  std::int32_t end = 0;
  // The null test must come first, as the later operands dereference the object; the zeros above
  // never stand in for a missing bound.
  if (!startEnd || !startEnd->GetIntegerProperty(Key(kStartKey), start) ||
      !startEnd->GetIntegerProperty(Key(kEndKey), end)) {
    return {};
  }
  return corespell::GetCandidates(text, {start, end});
}

bool SpellcheckScriptObject::AddWord(const UTF8String& text, const UTF8String&) {
  return !text.empty() && corespell::AddWord(text);
}

namespace spellcheck {

void SetSpellcheckEnabledCallbacks(std::function<bool()> getter, std::function<void(bool)> setter) {
  auto& callbacks = Callbacks();
  // Declared before the lock, these are destroyed after it is released: a callback's captured
  // objects may run code that calls back here, which would deadlock on the held mutex. The swaps
  // also leave empty functions behind for the assignments below to overwrite.
  std::function<bool()> oldGetter;
  std::function<void(bool)> oldSetter;
  std::lock_guard lock(callbacks.mutex);
  oldGetter.swap(callbacks.getter);  // the replaced ones are destroyed after the lock
  oldSetter.swap(callbacks.setter);
  callbacks.getter = std::move(getter);
  callbacks.setter = std::move(setter);
}

std::optional<bool> GetSpellcheckEnabled() {
  std::function<bool()> getter;
  {
    std::lock_guard lock(Callbacks().mutex);
    // Copied so the call below needs no lock: the getter may itself replace the callbacks. A
    // getter replaced meanwhile can therefore still be called once more.
    getter = Callbacks().getter;
  }
  if (!getter) return std::nullopt;
  return getter();
}

bool SetSpellcheckEnabled(bool enabled) {
  std::function<void(bool)> setter;
  {
    std::lock_guard lock(Callbacks().mutex);
    setter = Callbacks().setter;
  }
  if (!setter) return false;
  setter(enabled);
  // True says only that a setter was called, not that it accepted the value.
  return true;
}

}  // namespace spellcheck
}  // namespace zorvappsupport::feature::scripting
