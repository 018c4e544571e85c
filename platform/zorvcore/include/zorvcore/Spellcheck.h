#pragma once
// Spell checking on Hunspell dictionaries.
//
// - The dictionary is "<folder>/<language>.aff" and ".dic": the folder is the debug-database setting
//   "zorvcore.spellcheck.dictionaries" (default /usr/share/hunspell), the language Locale::ApplicationLanguage,
//   else en_US when that language has no dictionary. It is loaded once for the process and shared by every
//   checker behind one lock (a Hunspell handle is not thread-safe); it is loaded again only when the folder or
//   the language changes.
// - A word is a run of letters with apostrophes inside it ("don't"; not "'tis" or "dogs'"). Ranges count
//   UTF-16 code units from the start of the text, end exclusive: what a script's `substring` takes.
// - Added words go to the personal word list "SpellcheckWords.txt" under PrefDir (one word a line) and
//   reach every checker at once and every later process.
// - Text that is not valid UTF-8 has no misspelled ranges and no candidates. Every function is thread-safe
//   and none throws.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <zorvcore/Strings.h>

namespace zorvcore::string::spellcheck {

using SpellRange = std::pair<std::int32_t, std::int32_t>;

inline constexpr std::string_view kDictionaryFolderSetting = "zorvcore.spellcheck.dictionaries";
inline constexpr std::string_view kDefaultDictionaryFolder = "/usr/share/hunspell";

class SpellChecker {
 public:
  // The misspelled words of `text`, in text order.
  std::vector<SpellRange> CheckSpelling(UTF8StringView text) const;
};

// True when a dictionary can be loaded.
bool SpellcheckSupported();
// A checker, or empty when no dictionary can be loaded.
std::shared_ptr<SpellChecker> CreateSpellChecker();
// Replacements for the word at `range` of `text`, best first; empty for a range that is negative, reversed
// or past the end of the text (the dictionary is not asked), and without a dictionary.
std::vector<UTF8String> GetCandidates(UTF8StringView text, SpellRange range);
// Adds `word` to the personal word list; false for an empty or invalid text, a word with a line break, no
// dictionary, or a list that cannot be written.
bool AddWord(UTF8StringView word);

}  // namespace zorvcore::string::spellcheck
