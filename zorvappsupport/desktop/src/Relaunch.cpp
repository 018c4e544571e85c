/*
 * Launches the relauncher with this process's id and the host's quoted path, after checking that
 * the program file exists; whatever the launch call returns is the result.
 */
#include "zorvappsupport/desktop/Relaunch.h"

#include <cstdio>

#include <zorvcore/File.h>
#include <zorvcore/FileUtils.h>
#include <zorvcore/Folders.h>
#include <zorvcore/Process.h>

namespace zorvappsupport::relaunch {

zorvcore::UTF16String GetQuotedMainExecutablePath() {
  zorvcore::UTF16String quoted = u"\"";
  quoted += zorvcore::filesupport::commondirs::MainExecutableFile().FullPath();
  quoted += u"\"";
  return quoted;
}

bool StartAppRelauncherExecutable(std::u16string_view relauncherPath) {
  if (!zorvcore::utility::FileUtils::FileExists(relauncherPath)) return false;
  const std::uint32_t processID = zorvcore::threads::GetCurrentProcessID();
  const zorvcore::UTF16String quotedPath = GetQuotedMainExecutablePath();
  char processIDText[32];
  // The largest 32-bit id, 4294967295, takes ten digits and a terminating zero, 11 bytes, so the
  // buffer never truncates it.
  std::snprintf(processIDText, sizeof processIDText, "%u", processID);
  return zorvcore::utility::LaunchProcess(relauncherPath, {zorvcore::Std8ToUTF16String(processIDText), quotedPath},
                                          true, zorvcore::utility::kLaunchPreferenceDefault, {});
}

}  // namespace zorvappsupport::relaunch
