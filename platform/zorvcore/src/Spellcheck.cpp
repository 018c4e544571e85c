/*
 * Finds misspelled words in UTF-8 text and suggests replacements through one process-wide Hunspell
 * handle. Text is decoded into code points that carry both a byte position and a UTF-16 position,
 * because Hunspell is given bytes while callers exchange ranges in UTF-16 units. Each use of the
 * handle goes through Dictionary::With, which takes the lock, reloads when the folder or language
 * has changed, and returns false when the dictionary files are not there. Words added by the user
 * are appended to a text file that is read back on each load.
 */
#include "zorvcore/Spellcheck.h"

#include <hunspell.hxx>

#include <clocale>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include <locale.h>

#include "zorvcore/DebugDatabase.h"
#include "zorvcore/Folders.h"
#include "zorvcore/Locale.h"

namespace zorvcore::string::spellcheck {

namespace {

namespace fs = std::filesystem;

constexpr const char* kFallbackLanguage = "en_US";
constexpr const char* kWordListName = "SpellcheckWords.txt";
// Longer words are not handed to Hunspell: checking passes over them, suggestions stay empty,
// adding refuses them and loading the word list skips them.
constexpr std::size_t kMaxWordBytes = 256;

// One decoded code point of the text, with where it starts in UTF-16 units.
struct CodePoint {
  char32_t value;
  std::size_t byteOffset;
  std::size_t byteLength;
  std::int32_t unitOffset;
};

// Strict UTF-8 decoding: no overlong forms, surrogates or values past U+10FFFF.
std::optional<std::vector<CodePoint>> Decode(UTF8StringView text) {
  std::vector<CodePoint> points;
  std::int32_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = text[i];
    // The high bits of the lead byte give the sequence length; 0 stands for a stray continuation
    // byte or a lead that UTF-8 does not allow.
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return std::nullopt;
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      if ((text[i + k] & 0xC0) != 0x80) return std::nullopt;
      value = (value << 6) | (text[i + k] & 0x3F);
    }
    // Indexed by length: the smallest value that needs that many bytes. C0 80 decodes to 0, which
    // is below 0x80, so it is refused as overlong.
    static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kMinimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    // Leaves room for the two units a code point can take, so neither `units` nor UnitLength can
    // overflow.
    if (units > INT32_MAX - 2) return std::nullopt;
    points.push_back({value, i, length, units});
    // Values past U+FFFF take a surrogate pair in UTF-16. For "a", U+1F600, "b" the unit offsets
    // are 0, 1 and 3.
    units += value > 0xFFFF ? 2 : 1;
    i += length;
  }
  return points;
}

std::int32_t UnitLength(const std::vector<CodePoint>& points) {
  if (points.empty()) return 0;
  return points.back().unitOffset + (points.back().value > 0xFFFF ? 2 : 1);
}

bool IsLetter(char32_t c) {
  // Created once and kept, so the answer does not depend on the locale the process has set. If it
  // cannot be created, only ASCII letters count as letters.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return iswalpha_l(static_cast<wint_t>(c), utf8) != 0;
}

bool IsApostrophe(char32_t c) { return c == U'\'' || c == U'\u2019'; }

// The words of the text as [first, last) indexes into `points`.
std::vector<std::pair<std::size_t, std::size_t>> Words(const std::vector<CodePoint>& points) {
  std::vector<std::pair<std::size_t, std::size_t>> words;
  std::size_t i = 0;
  while (i < points.size()) {
    if (!IsLetter(points[i].value)) {
      ++i;
      continue;
    }
    const std::size_t first = i;
    while (i < points.size()) {
      if (IsLetter(points[i].value)) {
        ++i;
      } else if (IsApostrophe(points[i].value) && i + 1 < points.size() && IsLetter(points[i + 1].value)) {
        // Takes the apostrophe together with the letter after it, so "don't" is one word while the
        // closing apostrophe of "dogs'" stays outside.
        i += 2;
      } else {
        break;
      }
    }
    words.emplace_back(first, i);
  }
  return words;
}

// The language as a dictionary file name: letters, digits and "_" only ("en-US" reads as "en_US").
std::string DictionaryName(const UTF16String& language) {
  std::string name;
  for (char16_t c : language) {
    if (c == u'-') c = u'_';
    // The range test comes first because std::isalnum is defined only for unsigned char values and
    // EOF. One unsuitable character empties the whole name, which Load treats as a language
    // without files.
    if (!(c < 0x80 && (std::isalnum(static_cast<int>(c)) || c == u'_'))) return {};
    name += static_cast<char>(c);
  }
  return name;
}

fs::path WordListPath() { return filesupport::commondirs::GetCommonFolderPath(filesupport::commondirs::CommonFolder::kPrefs) / kWordListName; }

// The process's dictionary, behind one lock.
class Dictionary {
 public:
  static Dictionary& Instance() {
    static Dictionary* dictionary = new Dictionary();  // used up to the process's end
    return *dictionary;
  }

  // Runs `use` with the loaded handle under the lock; false without a dictionary.
  template <typename Use>
  bool With(Use&& use) {
    // Held while `use` runs, and the mutex is not recursive, so a callback must not call With
    // again.
    std::lock_guard lock(mMutex);
    Hunspell* handle = Load();
    if (handle == nullptr) return false;
    use(*handle);
    return true;
  }

 private:
  Hunspell* Load() {
    // Folder and language are looked up on each call, so a changed setting takes effect at the
    // next use.
    const fs::path folder = debug::DebugDatabase::Instance().GetEntry(kDictionaryFolderSetting, kDefaultDictionaryFolder);
    std::string language = DictionaryName(Locale::ApplicationLanguage());
    auto files = [&](const std::string& name) { return std::pair{folder / (name + ".aff"), folder / (name + ".dic")}; };
    auto present = [&](const std::string& name) {
      std::error_code error;
      const auto [aff, dic] = files(name);
      return !name.empty() && fs::is_regular_file(aff, error) && fs::is_regular_file(dic, error);
    };
    // The fallback is chosen before the comparison below, so mLanguage names the dictionary really
    // in use. An application language without files therefore does not cause a reload on each
    // call.
    if (!present(language)) language = kFallbackLanguage;
    if (mHandle && folder == mFolder && language == mLanguage) return mHandle.get();
    // The old handle goes first. If the new files are missing, mHandle stays null and the next
    // call looks for them again.
    mHandle.reset();
    mFolder = folder;
    mLanguage = language;
    if (!present(language)) return nullptr;
    const auto [aff, dic] = files(language);
    mHandle = std::make_unique<Hunspell>(aff.c_str(), dic.c_str());
    // A new handle knows nothing of words added earlier, so they are read back here. A missing
    // list just yields no lines.
    std::ifstream words(WordListPath());
    for (std::string word; std::getline(words, word);) {
      if (!word.empty() && word.size() <= kMaxWordBytes) mHandle->add(word);
    }
    return mHandle.get();
  }

  std::mutex mMutex;
  std::unique_ptr<Hunspell> mHandle;
  fs::path mFolder;
  std::string mLanguage;
};

std::string WordText(UTF8StringView text, const std::vector<CodePoint>& points, std::size_t first, std::size_t last) {
  // The range must hold at least one code point, since the end is taken from points[last - 1].
  const std::size_t begin = points[first].byteOffset;
  const std::size_t end = points[last - 1].byteOffset + points[last - 1].byteLength;
  return std::string(AsStringView(text.substr(begin, end - begin)));
}

}  // namespace

std::vector<SpellRange> SpellChecker::CheckSpelling(UTF8StringView text) const {
  std::vector<SpellRange> misspelled;
  const auto points = Decode(text);
  if (!points) return misspelled;
  const auto words = Words(*points);
  if (words.empty()) return misspelled;
  // The result of With is ignored: without a dictionary the list stays empty, just as for text
  // without mistakes.
  Dictionary::Instance().With([&](Hunspell& handle) {
    for (const auto& [first, last] : words) {
      const std::string word = WordText(text, *points, first, last);
      if (word.size() > kMaxWordBytes || handle.spell(word)) continue;
      // The end is exclusive. It is the offset of the code point after the word, or the full
      // length when the word closes the text: a misspelled "teh" at the start gives 0 to 3.
      const std::int32_t end =
          last < points->size() ? (*points)[last].unitOffset : UnitLength(*points);
      misspelled.emplace_back((*points)[first].unitOffset, end);
    }
  });
  return misspelled;
}

bool SpellcheckSupported() {
  // The empty callback asks only whether a dictionary loads; a successful call leaves it loaded
  // for later checks.
  return Dictionary::Instance().With([](Hunspell&) {});
}

std::shared_ptr<SpellChecker> CreateSpellChecker() {
  if (!SpellcheckSupported()) return nullptr;
  return std::make_shared<SpellChecker>();
}

std::vector<UTF8String> GetCandidates(UTF8StringView text, SpellRange range) {
  std::vector<UTF8String> candidates;
  const auto [start, end] = range;
  if (start < 0 || end < start) return candidates;
  const auto points = Decode(text);
  if (!points || end > UnitLength(*points) || start == end) return candidates;
  // The code points that lie wholly inside the range.
  std::size_t first = 0;
  while (first < points->size() && (*points)[first].unitOffset < start) ++first;
  // A surrogate pair cut by the edge of the range is left out. With unit offsets 0, 1 and 3, the
  // range 0 to 2 takes only the first code point, because the second ends at 3.
  std::size_t last = first;
  while (last < points->size() && (*points)[last].unitOffset + ((*points)[last].value > 0xFFFF ? 2 : 1) <= end) ++last;
  if (first == last) return candidates;
  const std::string word = WordText(text, *points, first, last);
  if (word.size() > kMaxWordBytes) return candidates;
  Dictionary::Instance().With([&](Hunspell& handle) {
    for (const std::string& suggestion : handle.suggest(word)) candidates.push_back(Std8ToUTF8String(suggestion));
  });
  return candidates;
}

bool AddWord(UTF8StringView word) {
  if (word.empty() || word.size() > kMaxWordBytes || !Decode(word)) return false;
  const std::string text(AsStringView(word));
  // The list file holds one word per line, so a line break inside a word would come back as two
  // entries.
  if (text.find_first_of("\r\n") != std::string::npos || text.find('\0') != std::string::npos) return false;
  bool added = false;
  Dictionary::Instance().With([&](Hunspell& handle) {
    std::error_code error;
    const fs::path list = WordListPath();
    // A failure here is not checked on its own, because it shows up when the file cannot be opened
    // for writing.
    fs::create_directories(list.parent_path(), error);
    std::ofstream out(list, std::ios::app);
    out << text << '\n';
    out.flush();
    // The stream state after the flush covers opening, writing and flushing. Returning before
    // handle.add keeps a word that was not saved out of the running dictionary too.
    if (!out) return;
    handle.add(text);
    added = true;
  });
  return added;
}

}  // namespace zorvcore::string::spellcheck
