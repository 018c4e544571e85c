// zorvhost: the sample host application. It does what a real host does with libzorvappsupport.so:
// registers its main thread, sets its identity, loads the library at run time (its static initialization
// registers components, console commands and self-tests), hands over its command line and process parameters,
// runs the component initializers, announces the application states while pumping its main queue, and shuts
// everything down again in reverse.
//
//   zorvhost [--settings=FILE] [--script=FILE] [--run=SECONDS] [test.run=all|Name,...] [test.list]
//            [console.list] [console.run=COMMAND] [-h|--help]
//
// The command line is checked before anything starts (HostOptions.h); --help prints the usage.
// --run=SECONDS stays in the app-running state for that long, pumping the main queue. SIGTERM, SIGINT and
// SIGHUP are close requests (CloseRequests.h): the main thread quits in order, a running script is
// interrupted, and a second request or 5 s without an answer end the host at once. The main-thread hang
// monitor runs while the states are announced (threshold: the debug entry "zorvhost.hang_threshold_ms").
// With the parameter "zorvappsupport.EnableShutdownAnalytics" (and not headless) the host prints how the
// previous session ended after the process begin.
//
// SIGUSR1 and SIGUSR2 stand for the system's suspend and automatic-resume notices.
//
// "zorvhost: static objects destroyed" is the host's last line when its static objects are destroyed, that is
// when main returns or exit is called (not after _Exit, quick_exit or a fatal signal).
//
// When the application runs, the host logs its launch metrics (a first launch when its preferences folder had
// to be made) and prints how long the launch took.
//
// --script=FILE runs a JavaScript file on the main thread once the application runs (after the command line),
// with the library's script classes; its output goes to stdout, an error to stderr and the exit status is 1; the
// main queue is pumped until the callbacks of the promises the script waits on have run (at most 10 s). A run
// stops after the debug entry "zorvscripting.script.timeout.ms" (60000 unless the settings say otherwise).
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <utest/utest.h>
#include <zorvcore/AppState.h>
#include <zorvcore/ClientIdentity.h>
#include <zorvcore/Console.h>
#include <zorvcore/CrashHandler.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Dir.h>
#include <zorvcore/Errors.h>
#include <zorvcore/Executors.h>
#include <zorvcore/Folders.h>
#include <zorvcore/HangMonitor.h>
#include <zorvcore/InitializerRegistrar.h>
#include <zorvcore/MainThread.h>
#include <zorvcore/PowerNotifications.h>
#include <zorvcore/ProcessBeginEnd.h>
#include <zorvcore/SafeMessageListener.h>
#include <zorvnet/Requests.h>
#include <zorvscripting/ScriptEngine.h>

#include "CloseRequests.h"
#include "HostOptions.h"
#include "HostSettings.h"
#include "zorvappsupport/analytics/SDMHostEntry.h"

namespace {

namespace appstatemanager = zorvcore::appstatemanager;
namespace config = zorvcore::config;
using Parameter = config::detail::Parameter;

constexpr std::chrono::milliseconds kPumpDeadline{10000};
constexpr std::chrono::seconds kScriptPromiseDeadline{10};
constexpr std::chrono::milliseconds kAnalyticsStartLimit{5000};
// The script time-out the host gives its engine unless its settings' [debug] section names another.
constexpr const char* kDefaultScriptTimeout = "zorvscripting.script.timeout.ms=60000";

std::filesystem::path LibraryPath(const char* name = "libzorvappsupport.so") {
  const auto exe = std::filesystem::canonical("/proc/self/exe");
  return exe.parent_path().parent_path() / "lib" / name;
}

std::uint32_t LeadingNumber(std::string_view text) {
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || value > 100000000) break;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

// The process parameters: the platform's own (kHostOwnParameters of them), then the settings' string parameters
// (texts stay owned by `settings` for the life of the process; LoadHostSettings bounds their number).
std::vector<Parameter> ProcessParameters(const zorvhost::HostSettings& settings, const std::string& shortName,
                                         const std::vector<std::string>& versionParts) {
  std::vector<Parameter> parameters;
  parameters.push_back({config::kAppIsHeadless, config::detail::kParameterBool, settings.identity.isHeadless, 0, nullptr});
  parameters.push_back({config::kAppShortName, config::detail::kParameterString, false, 0, shortName.c_str()});
  const char* const versionNames[] = {config::kAppMajorVersion, config::kAppMinorVersion, config::kAppPatchVersion};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto value = i < versionParts.size() ? LeadingNumber(versionParts[i]) : 0;
    parameters.push_back({versionNames[i], config::detail::kParameterUInt32, false, value, nullptr});
  }
  const auto build = zorvcore::UTF16ToStd8String(settings.identity.buildNumber);
  parameters.push_back({config::kAppBuildNumber, config::detail::kParameterUInt32, false, LeadingNumber(build), nullptr});
  for (const auto& [name, value] : settings.parameters) {
    parameters.push_back({name.c_str(), config::detail::kParameterString, false, 0, value.c_str()});
  }
  return parameters;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

// Runs a script file against the library's script classes; reports its error on stderr. The main queue is
// pumped while the engine lives, so that the events the script subscribed to reach its listeners; a close
// request sets `interrupt`, which stops the script and ends the pumping.
bool RunScript(const std::filesystem::path& path, std::shared_ptr<std::atomic<bool>> interrupt) {
  zorvscripting::ScriptEngine::Options options;
  options.interrupt = interrupt;
  zorvscripting::ScriptEngine engine(std::move(options));
  const auto result = engine.RunFile(path);
  // Promises the script waits on settle on this (the main) thread: pump until their callbacks have run.
  const auto deadline = std::chrono::steady_clock::now() + kScriptPromiseDeadline;
  while (result.success && engine.PendingPromiseCallbackCount() > 0 && !interrupt->load() &&
         std::chrono::steady_clock::now() < deadline) {
    zorvcore::threads::PumpMainThreadFor(std::chrono::milliseconds(5));
  }
  if (!result.success) {
    std::fprintf(stderr, "zorvhost: script error: %s:%d: %s\n", result.file.c_str(), result.line,
                 result.message.c_str());
  }
  zorvcore::threads::PumpMainThreadUntilIdle(kPumpDeadline);
  return result.success;
}

// The library's analytics entry functions (SDMHostEntry.h), found by name.
struct AnalyticsEntry {
  using EventWatch = void (*)(const char* path, void* context);
  void (*initialize)(const char*, const char*, int) = nullptr;
  void (*initializeWithSDK)(const char*, const char*, int, int, const char*, const zorvappsupport_SDKKey*, int) =
      nullptr;
  void (*setOptOut)(int) = nullptr;
  void (*registerUser)(const char*, const char*, const char*) = nullptr;
  void (*setEntitlement)(bool) = nullptr;
  void (*logEvent)(const char*, const char*, const char*, const char*, const char* const*, int, int) = nullptr;
  bool (*watch)(EventWatch, void*) = nullptr;
  void (*unwatch)() = nullptr;
  std::uint64_t (*logLaunch)(int) = nullptr;
  int (*dataDictionaries)(char*, int) = nullptr;

  bool Load(void* library) {
    initialize = reinterpret_cast<decltype(initialize)>(::dlsym(library, "zorvappsupport_InitializeSDMUsageLogger"));
    initializeWithSDK = reinterpret_cast<decltype(initializeWithSDK)>(
        ::dlsym(library, "zorvappsupport_InitializeSDMUsageLoggerWithSDK"));
    setOptOut = reinterpret_cast<decltype(setOptOut)>(::dlsym(library, "zorvappsupport_SetOptOut"));
    registerUser = reinterpret_cast<decltype(registerUser)>(::dlsym(library, "zorvappsupport_RegisterLicenseInfo"));
    setEntitlement =
        reinterpret_cast<decltype(setEntitlement)>(::dlsym(library, "zorvappsupport_SetEntitlementForFeatures"));
    logEvent = reinterpret_cast<decltype(logEvent)>(::dlsym(library, "zorvappsupport_LogEvent"));
    watch = reinterpret_cast<decltype(watch)>(::dlsym(library, "zorvappsupport_WatchDebuggingEvents"));
    unwatch = reinterpret_cast<decltype(unwatch)>(::dlsym(library, "zorvappsupport_UnwatchDebuggingEvents"));
    logLaunch = reinterpret_cast<decltype(logLaunch)>(::dlsym(library, "zorvappsupport_LogAppLaunchMetrics"));
    dataDictionaries =
        reinterpret_cast<decltype(dataDictionaries)>(::dlsym(library, "zorvappsupport_DataDictionaries"));
    return initialize && initializeWithSDK && setOptOut && registerUser && setEntitlement && logEvent && watch &&
           unwatch && logLaunch && dataDictionaries;
  }
};

std::string SettingOf(const std::map<std::string, std::string>& section, const std::string& key) {
  const auto found = section.find(key);
  return found == section.end() ? std::string() : found->second;
}

// The host's own events: one sent (GLOBAL_APPROVED), one that stays on the machine (LOCAL) and one merged
// repeat (its rule lists "event.count").
constexpr int kHeartbeats = 3;
void LogHostEvents(const AnalyticsEntry& analytics) {
  const char* settingsPairs[] = {"content.type", "settings-file"};
  analytics.logEvent("ZORVHOST", "Session", "settings", "loaded", settingsPairs, 1, 1);
  const char* commandPairs[] = {"event.value", "session"};
  analytics.logEvent("ZORVHOST", "Session", "command", "test-run", commandPairs, 1, 1);
  for (int i = 0; i < kHeartbeats; ++i) analytics.logEvent("ZORVHOST", "Session", "heartbeat", "tick", nullptr, 0, 2);
}

// The events the host waits for before it quits, as the debugging signal delivers them.
struct WatchedEvents {
  std::atomic<bool> appRunning{false};
  std::atomic<bool> launchMetrics{false};
};

// The SDK's configuration keys of the [analytics] section: "sdk.guid.<platform>.<codeline>.<environment>" lines
// (the texts stay owned by `section`).
std::vector<zorvappsupport_SDKKey> SDKKeys(const std::map<std::string, std::string>& section) {
  constexpr std::string_view kPrefix = "sdk.guid.";
  std::vector<zorvappsupport_SDKKey> keys;
  for (const auto& [name, value] : section) {
    if (!name.starts_with(kPrefix)) continue;
    const auto parts = Split(name.substr(kPrefix.size()), '.');
    if (parts.size() != 3) {
      std::fprintf(stderr, "zorvhost: %s is not sdk.guid.<platform>.<codeline>.<environment>\n", name.c_str());
      continue;
    }
    keys.push_back({static_cast<int>(LeadingNumber(parts[0])), static_cast<int>(LeadingNumber(parts[1])),
                    static_cast<int>(LeadingNumber(parts[2])), value.c_str()});
  }
  return keys;
}

void OnWatchedEvent(const char* path, void* context) {
  auto& watched = *static_cast<WatchedEvents*>(context);
  const std::string_view event(path);
  if (event == "APP|State|enter|app-running-state") watched.appRunning.store(true);
  if (event == "PERFORMANCE|Lifecycle|complete|init") watched.launchMetrics.store(true);
}

// Whether this is the first launch: the host's preferences folder did not exist yet (it is made now, so that
// the next launch is not). Not known when the folder can be neither found nor made.
int FirstLaunch() {
  try {
    const auto folder = zorvcore::filesupport::commondirs::PrefDir();
    if (folder.Exists()) return 0;
    folder.Create();
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zorvhost: the preferences folder cannot be made: %s\n", error.what());
    return -1;
  }
}

// The session records' entry functions (ShutdownInstrumentation.h), found by name.
struct SessionRecordsEntry {
  const char* (*previousSession)() = nullptr;
  void* (*beginClosing)() = nullptr;
  void (*endClosing)(void*) = nullptr;

  bool Load(void* library) {
    previousSession = reinterpret_cast<decltype(previousSession)>(
        ::dlsym(library, "zorvappsupport_GetPreviousSessionExitClassification"));
    beginClosing = reinterpret_cast<decltype(beginClosing)>(::dlsym(library, "zorvappsupport_BeginAppClosingStatus"));
    endClosing = reinterpret_cast<decltype(endClosing)>(::dlsym(library, "zorvappsupport_EndAppClosingStatus"));
    return previousSession && beginClosing && endClosing;
  }
};

sigset_t PowerSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGUSR1, SIGUSR2}) sigaddset(&signals, signal);
  return signals;
}

// The machine's sleep as this host learns of it: SIGUSR1 announces a suspend, SIGUSR2 the automatic resume,
// taken by one thread of the host's own, which lives until the process ends (every thread blocks them).
void StartPowerSignalThread() {
  std::thread([signals = PowerSignals()] {
    for (;;) {
      int signal = 0;
      if (sigwait(&signals, &signal) != 0) continue;
      zorvcore::power::PostPowerNotice(signal == SIGUSR1 ? zorvcore::power::kPowerNoticeSuspend
                                                         : zorvcore::power::kPowerNoticeResumeAutomatic);
    }
  }).detach();
}

// Where the library looked for its data dictionaries and how many it loaded. The load runs on an executor once
// the components start; it is waited for as long as the analytics start is.
void ReportDataDictionaries(const AnalyticsEntry& analytics, const zorvhost::CloseRequests& closeRequests) {
  char folder[4096];
  int loaded = analytics.dataDictionaries(folder, sizeof folder);
  const auto deadline = std::chrono::steady_clock::now() + kAnalyticsStartLimit;
  while (loaded < 0 && !closeRequests.Requested() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    loaded = analytics.dataDictionaries(folder, sizeof folder);
  }
  if (loaded < 0) {
    std::printf("zorvhost: data dictionaries: none loaded yet from %s\n", folder);
    return;
  }
  std::printf("zorvhost: data dictionaries: %d loaded from %s\n", loaded, folder);
  if (loaded == 0) {
    std::fprintf(stderr,
                 "zorvhost: no data dictionary was loaded: every event is reported as \"missing-event-rule\"; "
                 "put .ddj files into %s (its company and short name are the settings' [identity])\n",
                 folder);
  }
}

// Says when the process's static objects are destroyed: after main returns or exit is called, never when the
// process ends by _Exit, quick_exit or a signal. Silent for a command line that ended before the session began.
struct StaticDestructionLine {
  bool sessionBegun = false;
  ~StaticDestructionLine() {
    if (sessionBegun) std::printf("zorvhost: static objects destroyed\n");
  }
} sStaticDestructionLine;

// exit (a console command may call it) destroys the static objects while the library's worker threads still
// run and use them: the threads stop first. Registered as late as it can be, right before the command line
// runs, so that it runs before the static objects made until then are destroyed.
void StopThreadsAtExit() {
  zorvcore::debug::StopHangMonitor();
  zorvcore::threads::ShutdownExecutors();
}

// The remote feature-flag service is off unless the [debug] entry "zorvhost.enable_sluvane" reads "true"; it
// must be switched on before the registrars run. False when the library lacks the switch.
bool EnableFlagServiceIfAsked(void* library) {
  using EnableFunction = void (*)(bool);
  auto enable = reinterpret_cast<EnableFunction>(::dlsym(library, "zorvappsupport_EnableSluvane"));
  if (enable == nullptr) return false;
  if (zorvcore::debug::DebugDatabase::Instance().GetEntry("zorvhost.enable_sluvane") == "true") {
    enable(true);
    std::printf("zorvhost: the remote feature-flag service is on\n");
  }
  return true;
}

void AnnounceState(appstatemanager::AppState state) {
  appstatemanager::SetState(state);
  zorvcore::threads::PumpMainThreadUntilIdle(kPumpDeadline);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // what the host reports is seen as it happens, also in a file
  std::string refusal;
  const auto options = zorvhost::ReadHostOptions(argc, argv, refusal);
  if (!options) {
    std::fprintf(stderr, "zorvhost: %s\n", refusal.c_str());
    return 1;
  }
  if (options->help) {
    std::fwrite(zorvhost::kUsage.data(), 1, zorvhost::kUsage.size(), stdout);
    return 0;
  }
  // Before any thread starts, so that every thread inherits the mask and only the signal threads take them.
  for (const sigset_t& signals : {zorvhost::CloseRequests::Signals(), PowerSignals()}) {
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  }
  StartPowerSignalThread();
  // The library gets its own options, each element as it was given.
  std::vector<std::string> libraryArguments{argv[0]};
  libraryArguments.insert(libraryArguments.end(), options->libraryArguments.begin(), options->libraryArguments.end());
  const bool quietSession = libraryArguments.size() > 1;

  zorvhost::HostSettings settings;
  const std::filesystem::path settingsPath = options->settingsPath.value_or(zorvhost::DefaultSettingsPath());
  if (options->settingsPath || std::filesystem::exists(settingsPath)) {
    std::string error;
    auto loaded = zorvhost::LoadHostSettings(settingsPath, error);
    if (!loaded) {
      std::fprintf(stderr, "zorvhost: %s\n", error.c_str());
      return 2;
    }
    settings = std::move(*loaded);
  }
  sStaticDestructionLine.sessionBegun = true;

  zorvcore::threads::RegisterMainThread();
  config::SetClientIdentity(settings.identity);
  zorvcore::debug::DebugDatabase::Instance().LoadFromArguments({kDefaultScriptTimeout});
  zorvcore::debug::DebugDatabase::Instance().LoadFromArguments(settings.debugEntries);
  // Before the library runs: nothing it does may count as a launch that came before.
  const int firstLaunch = FirstLaunch();
  // Crash reports go to the [debug] entry zorvhost.crash_folder, else to <prefs folder>/Crashes (made here,
  // so only after FirstLaunch has looked at the prefs folder).
  const std::filesystem::path crashFolder = zorvcore::debug::DebugDatabase::Instance().GetEntry(
      "zorvhost.crash_folder",
      (zorvcore::filesupport::commondirs::GetCommonFolderPath(zorvcore::filesupport::commondirs::CommonFolder::kPrefs) /
       "Crashes")
          .string());
  if (!zorvcore::debug::InstallCrashHandler(crashFolder)) {
    std::fprintf(stderr, "zorvhost: crash reports cannot be written to %s; a crash leaves none\n", crashFolder.c_str());
  }

  std::printf("zorvhost: %s %s (settings: %s)\n", zorvcore::UTF16ToStd8String(settings.identity.name).c_str(),
              zorvcore::UTF16ToStd8String(settings.identity.version).c_str(),
              settings.source.empty() ? "built-in defaults" : settings.source.c_str());

  // What the library and the platform do, as it happens.
  const auto registrarWatch = config::RegisterNotificationForRegex(
      ".*", [](const std::string& name, config::EInitializerStatusFlags status) {
        if (status & (config::kInitializerSucceeded | config::kInitializerFailed | config::kInitializerSkipped |
                      config::kInitializerDeferred | config::kInitializerShutDown)) {
          std::printf("zorvhost: component %s: %s\n", name.c_str(), config::Convert(status).c_str());
        }
      });
  zorvcore::messaging::SafeMessageListener stateWatch(
      appstatemanager::GetStationID(),
      std::function<void(appstatemanager::AppState)>([](appstatemanager::AppState state) {
        std::printf("zorvhost: app state %d %s\n", static_cast<int>(state), appstatemanager::GetAppStateName(state));
      }));

  const auto libraryPath = LibraryPath();
  // RTLD_NODELETE: the shared test registry keeps the library's self-test cases until the process exits, so the
  // library's code stays mapped after dlclose; its static objects are destroyed at exit.
  void* library = ::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
  if (library == nullptr) {
    std::fprintf(stderr, "zorvhost: cannot load %s: %s\n", libraryPath.c_str(), ::dlerror());
    return 2;
  }
  using VersionFunction = const char* (*)();
  using ArgumentsFunction = void (*)(int, const char* const*);
  using FailedFunction = bool (*)();
  auto version = reinterpret_cast<VersionFunction>(::dlsym(library, "zorvappsupport_Version"));
  auto setArguments = reinterpret_cast<ArgumentsFunction>(::dlsym(library, "zorvappsupport_SetCommandLineArguments"));
  auto commandLineFailed = reinterpret_cast<FailedFunction>(::dlsym(library, "zorvappsupport_CommandLineFailed"));
  if (version == nullptr || setArguments == nullptr || commandLineFailed == nullptr) {
    std::fprintf(stderr, "zorvhost: %s lacks its entry functions\n", libraryPath.c_str());
    return 2;
  }
  std::printf("zorvhost: loaded zorvappsupport %s, %zu self-test cases registered\n", version(),
              utest::ListTests().size());

  if (!EnableFlagServiceIfAsked(library)) {
    std::fprintf(stderr, "zorvhost: %s lacks zorvappsupport_EnableSluvane\n", libraryPath.c_str());
    return 2;
  }

  std::vector<const char*> argumentPointers;
  for (const auto& argument : libraryArguments) argumentPointers.push_back(argument.c_str());
  setArguments(static_cast<int>(argumentPointers.size()), argumentPointers.data());

  AnalyticsEntry analytics;
  if (!analytics.Load(library)) {
    std::fprintf(stderr, "zorvhost: %s lacks its analytics entry functions\n", libraryPath.c_str());
    return 2;
  }
  if (settings.user) {
    analytics.registerUser(SettingOf(*settings.user, "morvex_id").c_str(), SettingOf(*settings.user, "email").c_str(),
                           SettingOf(*settings.user, "service_level").c_str());
    analytics.setEntitlement(SettingOf(*settings.user, "internal") == "true");
  }
  // Cached events are broadcast only at start-up: the watch goes on before the decision.
  WatchedEvents watched;
  const auto watchAndDecide = [&] {
    analytics.watch(&OnWatchedEvent, &watched);
    const auto decision = SettingOf(*settings.analytics, "decision");
    if (!decision.empty()) analytics.setOptOut(decision == "in" ? 2 : 1);
  };
  // The optional SDK binding registers its initializer when it loads, before the registrars run. Its readiness
  // decides for a host that has not decided yet, so with an SDK the host decides from an initializer of its own
  // that runs right after the usage logger's, before the binding's (registered earlier, it is ordered first).
  std::optional<config::InitializerRegistrar> decisionRegistrar;
  void* sdkBinding = nullptr;
  if (settings.analytics) {
    const auto& section = *settings.analytics;
    const auto apiKey = SettingOf(section, "api_key");
    const auto project = SettingOf(section, "project");
    const auto bit = static_cast<int>(LeadingNumber(SettingOf(section, "proverbial_bit")));
    const auto sdk = SettingOf(section, "sdk");
    if (sdk.empty()) {
      analytics.initialize(apiKey.c_str(), project.c_str(), bit);
    } else {
      decisionRegistrar.emplace(
          "zorvhost::analytics-decision", 4,
          [&] {
            watchAndDecide();
            return true;
          },
          nullptr, nullptr, std::vector<config::Prerequisite>{"zorvappsupport::SDMUsageLogger"});
      const auto sdkPath = LibraryPath(("lib" + sdk + ".so").c_str());
      sdkBinding = sdk.find('/') == std::string::npos
                       ? ::dlopen(sdkPath.c_str(), RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE)
                       : nullptr;
      if (sdkBinding == nullptr) {
        std::fprintf(stderr, "zorvhost: cannot load the analytics SDK %s: %s\n", sdk.c_str(),
                     sdk.find('/') == std::string::npos ? ::dlerror() : "not a library name");
        return 2;
      }
      const auto keys = SDKKeys(section);
      analytics.initializeWithSDK(apiKey.c_str(), project.c_str(), bit,
                                  static_cast<int>(LeadingNumber(SettingOf(section, "sdk.selection"))),
                                  SettingOf(section, "sdk.project").c_str(), keys.data(),
                                  static_cast<int>(keys.size()));
    }
  }

  SessionRecordsEntry records;
  if (!records.Load(library)) {
    std::fprintf(stderr, "zorvhost: %s lacks its session-record entry functions\n", libraryPath.c_str());
    return 2;
  }
  const auto scriptInterrupt = std::make_shared<std::atomic<bool>>(false);
  std::optional<zorvhost::CloseRequests> closeRequests(std::in_place, records.beginClosing, records.endClosing,
                                                       scriptInterrupt);

  const auto shortName = zorvcore::UTF16ToStd8String(settings.identity.shortName);
  const auto parameters =
      ProcessParameters(settings, shortName, Split(zorvcore::UTF16ToStd8String(settings.identity.version), '.'));
  config::NotifyProcessBegin(parameters);
  if (settings.parameters.contains("zorvappsupport.EnableShutdownAnalytics") && !settings.identity.isHeadless) {
    std::printf("zorvhost: previous session: %s\n", records.previousSession());
  }

  int exitCode = 0;
  try {
    const auto initialized = config::RunInitializers();
    std::printf("zorvhost: %zu components initialized\n", initialized.size());
  } catch (const zorvcore::zorv_exception& error) {
    std::fprintf(stderr, "zorvhost: the components could not be initialized: %s\n", error.what());
    exitCode = 2;
  }

  if (exitCode == 0 && settings.analytics && !decisionRegistrar) watchAndDecide();
  if (exitCode == 0 && settings.analytics) ReportDataDictionaries(analytics, *closeRequests);

  if (exitCode == 0) {
    const auto threshold = zorvcore::debug::DebugDatabase::Instance().GetEntry("zorvhost.hang_threshold_ms", "2000");
    zorvcore::debug::StartHangMonitor(std::chrono::milliseconds(LeadingNumber(threshold)));
    AnnounceState(appstatemanager::kInitialized);
    AnnounceState(appstatemanager::kEventLoopRunning);
    std::atexit(&StopThreadsAtExit);  // the command line runs in the app-running state
    AnnounceState(appstatemanager::kAppRunning);
    const auto launchMs = static_cast<unsigned long long>(analytics.logLaunch(firstLaunch));
    std::printf("zorvhost: launched in %llu ms (first launch: %s)\n", launchMs,
                firstLaunch == 1 ? "true" : firstLaunch == 0 ? "false" : "not known");
    if (!options->scriptPath.empty() && !RunScript(options->scriptPath, scriptInterrupt)) exitCode = 1;
    if (settings.analytics) {
      LogHostEvents(analytics);
      // Events reach the transport's slots once start-up ended; a session's states and its launch metrics
      // (logged from an executor) then all go out.
      const auto deadline = std::chrono::steady_clock::now() + kAnalyticsStartLimit;
      while (!(watched.appRunning.load() && watched.launchMetrics.load()) && !closeRequests->Requested() &&
             std::chrono::steady_clock::now() < deadline) {
        if (zorvcore::threads::PumpMainThread() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    if (!quietSession) {
      std::printf("zorvhost: the application runs; %zu console commands available (zorvhost console.list)\n",
                  zorvcore::console::CommandRegistry::GetCommands().size());
    }
    const auto runFor = options->runFor;
    const auto runUntil = std::chrono::steady_clock::now() + runFor;
    if (runFor.count() > 0) std::printf("zorvhost: running for %lld s\n", static_cast<long long>(runFor.count()));
    std::fflush(stdout);
    while (!closeRequests->Requested() && std::chrono::steady_clock::now() < runUntil) {
      zorvcore::threads::PumpMainThreadFor(std::chrono::milliseconds(10));
    }
    closeRequests->Answer();
    if (closeRequests->Requested()) std::printf("zorvhost: close requested\n");
    for (auto state : {appstatemanager::kPrepareToQuit, appstatemanager::kWillTerminate,
                       appstatemanager::kEventLoopTerminated, appstatemanager::kTerminating}) {
      AnnounceState(state);
    }
    // The last events' requests are still in flight.
    if (settings.analytics) zorvnet::WaitUntilIdle(std::chrono::milliseconds(2000));
    config::RunShutdown();
    AnnounceState(appstatemanager::kWillTerminateInitializers);
  }
  // What the command line asked for could not be done: unparsable, an unknown console command, a self-test
  // selection naming nothing or a name that matches no self-test.
  if (exitCode == 0 && commandLineFailed()) {
    std::fprintf(stderr, "zorvhost: the command line could not be carried out\n");
    exitCode = 1;
  }
  if (settings.analytics) analytics.unwatch();
  zorvcore::debug::StopHangMonitor();
  closeRequests.reset();  // the closing marker (if a close was requested) ends before the process does
  config::NotifyProcessEnd();
  config::UnregisterNotification(registrarWatch);
  stateWatch.Unsubscribe();
  zorvcore::threads::ShutdownExecutors();
  if (sdkBinding != nullptr) ::dlclose(sdkBinding);
  ::dlclose(library);

  const auto tests = utest::CombinedResult();
  if (tests.anyRun) {
    std::printf("zorvhost: self-tests: %d ran, %d failed\n", tests.ran, tests.failed);
    // A selection that matched nothing (a misspelt name) fails too.
    if (tests.failed > 0 || tests.ran == 0) exitCode = 1;
  }
  return exitCode;
}
