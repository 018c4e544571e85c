#pragma once
// A session of an application in a child process: a fresh run of this test binary (FreshProcess.h) with the
// library linked in, that announces the process begin and the app states as zorvhost does, shares the test's
// registry hive and follows the steps the test gives. It writes JSON lines to "out.jsonl" in its folder as
// it goes (a killed child keeps what it wrote): {"classification": text}, one {"path", "data"} per session
// record event seen on the transport's debugging signal (at "events"), {"prompt": title, "main": bool} per
// prompt, {"marked": true} before the hang step's kill.
//
// Steps, one per line:
//   hive PATH           the registry's user hive (first)
//   enable VALUE        the enable parameter's value ("-" for none); headless: the headless parameter true
//   prompt-feature      the prompt's beta feature on (a beta-prime build with its override entry)
//   begin               process begin, then analytics started as a host does
//   classification      writes the previous session's classification
//   state N             announces app state N and pumps the main queue
//   wait-sweep          waits until this process's sweep has ended
//   prompt-callback     installs a prompt callback that records its calls
//   wait-prompt         pumps the main queue until a prompt ran (at most the wait limit)
//   events              pumps, then writes the events seen so far
//   monitor MS          starts the hang monitor with that threshold
//   hang-closing        hangs the main thread; another thread makes a closing marker during the hang and kills
//   shutdown-marker     makes a ScTrackAppShutdownStatus that stays
//   abort-marker        makes a ScTrackTempIssueStatus(kAbort) that stays
//   touch NAME / wait-file NAME   makes a file in the folder / waits until the test made it
//   kill | segv | abort ends the process by that signal
//   end                 the orderly end: states 4 to 7 and 9, then process end

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zorvtest {

struct SessionResult {
  std::string status;  // RunInFreshProcess's answer: "done", or "failed: ..." for a killed child
  std::vector<nlohmann::json> lines;

  std::string Classification() const;
  // The events with that path, in order.
  std::vector<nlohmann::json> Events(const std::string& path) const;
  std::size_t Count(const std::string& key) const;
};

// Runs one session in `folder` (made fresh), the hive line first, and waits for its end.
SessionResult RunSession(const std::filesystem::path& folder, const std::vector<std::string>& steps);

}  // namespace zorvtest
