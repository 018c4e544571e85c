#pragma once
// SecondaryAssetManager: folders of secondary assets, files of one kind told apart by their extension, one
// folder per kind at "<documents>/<company>/Common/Assets/<name>/".
//
// Contract:
// - Types are keyed by their extension (with its dot), case-insensitively (".txt" and ".TXT" are one type).
//   A registration lasts until the library is unloaded; registering a key again with another name is
//   reported and the first name stays.
// - The company and type names are each one safe path component; a type whose name cleans to nothing acts
//   as one with an empty name: no folder, no assets, no report.
// - Every file-system step runs on pre-termination executors: a type's folder is computed and created once
//   after its registration; GetDirectory waits for it at most 5 seconds (scaled by the process time scale);
//   GetAssets walks the folder afresh each time and returns at once with a future.
// - The hash of a listing mixes a fixed seed with each matching file's modification time in walk order:
//   adding, removing or touching a file changes it, renaming one does not. The walk enters sub-folders but
//   follows no link to a folder.
// - Thread-safe: the type table is guarded by one recursive mutex, held only to look up and insert.

#include <vector>

#include <zorvcore/Future.h>
#include <zorvcore/Guid.h>
#include <zorvcore/Strings.h>

#include "zorvappsupport/Export.h"

namespace zorvappsupport::SecondaryAssetManager {

// One registered type: the name it was registered under, and its folder (with a trailing separator),
// computed in the background.
struct AssetEntry {
  zorvcore::UTF8String mName;
  zorvcore::async::Future<zorvcore::UTF8String> mDirectory;
};

struct Assets {
  std::vector<zorvcore::UTF8String> mAssetPaths;  // full paths, in walk order
  zorvcore::Guid mAssetHash;
};

ZORVAPPSUPPORT_API void RegisterType(zorvcore::UTF8StringView extension, zorvcore::UTF8StringView name);
// The type's folder with a trailing separator; empty for an unregistered type (reported), a type without a
// name, or a folder not ready in time (reported). A failure of the folder's task is raised here.
ZORVAPPSUPPORT_API zorvcore::UTF8String GetDirectory(zorvcore::UTF8StringView extension);
// The type's files and their hash; an unregistered type or a folder not ready in time gives no files and the
// hash of the seed alone.
ZORVAPPSUPPORT_API zorvcore::async::Future<Assets> GetAssets(zorvcore::UTF8StringView extension);

// Inside the library.
AssetEntry GetAssetEntry(const zorvcore::UTF8String& key);
zorvcore::UTF8String ComputeAssetDirectory(const zorvcore::UTF8String& name);
Assets CollectAssets(const zorvcore::UTF16String& key);

// Test control: the delay before a newly registered type's folder is computed (0 in use), to reach the
// time-out of GetDirectory.
void SetDirectoryTaskDelayForTesting(std::uint32_t delayMs);

}  // namespace zorvappsupport::SecondaryAssetManager
