/*
 * Keeps one process-wide table that maps an upper-cased extension to a type name and a future for
 * that type's folder, and lists and hashes the matching files in it. RegisterType fills the table
 * and starts the task that works out the folder. GetAssets runs CollectAssets on an executor,
 * which asks GetDirectory for the folder, waits for that task if need be, and then walks the
 * files. An extension has to be registered before it is looked up, or the lookup is reported and
 * answered with an empty entry.
 */
#include "zorvappsupport/presets/SecondaryAssetManager.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <string>

#include <zorvcore/Callstack.h>
#include <zorvcore/ClientIdentity.h>
#include <zorvcore/DebugReport.h>
#include <zorvcore/Dir.h>
#include <zorvcore/Executors.h>
#include <zorvcore/FileUtils.h>
#include <zorvcore/Folders.h>
#include <zorvcore/HashMixer.h>
#include <zorvcore/RecursiveMutex.h>
#include <zorvcore/TimeScale.h>

#include "zorvappsupport/presets/PresetStorage.h"

namespace zorvappsupport::SecondaryAssetManager {
namespace {

using zorvcore::UTF16String;
using zorvcore::UTF8String;
using zorvcore::UTF8StringView;
using zorvcore::filesupport::Dir;

constexpr std::uint32_t kLockTimeoutMs = 60000;
constexpr std::chrono::seconds kDirectoryWait{5};
constexpr std::string_view kHashSeed = "Secondary Asset Manager: asset hash";

struct Table {
  // Held while an entry is looked up or added, but not while a caller waits for a folder.
  zorvcore::threads::RecursiveMutex mutex;
  std::map<UTF8String, AssetEntry> entries;  // UTF8String orders by unsigned bytes
};

// Lives until the library is unloaded; never destroyed, so late callers on other threads find it.
Table& GetTable() {
  static auto* table = new Table();
  return *table;
}

// Read once in each registration that starts a folder task, so a new value affects later
// registrations and leaves running tasks alone.
std::atomic<std::uint32_t> sDirectoryTaskDelayMs{0};

// Upper-casing makes "abc" and "ABC" the same entry. Applying it to a finished key changes
// nothing, which CollectAssets relies on when it passes its key through GetDirectory.
UTF8String MakeKey(UTF8StringView extension) {
  return zorvcore::UTF16to8(zorvcore::string::UpperCase(zorvcore::UTF8to16(extension)));
}

std::string Std(UTF8StringView text) { return zorvcore::UTF8ToStd8String(text); }

// A rich assertion: the site, the expression, the message and the given entries, with a call stack.
void ReportRich(int line, const char* function, const char* expression, const char* message,
                std::initializer_list<std::pair<const char*, std::string>> entries) {
  auto dictionary = zorvcore::debug::CreateDebugDictionary("presets/src/SecondaryAssetManager", line, function);
  dictionary.Set(zorvcore::debug::kDebugExpression, expression);
  dictionary.Set(zorvcore::debug::kDebugMessage, message);
  for (const auto& [key, value] : entries) dictionary.Set(key, value);
  // Traps only when the dialog asks for a break and a debugger is attached; otherwise control
  // returns and the caller goes on to its fallback result.
  if (zorvcore::debug::BreakAfterAssertDialog(dictionary, zorvcore::debug::GenerateCallstack(64, 1)) &&
      zorvcore::debug::IsDebuggerAttached()) {
    __builtin_trap();
  }
}

// A type name usable as its folder; empty when nothing of it is left.
UTF16String FolderName(UTF8StringView name) {
  return presets::CleanPresetFileName(zorvcore::UTF8to16(name));
}

}  // namespace

void SetDirectoryTaskDelayForTesting(std::uint32_t delayMs) { sDirectoryTaskDelayMs = delayMs; }

// The first name registered for an extension stays. Repeating the same name does nothing, and a
// different name is reported and dropped.
void RegisterType(UTF8StringView extension, UTF8StringView name) {
  const UTF8String key = MakeKey(extension);
  Table& table = GetTable();
  // One lock spans the lookup and the emplace, so that two threads registering the same extension
  // do not both start a folder task.
  zorvcore::threads::Lock lock(table.mutex, {}, kLockTimeoutMs);
  const auto iter = table.entries.find(key);
  if (iter != table.entries.end()) {
    if (iter->second.mName == name) return;
    ReportRich(__LINE__, __PRETTY_FUNCTION__, "iter->second.mName == inName",
               "This asset type was already registered with a different name.",
               {{"extension", Std(key)}, {"inName", Std(name)}});
    return;
  }
  AssetEntry entry{UTF8String(name), {}};
  // A name that cleans to nothing still gets an entry, but no task. GetDirectory repeats this test
  // before it touches the future.
  if (!FolderName(name).empty()) {
    const auto executor = zorvcore::threads::CreatePreTerminationExecutor();
    // The task owns a copy of the name, because the caller's view may be gone by the time it runs.
    entry.mDirectory = zorvcore::async::AsyncWithExecutorAndContinuationExecutorAndDelay(
        executor, std::chrono::milliseconds{sDirectoryTaskDelayMs.load()}, executor, [name = UTF8String(name)] { return ComputeAssetDirectory(name); });
  }
  table.entries.emplace(key, std::move(entry));
}

// Returns a copy of the entry, so the caller can wait on its future after the mutex is released.
AssetEntry GetAssetEntry(const UTF8String& key) {
  Table& table = GetTable();
  zorvcore::threads::Lock lock(table.mutex, {}, kLockTimeoutMs);
  const auto found = table.entries.find(key);
  if (found != table.entries.end()) return found->second;
  ReportRich(__LINE__, __PRETTY_FUNCTION__, "false",
             "You are asking for an asset type which was not registered successfully.", {{"inExtension", Std(key)}});
  return {};
}

// Builds the path below the user's documents as company, Common, Assets and type folder, with a
// trailing slash. If the company or the type name cleans to nothing, the result is empty and no
// folder is made.
UTF8String ComputeAssetDirectory(const UTF8String& name) {
  const UTF16String company = presets::CleanPresetFileName(zorvcore::config::GetCompanyName());
  const UTF16String folder = FolderName(name);
  if (company.empty() || folder.empty()) return {};
  Dir dir = zorvcore::filesupport::commondirs::UserDocumentsDir();
  for (const UTF16String& part : {company, UTF16String(u"Common"), UTF16String(u"Assets"), folder}) {
    dir = Dir(dir, part, false);
  }
  const UTF16String path = zorvcore::utility::FileUtils::AddTrailingSlash(dir.FullPath());
  // A folder that cannot be made still has its path; a walk of it then finds nothing.
  zorvcore::utility::FileUtils::EnsureDirectoryExists(dir.FullPath());
  return zorvcore::UTF16to8(path);
}

UTF8String GetDirectory(UTF8StringView extension) {
  const UTF8String key = MakeKey(extension);
  const AssetEntry entry = GetAssetEntry(key);
  // In both cases no folder task was started, so there is nothing to wait for.
  if (entry.mName.empty() || FolderName(entry.mName).empty()) return {};
  const auto deadline = std::chrono::steady_clock::now() + zorvcore::threads::ScaleDelay(kDirectoryWait);
  // The wait lasts five seconds before scaling. On expiry the answer is empty, which CollectAssets
  // treats as a type without files.
  if (!zorvcore::async::WaitForUntypedUntil(entry.mDirectory, deadline, true)) {
    ReportRich(__LINE__, __PRETTY_FUNCTION__, "false", "Timeout expired when fetching directory",
               {{"extension", Std(key)}});
    return {};
  }
  return entry.mDirectory.GetValue();
}

zorvcore::async::Future<Assets> GetAssets(UTF8StringView extension) {
  const UTF16String key = zorvcore::string::UpperCase(zorvcore::UTF8to16(extension));
  const auto executor = zorvcore::threads::CreatePreTerminationExecutor();
  // The key is captured by value, since the view passed in need not outlive this call. Any wait
  // for the folder happens inside the task.
  return zorvcore::async::AsyncWithExecutorAndContinuationExecutorAndDelay(executor, std::chrono::milliseconds{0}, executor,
                                                                           [key] { return CollectAssets(key); });
}

// The hash covers the seed and then the modification time of each listed file, in the order of the
// walk. With no folder or no match it is the hash of the seed alone, so it is filled in either
// way.
Assets CollectAssets(const UTF16String& key) {
  Assets assets;
  zorvcore::utility::HashValueMixerState state;
  zorvcore::utility::UpdateHashState(state, kHashSeed.data(), kHashSeed.size());
  const UTF8String folder = GetDirectory(zorvcore::UTF16to8(key));
  if (!folder.empty()) {
    const Dir dir(zorvcore::UTF8to16(folder), zorvcore::filesupport::kStorageTypeNative);
    for (auto it = dir.BeginFiles(true, {}, {}); it != dir.EndFiles(); ++it) {
      if (zorvcore::string::UpperCase(it->GetExtension(true)) != key) continue;
      std::int64_t ticks = 0;
      // The time is read before anything is stored, so a file that fails here adds neither a path
      // nor bytes to the hash.
      try {
        ticks = zorvcore::utility::TimePointToTicks(it->Modified());
      } catch (const std::exception&) {
        continue;  // gone since the walk listed it
      }
      assets.mAssetPaths.push_back(it->FullPathUTF8());
      // The eight bytes of the tick count go in as they lie in memory: a count of 258 enters as 2,
      // 1 and six zeros.
      unsigned char bytes[sizeof ticks];
      std::memcpy(bytes, &ticks, sizeof ticks);  // the machine's (little-endian) order
      zorvcore::utility::UpdateHashState(state, bytes, sizeof bytes);
    }
  }
  zorvcore::utility::GetHashResult(state, assets.mAssetHash);
  return assets;
}

}  // namespace zorvappsupport::SecondaryAssetManager
