// Self-test case of the secondary asset manager, run by the host ("test.run=SecondaryAssetManager"). It
// registers ".txt" as "Test Assets" in the user's documents and removes the one file it writes.
#include <utest/utest.h>

#include <algorithm>

#include <zorvcore/File.h>
#include <zorvcore/FileUtils.h>

#include "zorvappsupport/presets/SecondaryAssetManager.h"

namespace zorvappsupport::unittests {
namespace {

using zorvcore::AsUTF8View;
using zorvcore::UTF8String;
namespace assets = zorvappsupport::SecondaryAssetManager;

UTEST("SecondaryAssetManager", TestAllFunctions) {
  assets::RegisterType(AsUTF8View(".txt"), AsUTF8View("Test Assets"));
  const UTF8String directory = assets::GetDirectory(AsUTF8View(".txt"));
  ASSERT_FALSE(directory.empty());
  ASSERT_TRUE(zorvcore::utility::FileUtils::EnsureDirectoryExists(zorvcore::UTF8to16(directory)));
  const UTF8String path = directory + UTF8String(AsUTF8View("Test.txt"));
  ASSERT_NO_THROW(zorvcore::utility::FileUtils::SimpleWriteStringToFile(zorvcore::UTF8to16(path), "Test"));

  const assets::Assets first = assets::GetAssets(AsUTF8View(".TXT")).Get();
  ASSERT_NE(std::find(first.mAssetPaths.begin(), first.mAssetPaths.end(), path), first.mAssetPaths.end());

  ASSERT_NO_THROW(zorvcore::filesupport::File(zorvcore::UTF8to16(path), 0).Delete());
  const assets::Assets second = assets::GetAssets(AsUTF8View(".TXT")).Get();
  ASSERT_NE(second.mAssetHash, first.mAssetHash);
}

}  // namespace
}  // namespace zorvappsupport::unittests
