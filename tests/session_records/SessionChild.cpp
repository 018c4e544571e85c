/*
 * Plays one application session in a child process and gives its results back to the test.
 * RunSession writes the steps to a file and starts the registered body Session, which carries them
 * out in order on its main thread and appends JSON lines to an output file; the parent then parses
 * these into a SessionResult. The folder is the only channel for results besides the returned
 * status text, which is why a session that is killed can still be examined. Steps that shape the
 * process begin, such as "enable" and "headless", must come before "begin", because the parameters
 * are put together there.
 */
#include "SessionChild.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <zorvcore/AppState.h>
#include <zorvcore/ClientIdentity.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Executors.h>
#include <zorvcore/HangMonitor.h>
#include <zorvcore/MainThread.h>
#include <zorvcore/ProcessBeginEnd.h>
#include <zorvcore/RegistryKey.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "AnalyticsHost.h"
#include "FreshProcess.h"
#include "HostParameterList.h"
#include "WaitUntil.h"
#include "zorvappsupport/analytics/ShutdownInstrumentation.h"
#include "zorvappsupport/analytics/selftest/TransportTestSupport.h"
#include "zorvappsupport/analytics/src/ShutdownInstrumentation_MultiSlot.h"
#include "zorvappsupport/feature/BetaFeature.h"

namespace zorvtest {
namespace {

namespace analytics = zorvappsupport::analytics;
namespace appstatemanager = zorvcore::appstatemanager;

constexpr const char* kBodyName = "SessionRecords.Session";

// Appends whole lines at once, unbuffered, so that a killed child keeps what it wrote.
class LineWriter {
 public:
  // O_APPEND puts each write at the end of the file, whichever thread makes it. It also keeps old
  // content, so RunSession has to empty the folder first.
  explicit LineWriter(const std::filesystem::path& file)
      : mFd(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600)) {}
  ~LineWriter() { ::close(mFd); }
  // dump() without an indent gives a single line and escapes line breaks inside strings, so one
  // object is one line for the parent's getline.
  void Write(const nlohmann::json& line) const {
    const std::string text = line.dump() + "\n";
    // write may take only part of the text, so the loop goes on from where it stopped. On an error
    // or a zero count it gives up the rest of the line instead of spinning.
    for (std::size_t written = 0; written < text.size();) {
      const ssize_t count = ::write(mFd, text.data() + written, text.size() - written);
      if (count <= 0) return;
      written += static_cast<std::size_t>(count);
    }
  }

 private:
  int mFd;
};

// Other events on the transport are left out by their path prefix, so the tests see only the
// shutdown and build-loop ones.
bool IsSessionRecordEvent(const std::string& path) {
  return path.starts_with("APP|Shutdown|") || path.starts_with("OPERATIONAL|Performance|info|build-loop-");
}

// Reads all steps first, then runs them one by one. It returns "done" after the last step, or at
// once with a text naming the wait that failed or the unknown step; steps that raise a signal do
// not return.
std::string Session(const std::filesystem::path& folder) {
  std::ifstream stepsFile(folder / "steps");
  std::vector<std::string> steps;
  for (std::string line; std::getline(stepsFile, line);) steps.push_back(line);
  const LineWriter out(folder / "out.jsonl");

  zorvtest::HostParameterList parameters;
  std::string enableValue = "ShutdownAnalytics.RegistryNameType1";
  bool headless = false;
  std::optional<ScAnalyticsHost> host;
  std::optional<analytics::testsupport::SignalRecorder> recorder;
  std::optional<zorvcore::debug::ScDebugEntry> featureOverride;
  std::atomic<int> prompts{0};
  // shared_ptr<void> remembers how to destroy the type it was made with, so different marker types
  // can share one vector.
  std::vector<std::shared_ptr<void>> markers;  // live until the session ends

  // Pumps first, so that events still waiting on the main queue are delivered before the recorder
  // is read. Before "begin" there is no recorder and nothing is written.
  const auto writeEvents = [&] {
    zorvcore::threads::PumpMainThreadUntilIdle(kWaitLimit);
    if (!recorder) return;
    for (const auto& delivery : recorder->Deliveries()) {
      const std::string path = analytics::testsupport::PathOf(delivery.event);
      if (!IsSessionRecordEvent(path)) continue;
      // Starting from an object makes an event without data come out as {} and not as null.
      nlohmann::json data = nlohmann::json::object();
      for (const auto& [key, value] : delivery.event.GetData()) data[key] = zorvcore::UTF8ToStd8String(value);
      out.Write({{"path", path}, {"data", data}});
    }
  };

  for (const std::string& step : steps) {
    std::istringstream words(step);
    std::string verb;
    std::string argument;
    words >> verb;
    // Takes the rest of the line after the blanks, so a path with spaces stays whole. A verb
    // without an argument leaves it empty.
    std::getline(words >> std::ws, argument);
    if (verb == "hive") {
      zorvcore::registry::SetHiveFile(zorvcore::RegistryRootKey::kUser, argument);
    } else if (verb == "enable") {
      enableValue = argument == "-" ? "" : argument;
    } else if (verb == "headless") {
      headless = true;
    } else if (verb == "prompt-feature") {
      auto identity = zorvcore::config::GetClientIdentity();
      identity.isBetaPrime = true;
      zorvcore::config::SetClientIdentity(identity);
      featureOverride.emplace(zorvappsupport::feature::GetDebugDatabaseOverrideKey("PromptOnAbnormalOthers"), "1");
    } else if (verb == "begin") {
      parameters.String(zorvcore::config::kAppShortName, "MyApp")
          .UInt32(zorvcore::config::kAppMajorVersion, 3)
          .UInt32(zorvcore::config::kAppMinorVersion, 1)
          .UInt32(zorvcore::config::kAppPatchVersion, 0)
          .UInt32(zorvcore::config::kAppBuildNumber, 42)
          .Bool(zorvcore::config::kAppIsHeadless, headless);
      // An empty value, which "enable -" produces, leaves the parameter out altogether instead of
      // passing an empty string.
      if (!enableValue.empty()) parameters.String("zorvappsupport.EnableShutdownAnalytics", enableValue);
      zorvappsupport::feature::SetEntitlementForFeatures(zorvappsupport::feature::kExternalUser);
      zorvcore::config::NotifyProcessBegin(parameters.Entries());
      host.emplace(ScAnalyticsHost::Options{.decision = analytics::OptOut::kOptedIn});
      if (!ScAnalyticsHost::WaitUntilStarted()) return "analytics did not start";
      // Recording starts here, once analytics runs, because the signal belongs to the transport.
      analytics::SDMUsageLogger::WithTransportLogger(
          [&](analytics::SDMTransport* transport) { recorder.emplace(transport->GetDebuggingSignal()); });
    } else if (verb == "classification") {
      out.Write({{"classification", zorvappsupport_GetPreviousSessionExitClassification()}});
    } else if (verb == "state") {
      appstatemanager::SetState(static_cast<appstatemanager::AppState>(std::stoi(argument)));
      zorvcore::threads::PumpMainThreadUntilIdle(kWaitLimit);
    } else if (verb == "wait-sweep") {
      if (!WaitUntil([] { return analytics::testing::CompletedSweepCount() > 0; })) return "no sweep";
    } else if (verb == "prompt-callback") {
      analytics::SetAbnormalOthersDialogCallback([&](const zorvcore::UTF8String& title, const zorvcore::UTF8String& message) {
        ++prompts;
        out.Write({{"prompt", zorvcore::UTF8ToStd8String(title)},
                   {"message", zorvcore::UTF8ToStd8String(message)},
                   {"main", zorvcore::threads::CurrentThreadIsMainThread()}});
      });
    } else if (verb == "wait-prompt") {
      // The callback runs on the main thread, which is this one, so the wait has to pump or the
      // prompt could never come.
      WaitUntil([&] { return prompts.load() > 0; }, Pump::kMainThread);
      // A second prompt would be queued by now too.
      zorvcore::threads::PumpMainThreadFor(std::chrono::milliseconds(200));
    } else if (verb == "events") {
      writeEvents();
    } else if (verb == "monitor") {
      zorvcore::debug::StartHangMonitor(std::chrono::milliseconds(std::stoi(argument)));
    } else if (verb == "hang-closing") {
      // The helper needs an earlier "monitor" step to see the hang. Its references stay valid
      // because the main thread sleeps inside this function until the kill.
      std::thread([&] {
        WaitUntil([] { return zorvcore::debug::LongestCurrentHang() > 0; });
        new analytics::ScTrackAppClosingStatus();  // never destroyed: the process is killed with it
        out.Write({{"marked", true}});
        ::raise(SIGKILL);
      }).detach();
      // Sleeping without pumping is what blocks the main thread. Getting past it means that the
      // kill did not come within the limit.
      std::this_thread::sleep_for(kWaitLimit);  // the hang
      return "the hang was not seen";
    } else if (verb == "shutdown-marker") {
      markers.push_back(std::make_shared<analytics::ScTrackAppShutdownStatus>());
    } else if (verb == "abort-marker") {
      markers.push_back(std::make_shared<analytics::ScTrackTempIssueStatus>(analytics::IssueType::kAbort));
    } else if (verb == "touch") {
      std::ofstream(folder / argument) << "1";
    } else if (verb == "wait-file") {
      if (!WaitUntil([&] { return std::filesystem::exists(folder / argument); })) return "no " + argument;
    } else if (verb == "kill") {
      ::raise(SIGKILL);
    } else if (verb == "segv") {
      ::raise(SIGSEGV);
    } else if (verb == "abort") {
      std::abort();
    } else if (verb == "end") {
      // State 8, FastExit, is not part of an orderly end. Pumping after each state lets the work
      // it queued finish before the next one is announced.
      for (int state : {4, 5, 6, 7, 9}) {
        appstatemanager::SetState(static_cast<appstatemanager::AppState>(state));
        zorvcore::threads::PumpMainThreadUntilIdle(kWaitLimit);
      }
      host.reset();
      zorvcore::config::NotifyProcessEnd();
    } else {
      return "unknown step " + step;
    }
  }
  // The pool threads end (with the random generator state each made for its events' ids) before the exit.
  markers.clear();
  // Does nothing when "end" has already reset the host.
  host.reset();
  zorvcore::debug::StopHangMonitor();
  zorvcore::threads::ShutdownExecutors();
  return "done";
}

const bool sSessionRegistered = RegisterFreshProcessBody(kBodyName, &Session);

}  // namespace

// An earlier session's output would mix with the new lines, so the folder is removed before it is
// made again.
SessionResult RunSession(const std::filesystem::path& folder, const std::vector<std::string>& steps) {
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  {
    // The inner block closes the file, and so flushes it, before the child starts to read it.
    std::ofstream file(folder / "steps");
    file << "hive " << zorvcore::registry::GetHiveFile(zorvcore::RegistryRootKey::kUser).string() << "\n";
    for (const auto& step : steps) file << step << "\n";
  }
  SessionResult result;
  result.status = RunInFreshProcess(kBodyName, folder);
  std::ifstream out(folder / "out.jsonl");
  // For a killed child this holds the lines written up to the kill. A line that is not valid JSON
  // makes parse throw.
  for (std::string line; std::getline(out, line);) result.lines.push_back(nlohmann::json::parse(line));
  return result;
}

// Gives the first classification written, or "(none)" if the session had no such step or ended
// before it.
std::string SessionResult::Classification() const {
  for (const auto& line : lines) {
    if (line.contains("classification")) return line["classification"];
  }
  return "(none)";
}

std::vector<nlohmann::json> SessionResult::Events(const std::string& path) const {
  std::vector<nlohmann::json> events;
  for (const auto& line : lines) {
    if (line.contains("path") && line["path"] == path) events.push_back(line["data"]);
  }
  return events;
}

// Counts lines, not values: with key "prompt" it gives the number of prompts shown, since each
// call writes one line.
std::size_t SessionResult::Count(const std::string& key) const {
  std::size_t count = 0;
  for (const auto& line : lines) count += line.contains(key) ? 1 : 0;
  return count;
}

}  // namespace zorvtest
