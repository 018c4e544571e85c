#pragma once
// Line-oriented "key=value" text, shared by the settings files of the debug database and the localizer.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvcore::detail {

// Blanks (space, tab, CR, LF) removed from both ends.
std::string_view TrimBlanks(std::string_view text);

// The trimmed key and value of a "key=value" line (split at the first '='); nothing when the key is empty or
// there is no '='.
std::optional<std::pair<std::string_view, std::string_view>> SplitKeyValue(std::string_view line);

// True for lines to skip: empty, blank, or a comment (first non-blank character '#').
bool IsSkippedLine(std::string_view line);

// Reads a UTF-8 text file of at most `maxBytes` and hands each line that is not skipped to `loadLine`, which
// answers whether it was well-formed. Malformed lines are listed in `errors` as "line N: <problem>".
// Returns false when the file cannot be read, is too large, or has a malformed line.
bool LoadKeyValueFile(const std::filesystem::path& path, std::size_t maxBytes,
                      const std::function<bool(std::string_view line)>& loadLine, std::vector<std::string>* errors);

}  // namespace zorvcore::detail
