#pragma once
// Localized user-visible texts. A key is "$$$/" followed by a path, "=" and the English default, as in
// "$$$/zorvappsupport/progress/OverallProgressTitle=Total Progress". Localizing a key gives the loaded
// translation of its path, else its default; any other text comes back unchanged. "@0".."@9" in the result
// are placeholders that callers fill (Localize with values does it in one step).
//
// Translation file: UTF-8 text, one "$$$/path=Translated text" per line; blank lines and lines starting
// with '#' are skipped.

#include <filesystem>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <zorvcore/Strings.h>

namespace zorvcore::config {

class Localizer {
 public:
  // The process-wide localizer. Thread-safe.
  static Localizer& Get();

  UTF16String Localize(UTF8StringView text) const;
  UTF16String Localize(std::string_view text) const;
  UTF8String LocalizeUTF8(UTF8StringView text) const;
  UTF8String LocalizeUTF8(std::string_view text) const;
  // Localizes, then replaces "@0".."@9" by values[0]..values[9] (ReplaceInString); placeholders without a
  // value stay, further values are ignored.
  UTF8String LocalizeUTF8(std::string_view text, const std::vector<UTF8String>& values) const;

  // Reads a translation file (format above). Malformed lines are skipped and listed in `errors`.
  // Returns false when the file cannot be read, is larger than 4 MiB or has a malformed line.
  bool LoadTranslationFile(const std::filesystem::path& path, std::vector<std::string>* errors = nullptr);
  void SetTranslation(std::string_view path, UTF8StringView text);
  void ClearTranslations();

 private:
  Localizer() = default;
  bool LoadLine(std::string_view line);

  mutable std::shared_mutex mMutex;
  std::map<std::string, UTF8String, std::less<>> mTranslations;  // by path
};

}  // namespace zorvcore::config
