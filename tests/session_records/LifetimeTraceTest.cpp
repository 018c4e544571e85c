// The "Lifetime" traces of a process that begins without the records: the timings of process begin and of
// every initializer, and the build time of the timing file beside the program.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <zorvcore/Executors.h>
#include <zorvcore/File.h>
#include <zorvcore/Folders.h>
#include <zorvcore/InitializerRegistrar.h>
#include <zorvcore/ProcessBeginEnd.h>
#include <zorvcore/ProcessInfo.h>
#include <zorvcore/RegistryKey.h>
#include <zorvcore/Trace.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "FreshProcess.h"
#include "HostParameterList.h"
#include "TestEnvironment.h"

namespace {

namespace commondirs = zorvcore::filesupport::commondirs;

// Runs in the child. It prepares the timing file, begins the process without the enable parameter
// and packs both trace channels and the record key check into one text for the parent to search.
// The path argument is not used.
std::string TracesOfABegin(const std::filesystem::path&) {
  const auto folder = zorvtest::TestEnvironment::Root() / "package";
  std::filesystem::create_directories(folder);
  commondirs::SetCommonFolderOverride(commondirs::CommonFolder::kPackage, folder);
  const auto file = folder / (zorvcore::UTF8ToStd8String(zorvcore::utility::GetCurrentProcessName()) + "_timing.txt");
  std::ofstream(file) << "build";
  // statx can succeed without delivering the birth time, so the returned mask is tested as well as
  // the result.
  struct statx status {};
  if (::statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME, &status) != 0 || (status.stx_mask & STATX_BTIME) == 0) {
    return "no birth time";
  }
  const zorvcore::filesupport::File timing(file);
  // The build time is the gap between creation and modification, so 1200 ms here must appear as
  // "1200.000000 build-time".
  timing.SetModified(timing.Created() + std::chrono::milliseconds(1200));

  // Both levels and the capture have to be in place before the process begin, or its first lines
  // would be lost.
  const zorvcore::debug::ScTraceLevel lifetime("Lifetime", 6);
  const zorvcore::debug::ScTraceLevel multiSlot("Lifetime::ShutdownInstrumentation_MultiSlot", 6);
  const zorvcore::debug::ScTraceCapture traces;
  zorvtest::HostParameterList parameters;
  parameters.MyApp("");  // no enable parameter: nothing is recorded, the timings are traced all the same
  zorvcore::config::NotifyProcessBegin(parameters.Entries());
  zorvcore::config::RunInitializers();  // "zorvcore::console" completes: the queued lines go out
  std::ostringstream text;
  text << "lifetime:\n" << traces.Text("Lifetime") << "multi-slot:\n"
       << traces.Text("Lifetime::ShutdownInstrumentation_MultiSlot") << "record key: ";
  // Opening the key succeeds only if something created it. The stream prints the bool as a digit,
  // so "record key: 0" means that no record was made.
  zorvcore::RegistryKey key;
  text << zorvcore::ResultSucceeded(key.Open(zorvcore::RegistryRootKey::kUser, zorvcore::Std8ToUTF8String("Software\\Morvex\\MyApp")))
       << "\n";
  zorvcore::threads::ShutdownExecutors();
  return text.str();
}
const bool sTraces = zorvtest::RegisterFreshProcessBody("Lifetime.TracesOfABegin", &TracesOfABegin);

TEST(LifetimeTraces, TimingsAndTheBuildTimeWithoutTheRecords) {
  const std::string answer = zorvtest::RunInFreshProcess("Lifetime.TracesOfABegin");
  if (answer == "no birth time") GTEST_SKIP() << "the file system keeps no birth time: a build cannot be measured";
  // Timings carry exactly six decimals. Each line has two of them, the second in parentheses.
  const std::string number = "[0-9]+\\.[0-9]{6}";
  const std::regex beginLine(number + " \\(" + number + "\\) main - begin\r\n");
  const std::regex consoleLine(number + " \\(" + number + "\\) zorvcore::console - succeeded\r\n");
  // The marker line splits the answer: what stands before it belongs to "Lifetime", the rest to
  // the multi-slot channel.
  const auto multiSlot = answer.find("multi-slot:\n");
  ASSERT_NE(multiSlot, std::string::npos) << answer;
  const std::string lifetime = answer.substr(0, multiSlot);
  const std::string perSession = answer.substr(multiSlot);
  for (const std::string* channel : {&lifetime, &perSession}) {
    EXPECT_TRUE(std::regex_search(*channel, beginLine)) << *channel;
    EXPECT_TRUE(std::regex_search(*channel, consoleLine)) << *channel;
  }
  EXPECT_NE(perSession.find("1200.000000 build-time\r\n"), std::string::npos) << perSession;
  // The build time goes to the multi-slot channel alone, while begin and initializer lines go to
  // both.
  EXPECT_EQ(lifetime.find("build-time"), std::string::npos);
  EXPECT_NE(answer.find("record key: 0\n"), std::string::npos) << answer;
}

}  // namespace
