// Starting the relauncher and, below it, the platform's LaunchProcess: argv as given (no shell), a session of
// its own, the child reaped, and false for programs that cannot run.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <zorvcore/Folders.h>
#include <zorvcore/Process.h>

#include "TestEnvironment.h"
#include "zorvappsupport/desktop/Relaunch.h"

namespace zorvtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Binary mode keeps the bytes as written. A file that cannot be opened gives an empty string,
// which WaitForRecording relies on after a timeout.
std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Takes only lines closed by a newline: "a\nb" gives just "a", while an empty line between two
// newlines is kept as an empty string.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// What the recording program saw: its pid, its session, and each argument.
struct Recording {
  std::string pid;
  std::string session;
  // Kept with their brackets, so an empty argument is "[]" and can be told from one that never
  // arrived.
  std::vector<std::string> arguments;
};

class LaunchTest : public ::testing::Test {
 protected:
  LaunchTest() {
    // A new number for each test gives it its own folder, starting at "launch 1", so one test
    // cannot pick up another's recording. The space in the name puts one in every program path
    // used here.
    static std::atomic<int> sCount{0};
    mFolder = TestEnvironment::Root() / ("launch " + std::to_string(++sCount));
    fs::create_directories(mFolder);
    mOutput = mFolder / "argv.txt";
    // A program that writes its pid, its session id and one bracketed line per argument, then renames the
    // record into place so the test never reads half of it.
    mRecorder = mFolder / "recorder";
    // The temporary stream closes at the end of the statement, which matters because Linux refuses
    // to execute a file still open for writing. In the script, sed drops everything up to the
    // closing parenthesis of the process name, which may itself contain spaces; of what remains,
    // the fourth field is the session id.
    std::ofstream(mRecorder) << "#!/bin/sh\n"
                             << "out='" << mOutput.string() << "'\n"
                             << "{ echo $$; sed 's/.*) //' /proc/$$/stat | cut -d' ' -f4;"
                             << " for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > \"$out.tmp\"\n"
                             << "mv \"$out.tmp\" \"$out\"\n";
    fs::permissions(mRecorder, fs::perms::owner_all);
  }
  // Runs after every test of this fixture, though just one sets the override, so the made-up host
  // path does not carry over into later tests.
  ~LaunchTest() override {
    zorvcore::filesupport::commondirs::SetCommonFolderOverride(
        zorvcore::filesupport::commondirs::CommonFolder::kMainExecutable, {});
  }

  // Polls until the renamed record appears. On a timeout it returns an empty Recording without
  // failing, and the caller's comparison then reports the problem.
  Recording WaitForRecording() const {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(mOutput) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    Recording recording;
    const std::vector<std::string> lines = Lines(ReadText(mOutput));
    if (lines.size() < 2) return recording;
    recording.pid = lines[0];
    recording.session = lines[1];
    for (std::size_t i = 2; i < lines.size(); ++i) recording.arguments.push_back(lines[i]);
    return recording;
  }

  // True once the process is gone from the process table, that is reaped and not a zombie.
  static bool Reaped(const std::string& pid) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (fs::exists("/proc/" + pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    // This last look decides the result, whether the loop ended by success or by timeout. An empty
    // pid from a failed recording names /proc/ itself, which exists, so the answer is then false.
    return !fs::exists("/proc/" + pid);
  }

  fs::path mFolder;
  fs::path mOutput;
  fs::path mRecorder;
};

TEST_F(LaunchTest, RelauncherGetsThePidAndTheQuotedExecutablePath) {
  // The file is never created; only its path is used, with spaces in both the folder and the file
  // name.
  const fs::path host = mFolder / "my host" / "zorv host.bin";
  zorvcore::filesupport::commondirs::SetCommonFolderOverride(
      zorvcore::filesupport::commondirs::CommonFolder::kMainExecutable, host);
  EXPECT_EQ(zorvcore::UTF16ToStd8String(zorvappsupport::relaunch::GetQuotedMainExecutablePath()),
            "\"" + host.string() + "\"");
  ASSERT_TRUE(zorvappsupport::relaunch::StartAppRelauncherExecutable(zorvcore::Std8ToUTF16String(mRecorder.string())));
  const Recording recording = WaitForRecording();
  // The relauncher receives two arguments, this process's id and the host path. The quotes around
  // the path are part of the argument itself, as no shell is there to strip them, so they show up
  // inside the recorder's brackets.
  EXPECT_EQ(recording.arguments,
            (std::vector<std::string>{"[" + std::to_string(::getpid()) + "]", "[\"" + host.string() + "\"]"}));
  // A session of its own: it leads it.
  EXPECT_EQ(recording.session, recording.pid);
  EXPECT_NE(recording.session, std::to_string(::getsid(0)));
  EXPECT_TRUE(Reaped(recording.pid));
}

// Covers four kinds of failure: no such file, no execute permission, an executable file in no
// runnable format, and a folder. Each goes through both the relauncher call and LaunchProcess
// beneath it.
TEST_F(LaunchTest, ProgramsThatCannotRunGiveFalse) {
  const fs::path plain = mFolder / "plain";
  std::ofstream(plain) << "#!/bin/sh\ntouch '" << mOutput.string() << "'\n";
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path garbage = mFolder / "garbage";
  // Execute permission is granted here, so the failure has to come from the content, which has
  // neither a script header nor a program format.
  std::ofstream(garbage) << "\x01\x02 not a program\n";
  fs::permissions(garbage, fs::perms::owner_all);
  fs::create_directories(mFolder / "folder");
  for (const fs::path& path : {mFolder / "missing", plain, garbage, mFolder / "folder"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(zorvappsupport::relaunch::StartAppRelauncherExecutable(zorvcore::Std8ToUTF16String(path.string())));
    EXPECT_FALSE(zorvcore::utility::LaunchProcess(zorvcore::Std8ToUTF16String(path.string()), {}, true,
                                                  zorvcore::utility::kLaunchPreferenceDefault, {}));
  }
  EXPECT_FALSE(zorvcore::utility::LaunchProcess(u"", {}, true, zorvcore::utility::kLaunchPreferenceDefault, {}));
  // Gives a wrongly started script time to act before the check. Of the candidates, only plain
  // would create mOutput.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(mOutput));
}

TEST_F(LaunchTest, ArgumentsReachTheProgramUninterpreted) {
  // Each argument would change if it were split, unquoted, expanded or dropped on the way. The
  // last one also checks the encoding: the single UTF-16 unit 00E9 must arrive as the two UTF-8
  // bytes C3 A9.
  const std::vector<zorvcore::UTF16String> arguments = {u"two words", u"\"quoted\"", u"$(touch nope)", u"",
                                                        u"; echo injected", u"caf\u00e9"};
  // Passes false where the other tests pass true, so the child is expected to stay in the test's
  // own session.
  ASSERT_TRUE(zorvcore::utility::LaunchProcess(zorvcore::Std8ToUTF16String(mRecorder.string()), arguments, false,
                                               zorvcore::utility::kLaunchPreferenceDefault, {}));
  const Recording recording = WaitForRecording();
  EXPECT_EQ(recording.arguments, (std::vector<std::string>{"[two words]", "[\"quoted\"]", "[$(touch nope)]", "[]",
                                                           "[; echo injected]", "[caf\xC3\xA9]"}));
  // Without its own session it stays in ours.
  EXPECT_EQ(recording.session, std::to_string(::getsid(0)));
  EXPECT_FALSE(fs::exists(mFolder / "nope"));
  EXPECT_TRUE(Reaped(recording.pid));
}

TEST_F(LaunchTest, ExitStatusReachesTheCompletion) {
  const fs::path exiting = mFolder / "exiting";
  std::ofstream(exiting) << "#!/bin/sh\nexit \"$1\"\n";
  fs::permissions(exiting, fs::perms::owner_all);
  for (const int status : {0, 3, 77}) {
    SCOPED_TRACE(status);
    // Made anew for each status, because a promise accepts a value only once. The callback refers
    // to it, so it has to live until the completion has run.
    std::promise<int> exited;
    ASSERT_TRUE(zorvcore::utility::LaunchProcess(zorvcore::Std8ToUTF16String(exiting.string()),
                                                 {zorvcore::Std8ToUTF16String(std::to_string(status))}, true,
                                                 zorvcore::utility::kLaunchPreferenceDefault,
                                                 [&exited](int code) { exited.set_value(code); }));
    // The completion may already have run by now; the promise keeps the value, so asking for the
    // future late loses nothing.
    auto result = exited.get_future();
    // The bounded wait comes before get(), which would block without limit if the completion never
    // ran.
    ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(result.get(), status);
  }
}

}  // namespace
}  // namespace zorvtest
