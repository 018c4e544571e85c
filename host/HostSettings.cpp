/*
 * Reads a sectioned key=value text into a HostSettings value, stopping at the first line it cannot
 * accept. The file is loaded whole under a size limit, then walked line by line with the current
 * section deciding where each pair goes. Identity, analytics and user keys are checked against
 * fixed names, while parameters, debug and trace keys are taken as they come. The count of
 * parameters is checked once the whole text has been read.
 */
#include "HostSettings.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <zorvcore/Strings.h>

namespace zorvhost {
namespace {

// As the debug database bounds its settings files.
constexpr std::size_t kMaxSettingsBytes = 1 << 20;

// Inner blanks are kept, and "\r" is stripped so that files with CRLF line ends read the same. For
// "  a b \r" the first kept position is 2 and the last is 4, giving the 3 characters "a b".
std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool ApplyIdentity(zorvcore::config::ClientIdentity& identity, const std::string& key, const std::string& value) {
  const auto text = zorvcore::Std8ToUTF16String(value);
  // Only the exact text "true" sets a flag; "1", "True" or a typing error reads as false without
  // an error.
  const auto flag = value == "true";
  if (key == "name") identity.name = text;
  else if (key == "short_name") identity.shortName = text;
  else if (key == "company") identity.companyName = text;
  else if (key == "version") identity.version = text;
  else if (key == "build") identity.buildNumber = text;
  else if (key == "vek_code") identity.baseVEKCode = text;
  else if (key == "beta_vek_code") identity.betaVEKCode = text;
  else if (key == "language") identity.applicationLanguage = text;
  else if (key == "beta") identity.isBeta = flag;
  else if (key == "beta_prime") identity.isBetaPrime = flag;
  else if (key == "headless") identity.isHeadless = flag;
  else if (key == "automation") identity.isAutomation = flag;
  else return false;
  return true;
}

// The whole text of `path`, refused when it is a folder or longer than kMaxSettingsBytes (only that much plus
// one byte is ever read, so a device such as /dev/zero cannot grow the host).
std::optional<std::string> ReadSettingsText(const std::filesystem::path& path, std::string& error) {
  // The error_code overload does not throw: a missing path gives false here and is reported by the
  // failed open below. Folders are caught first because opening one for reading can succeed on
  // Linux.
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    error = path.string() + " is a folder, not a settings file";
    return std::nullopt;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot read " + path.string();
    return std::nullopt;
  }
  // The extra byte tells a full file from an oversized one: 1048576 bytes pass, 1048577 are
  // refused.
  std::string text(kMaxSettingsBytes + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets eofbit and failbit, which is the normal case; only badbit
  // means that reading failed.
  if (file.bad()) {
    error = "cannot read " + path.string();
    return std::nullopt;
  }
  text.resize(static_cast<std::size_t>(file.gcount()));
  if (text.size() > kMaxSettingsBytes) {
    error = path.string() + " is larger than 1 MiB";
    return std::nullopt;
  }
  return text;
}

}  // namespace

std::filesystem::path DefaultSettingsPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // An empty XDG_CONFIG_HOME is treated like an unset one. With HOME=/home/user the result is
  // /home/user/.config/zorvhost/zorvhost.settings; without HOME it is relative to the working
  // directory. Whether the file exists is not checked.
  std::filesystem::path base = config && *config ? config : std::filesystem::path(home ? home : ".") / ".config";
  return base / "zorvhost" / "zorvhost.settings";
}

std::optional<HostSettings> LoadHostSettings(const std::filesystem::path& path, std::string& error) {
  const auto text = ReadSettingsText(path, error);
  if (!text) return std::nullopt;
  std::istringstream file(*text);
  HostSettings settings;
  settings.source = path;
  std::string section;
  std::string line;
  // Blank and comment lines are counted too, so the number in an error matches what an editor
  // shows.
  for (int number = 1; std::getline(file, line); ++number) {
    line = Trim(line);
    // "#" starts a comment only at the beginning of a line; after a value it is part of that
    // value.
    if (line.empty() || line[0] == '#') continue;
    const auto where = path.string() + ":" + std::to_string(number) + ": ";
    if (line.front() == '[' && line.back() == ']') {
      // The first and last characters differ, so the line has at least two and size() - 2 cannot
      // wrap around.
      section = line.substr(1, line.size() - 2);
      if (section != "identity" && section != "parameters" && section != "debug" && section != "analytics" &&
          section != "user" && section != "trace") {
        error = where + "unknown section [" + section + "]";
        return std::nullopt;
      }
      // Created at the header, so an empty section still differs from an absent one. A repeated
      // header adds to the existing map.
      if (section == "analytics" && !settings.analytics) settings.analytics.emplace();
      if (section == "user" && !settings.user) settings.user.emplace();
      continue;
    }
    const auto equals = line.find('=');
    // The line is already trimmed, so "=" at position 0 means an empty key. An empty value is
    // accepted, and further "=" signs belong to the value.
    if (equals == std::string::npos || equals == 0 || section.empty()) {
      error = where + "expected key=value inside a section";
      return std::nullopt;
    }
    const auto key = Trim(line.substr(0, equals));
    const auto value = Trim(line.substr(equals + 1));
    if (section == "identity" && !ApplyIdentity(settings.identity, key, value)) {
      error = where + "unknown identity key " + key;
      return std::nullopt;
    }
    // A repeated parameter overwrites the earlier one, whereas debug and trace entries are
    // appended in file order, repeats included.
    if (section == "parameters") settings.parameters[key] = value;
    if (section == "debug") settings.debugEntries.push_back(key + "=" + value);
    // Trace lines become debug entries with a prefix: "net=1" is stored as "trace.net=1".
    if (section == "trace") settings.debugEntries.push_back("trace." + key + "=" + value);
    if (section == "analytics" || section == "user") {
      // "decision" is the one key whose value is checked here, so "decision=maybe" is refused as
      // unknown.
      const bool known = section == "analytics"
                             ? (key == "api_key" || key == "project" || key == "proverbial_bit" ||
                                (key == "decision" && (value == "in" || value == "out")) || key == "sdk" ||
                                key == "sdk.selection" || key == "sdk.project" || key.starts_with("sdk.guid."))
                             : (key == "morvex_id" || key == "email" || key == "service_level" || key == "internal");
      if (!known) {
        error = where + "unknown " + section + " setting " + key + "=" + value;
        return std::nullopt;
      }
      (section == "analytics" ? *settings.analytics : *settings.user)[key] = value;
    }
  }
  // Checked on the finished map, so a key given twice counts once.
  if (settings.parameters.size() > kMaxSettingsParameters) {
    error = path.string() + ": " + std::to_string(settings.parameters.size()) + " [parameters] entries; at most " +
            std::to_string(kMaxSettingsParameters) + " can be handed to the library (the platform keeps " +
            std::to_string(zorvcore::config::kParameterCount) + " process parameters, " +
            std::to_string(kHostOwnParameters) + " of them the host's own)";
    return std::nullopt;
  }
  return settings;
}

}  // namespace zorvhost
