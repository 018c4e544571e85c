/*
 * Turns texts of the form "$$$/path=Default" into display text: the path is looked up in one
 * shared table, and the default after '=' is used when it has no translation. A text that is not
 * such a key comes back as it is. The overloads end in the same UTF-8 lookup. Translations are set
 * singly or from a file under an exclusive lock, while lookups share the lock.
 */
#include <zorvcore/Localizer.h>

#include <algorithm>
#include <mutex>
#include <span>

#include "KeyValueText.h"

namespace zorvcore::config {
namespace {

constexpr std::string_view kKeyPrefix = "$$$/";
constexpr std::size_t kMaxTranslationFileBytes = 4 << 20;

struct LocalizationKey {
  std::string_view path;
  std::string_view defaultText;
};

// The parts of "$$$/path=Default"; nothing for a text that is not a key.
std::optional<LocalizationKey> ParseKey(std::string_view text) {
  if (text.substr(0, kKeyPrefix.size()) != kKeyPrefix) return std::nullopt;
  const std::string_view rest = text.substr(kKeyPrefix.size());
  const std::size_t equals = rest.find('=');
  // An empty path or a missing '=' makes the whole text plain text rather than a key.
  if (equals == 0 || equals == std::string_view::npos) return std::nullopt;
  // "$$$/Menu/Sum=a=b" gives the path "Menu/Sum" and the default "a=b".
  return LocalizationKey{rest.substr(0, equals), rest.substr(equals + 1)};
}

}  // namespace

Localizer& Localizer::Get() {
  static Localizer sInstance;
  return sInstance;
}

UTF8String Localizer::LocalizeUTF8(std::string_view text) const {
  const std::optional<LocalizationKey> key = ParseKey(text);
  if (!key) return UTF8String(AsUTF8View(text));
  {
    std::shared_lock lock(mMutex);
    const auto found = mTranslations.find(key->path);
    // The returned copy is made while the lock is still held; afterwards a writer could replace
    // the stored text.
    if (found != mTranslations.end()) return found->second;
  }
  return UTF8String(AsUTF8View(key->defaultText));
}

UTF8String Localizer::LocalizeUTF8(UTF8StringView text) const { return LocalizeUTF8(AsStringView(text)); }

UTF16String Localizer::Localize(std::string_view text) const { return UTF8to16(LocalizeUTF8(text)); }

UTF16String Localizer::Localize(UTF8StringView text) const { return Localize(AsStringView(text)); }

UTF8String Localizer::LocalizeUTF8(std::string_view text, const std::vector<UTF8String>& values) const {
  // No more than ten values are used, and any beyond that are ignored. The views point into
  // `values`, which outlives the replacement.
  std::vector<UTF8StringView> views(values.begin(), values.begin() + std::min<std::ptrdiff_t>(values.size(), 10));
  return string::ReplaceInString(LocalizeUTF8(text), std::span<const UTF8StringView>(views));
}

bool Localizer::LoadLine(std::string_view line) {
  const auto keyValue = detail::SplitKeyValue(line);
  // The prefix is required in the file but not stored, so the table's keys match the paths that
  // ParseKey yields. A bare "$$$/" is rejected.
  if (!keyValue || keyValue->first.substr(0, kKeyPrefix.size()) != kKeyPrefix ||
      keyValue->first.size() == kKeyPrefix.size()) {
    return false;
  }
  SetTranslation(keyValue->first.substr(kKeyPrefix.size()), AsUTF8View(keyValue->second));
  return true;
}

bool Localizer::LoadTranslationFile(const std::filesystem::path& path, std::vector<std::string>* errors) {
  // Well-formed lines stay loaded even when another line makes the result false.
  return detail::LoadKeyValueFile(
      path, kMaxTranslationFileBytes, [this](std::string_view line) { return LoadLine(line); }, errors);
}

void Localizer::SetTranslation(std::string_view path, UTF8StringView text) {
  std::unique_lock lock(mMutex);
  // A path set twice keeps the later text.
  mTranslations.insert_or_assign(std::string(path), UTF8String(text));
}

void Localizer::ClearTranslations() {
  std::unique_lock lock(mMutex);
  mTranslations.clear();
}

}  // namespace zorvcore::config
