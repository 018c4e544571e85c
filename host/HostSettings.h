#pragma once
// The sample host's settings file: who the host is, the process parameters it hands to the library and the
// debug-database entries it loads. A text file of sections, one "key=value" per line:
//
//   [identity]     name, short_name, company, version, build, vek_code, beta_vek_code, language,
//                  beta, beta_prime, headless, automation (true/false)
//   [parameters]   string parameters handed over at process begin, as "zorvappsupport.EnableShutdownAnalytics=...";
//                  at most kMaxSettingsParameters of them
//   [debug]        debug-database entries, as "sdm.logging.always.send2=true"; the host's own start with
//                  "zorvhost." (zorvhost.enable_sluvane=true switches the remote flag service on)
//   [analytics]    api_key, project, proverbial_bit (0, 1 or 2), decision (in, out; absent: none); without this
//                  section analytics stays off. With sdk=NAME the host loads libNAME.so, the analytics SDK
//                  binding, and hands over its keys: sdk.selection (a CodelineSelection value), sdk.project and
//                  sdk.guid.<platform>.<codeline>.<environment>=GUID lines
//   [user]         morvex_id, email, service_level, internal (true/false): the signed-in user
//   [trace]        channel=level, as "sdm.analytics=1"
//
// Blank lines and lines starting with '#' are skipped.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <zorvcore/ClientIdentity.h>
#include <zorvcore/ProcessBeginEnd.h>

namespace zorvhost {

// The process parameters the host hands over of its own (headless, short name, major, minor and patch version,
// build number). The platform keeps kParameterCount in all: the rest is what [parameters] may hold.
inline constexpr std::size_t kHostOwnParameters = 6;
inline constexpr std::size_t kMaxSettingsParameters = zorvcore::config::kParameterCount - kHostOwnParameters;

struct HostSettings {
  zorvcore::config::ClientIdentity identity;
  std::map<std::string, std::string> parameters;
  std::vector<std::string> debugEntries;  // "key=value"; [trace] lines as "trace.<channel>=<level>"
  std::optional<std::map<std::string, std::string>> analytics;  // present with the section
  std::optional<std::map<std::string, std::string>> user;
  std::filesystem::path source;           // the file read, empty for the built-in defaults
};

// The default location: $XDG_CONFIG_HOME/zorvhost/zorvhost.settings (XDG_CONFIG_HOME defaults to ~/.config).
std::filesystem::path DefaultSettingsPath();

// Reads `path`; nullopt (with the reason in `error`) when it cannot be read, is a folder, is larger than 1 MiB,
// has a malformed line or more than kMaxSettingsParameters [parameters] entries.
std::optional<HostSettings> LoadHostSettings(const std::filesystem::path& path, std::string& error);

}  // namespace zorvhost
