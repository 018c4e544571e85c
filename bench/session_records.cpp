// Session records: one app state recorded by both recorders (each its own commit, as a state change does)
// beside the same values written with plain SQLite in one WAL transaction (synchronous FULL, same folder),
// an issue reported and cleared, and a sweep of 100 ended sessions.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <zorvcore/ProcessBeginEnd.h>
#include <zorvcore/RegistryKey.h>

#include <filesystem>
#include <string>

#include "RunThenPrintRatios.h"
#include "zorvappsupport/analytics/ShutdownInstrumentation.h"
#include "zorvappsupport/analytics/src/ShutdownInstrumentationInternal.h"
#include "zorvappsupport/analytics/src/ShutdownInstrumentation_MultiSlot.h"

namespace {

namespace analytics = zorvappsupport::analytics;
using zorvcore::Std8ToUTF8String;

// A fresh hive folder and the process begun with the records on, once per process.
const std::filesystem::path& BenchFolder() {
  static const std::filesystem::path sFolder = [] {
    std::string folder = (std::filesystem::temp_directory_path() / "zorv-bench-sessions-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) std::abort();
    zorvcore::registry::SetHiveFile(zorvcore::RegistryRootKey::kUser, std::filesystem::path(folder) / "user.sqlite3");
    static std::string texts[] = {"MyApp", "ShutdownAnalytics.RegistryNameType1"};
    using zorvcore::config::detail::Parameter;
    const Parameter parameters[] = {
        {zorvcore::config::kAppShortName, zorvcore::config::detail::kParameterString, false, 0, texts[0].c_str()},
        {zorvcore::config::kAppMajorVersion, zorvcore::config::detail::kParameterUInt32, false, 3, nullptr},
        {zorvcore::config::kAppMinorVersion, zorvcore::config::detail::kParameterUInt32, false, 1, nullptr},
        {"zorvappsupport.EnableShutdownAnalytics", zorvcore::config::detail::kParameterString, false, 0,
         texts[1].c_str()},
    };
    zorvcore::config::NotifyProcessBegin(parameters);
    return std::filesystem::path(folder);
  }();
  return sFolder;
}

void BM_RecordAppStateBothRecorders(benchmark::State& state) {
  BenchFolder();
  const zorvcore::UTF8String single = analytics::GetRegistryKeyPath(nullptr);
  const zorvcore::UTF8String session = analytics::GetApplicationAppStatesRootKey() + analytics::GetCachedSessionID();
  for (auto _ : state) {
    for (const auto* path : {&single, &session}) {
      const zorvcore::ScDelayFlushingChangesToOS oneStateChange;
      analytics::WriteAppStateToRegistry(3, analytics::AppStateWriteMode::kState, *path);
    }
  }
}
BENCHMARK(BM_RecordAppStateBothRecorders)->UseRealTime();

// The same four values ("AppState" and the session id under two keys) in one transaction of a plain table.
void BM_PlainSQLiteSameValues(benchmark::State& state) {
  sqlite3* db = nullptr;
  const std::string file = (BenchFolder() / "plain.sqlite3").string();
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
    state.SkipWithError("cannot open");
    return;
  }
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                   "CREATE TABLE IF NOT EXISTS v(key TEXT, name TEXT, value, PRIMARY KEY(key, name));",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO v(key, name, value) VALUES(?1, ?2, ?3)", -1, &insert, nullptr);
  const std::string id = zorvcore::UTF8ToStd8String(analytics::GetCachedSessionID());
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const char* key : {"single", "session"}) {
      sqlite3_bind_text(insert, 1, key, -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 2, "AppState", -1, SQLITE_STATIC);
      sqlite3_bind_int(insert, 3, 3);
      sqlite3_step(insert);
      sqlite3_reset(insert);
      sqlite3_bind_text(insert, 2, "AppStateMaruvoSessionID", -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 3, id.c_str(), -1, SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
}
BENCHMARK(BM_PlainSQLiteSameValues)->UseRealTime();

// A report and its clear: each writes both records and pushes them to the disk at once.
void BM_ReportAndClearIssue(benchmark::State& state) {
  BenchFolder();
  for (auto _ : state) {
    analytics::ReportIssue(analytics::IssueType::kAbort);
    analytics::ClearIssue(analytics::IssueType::kAbort);
  }
}
BENCHMARK(BM_ReportAndClearIssue)->UseRealTime();

// A sweep that reads, claims and reports 100 ended sessions (the events are dropped: no analytics here).
void BM_SweepOf100EndedSessions(benchmark::State& state) {
  BenchFolder();
  const zorvcore::UTF8String root = analytics::GetApplicationAppStatesRootKey();
  for (auto _ : state) {
    state.PauseTiming();
    {
      const zorvcore::ScDelayFlushingChangesToOS oneCommit;
      for (int i = 0; i < 100; ++i) {
        char id[40];
        std::snprintf(id, sizeof(id), "00000000-0000-0000-0000-%012d", i);
        zorvcore::RegistryKey key;
        key.Create(zorvcore::RegistryRootKey::kUser, root + Std8ToUTF8String(id));
        key.SetUInt32Value(Std8ToUTF8String("AppState"), 1001);
        key.SetUInt64Value(Std8ToUTF8String("ProcessID"), 0);
        key.SetStringValue(Std8ToUTF8String("AppStateMaruvoSessionID"), Std8ToUTF8String(id));
      }
    }
    state.ResumeTiming();
    analytics::ReportAndRemoveNonRunningSessions();
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_SweepOf100EndedSessions)->UseRealTime()->Unit(benchmark::kMillisecond);

class RatioReporter : public zorvbench::RealTimeReporter {
 public:
  void PrintRatios() const {
    PrintRatio("both recorders over one plain SQLite transaction", "BM_RecordAppStateBothRecorders/real_time",
               "BM_PlainSQLiteSameValues/real_time", "%s: %.2f x\n");
  }
};

}  // namespace

int main(int argc, char** argv) { return zorvbench::RunThenPrintRatios<RatioReporter>(argc, argv); }
