/*
 * Splits "key=value" text without copying: trimming and splitting return views into the caller's
 * string, valid only as long as that string is. The file loader passes each line through the skip
 * test and then to the caller's callback, which decides what is well-formed. Problems go to an
 * optional list, and one bad line does not stop the rest from being read.
 */
#include "KeyValueText.h"

#include <fstream>
#include <sstream>

namespace zorvcore::detail {

std::string_view TrimBlanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  // "  ab " has its first non-blank at 2 and its last at 3, so 3 - 2 + 1 = 2 characters remain.
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::optional<std::pair<std::string_view, std::string_view>> SplitKeyValue(std::string_view line) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const std::string_view key = TrimBlanks(line.substr(0, equals));
  if (key.empty()) return std::nullopt;
  // "a = b=c" gives the key "a" and the value "b=c"; an empty value is accepted, unlike an empty
  // key.
  return std::make_pair(key, TrimBlanks(line.substr(equals + 1)));
}

bool IsSkippedLine(std::string_view line) {
  const std::string_view trimmed = TrimBlanks(line);
  return trimmed.empty() || trimmed.front() == '#';
}

bool LoadKeyValueFile(const std::filesystem::path& path, std::size_t maxBytes,
                      const std::function<bool(std::string_view line)>& loadLine, std::vector<std::string>* errors) {
  const auto fail = [errors](std::string problem) {
    if (errors != nullptr) errors->push_back(std::move(problem));
    return false;
  };
  // The error_code overload turns a missing file into a reported problem instead of an exception.
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return fail("cannot read " + path.string() + ": " + error.message());
  if (size > maxBytes) return fail(path.string() + " is larger than " + std::to_string(maxBytes) + " bytes");
  std::ifstream file(path, std::ios::binary);
  if (!file) return fail("cannot open " + path.string());

  bool wellFormed = true;
  std::string line;
  // Skipped lines are counted too, so a reported number matches the line's place in the file.
  for (std::size_t number = 1; std::getline(file, line); ++number) {
    if (IsSkippedLine(line) || loadLine(line)) continue;
    wellFormed = false;
    fail("line " + std::to_string(number) + ": expected key=value");
  }
  return wellFormed;
}

}  // namespace zorvcore::detail
