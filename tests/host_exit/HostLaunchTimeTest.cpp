// zorvhost's launch time counts from the start of its own program, never from the process it replaced: a shell
// that slept before it exec'd the host does not add its sleep.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "HostRun.h"
#include "TestEnvironment.h"

namespace {

TEST(HostLaunchTime, AShellThatSleptBeforeTheExecAddsNothing) {
  using std::chrono::milliseconds;
  constexpr milliseconds kSleep{3000};
  const auto before = std::chrono::steady_clock::now();
  zorvtest::StartedHost host({}, zorvtest::TestEnvironment::Root() / "slept.out",
                             zorvtest::HostStart{{}, {}, {"/bin/sh", "-c", "sleep 3; exec \"$0\" \"$@\""}});
  ASSERT_TRUE(host.WaitForOutput(" ms (first launch: ")) << host.Output();
  const auto seen = std::chrono::steady_clock::now();
  EXPECT_EQ(host.Wait(), "status 0") << host.Output();
  std::smatch match;
  const std::string output = host.Output();
  ASSERT_TRUE(std::regex_search(output, match, std::regex("launched in ([0-9]+) ms"))) << output;
  const long long launched = std::stoll(match[1]);
  // The host's program started at least kSleep after `before` and printed its line before `seen`.
  const long long bound = std::chrono::duration_cast<milliseconds>(seen - before - kSleep).count();
  EXPECT_LE(launched, bound + 10) << output;
}

}  // namespace
