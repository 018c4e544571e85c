#pragma once
// A small Hunspell dictionary written by the test, in a folder the spell checker is pointed at.

#include <filesystem>
#include <fstream>

#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Folders.h>
#include <zorvcore/Spellcheck.h>

namespace zorvtest {

inline void WriteTestDictionary(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "en_US.aff") << "SET UTF-8\nTRY esianrtolcdugmphbyfvkwzESIANRTOLCDUGMPHBYFVKWZ'\n";
  std::ofstream(folder / "en_US.dic") << "9\nthis\nis\nwrong\na\ntext\ndon't\ncafé\nright\nword\n";
}

// Points the checker at `dictionaries` and the personal word list at `prefs`.
inline void UseSpellcheckFolders(const std::filesystem::path& dictionaries, const std::filesystem::path& prefs) {
  zorvcore::debug::DebugDatabase::Instance().SetEntry(zorvcore::string::spellcheck::kDictionaryFolderSetting,
                                                      dictionaries.string());
  zorvcore::filesupport::commondirs::SetCommonFolderOverride(zorvcore::filesupport::commondirs::CommonFolder::kPrefs,
                                                             prefs);
}

}  // namespace zorvtest
