#pragma once
// The script object "Spellcheck" (reached as `zorvappsupport.Spellcheck`): the core library's spell checking
// for scripts. Every method is a class member and keeps no state:
// - spellcheckSupported() → whether a dictionary can be loaded;
// - checkSpelling(text, language) → a promise, resolved on the main thread with a list of {start, end}
//   objects (UTF-16 units, end exclusive, in text order; [] when nothing can be checked); the check runs on
//   one CPU-bound executor of the process;
// - getCandidates(text, startEnd, language) → replacements for the range; [] for a range without "start" or
//   "end", or out of the text, without asking the checker;
// - addWord(text, language) → true when the word went to the personal word list.
// The language argument is not used: the dictionary follows the application's language.

#include <functional>
#include <optional>

#include <zorvcore/Strings.h>
#include <zorvscripting/AnonObject.h>
#include <zorvscripting/NativePromise.h>
#include <zorvscripting/ScriptObject.h>

#include "zorvappsupport/Export.h"

namespace zorvappsupport::feature::scripting {

class SpellcheckScriptObject : public zorvscripting::ScriptObject {
 public:
  SpellcheckScriptObject() : ScriptObject("Spellcheck") {}

  // The definition body of "Spellcheck".
  static void DefineScriptObject();

  bool SpellcheckSupported();
  zorvscripting::NativePromisePtr CheckSpelling(const zorvcore::UTF8String& text, const zorvcore::UTF8String& language);
  std::vector<zorvcore::UTF8String> GetCandidates(const zorvcore::UTF8String& text,
                                                  const zorvscripting::AnonObjectPtr& startEnd,
                                                  const zorvcore::UTF8String& language);
  bool AddWord(const zorvcore::UTF8String& text, const zorvcore::UTF8String& language);
};

namespace spellcheck {

// The host's getter and setter of its spell-check-enabled setting; replaces earlier ones. Any thread.
ZORVAPPSUPPORT_API void SetSpellcheckEnabledCallbacks(std::function<bool()> getter, std::function<void(bool)> setter);
// What the host's getter answers (none without a getter), and the host's setter; called outside the lock.
std::optional<bool> GetSpellcheckEnabled();
bool SetSpellcheckEnabled(bool enabled);

}  // namespace spellcheck
}  // namespace zorvappsupport::feature::scripting
