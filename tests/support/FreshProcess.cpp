/*
 * Forks and re-executes the running test binary so that a registered body starts without its
 * caller's in-memory state. The body's name and folder travel in environment variables, and its
 * text returns through a pipe on a fixed descriptor. A body must be registered during static
 * initialization, because the new process looks the name up in its own table.
 */
#include "FreshProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>

namespace zorvtest {
namespace {

// The duplicate dup2 makes stays open across execv, so the new process can write to this number
// directly.
constexpr int kAnswerFd = 3;
const char* const kBodyVariable = "ZORV_FRESH_PROCESS_BODY";
const char* const kFolderVariable = "ZORV_FRESH_PROCESS_FOLDER";

// A function-local static is built on first use, so registrations from other files' static
// initializers work in whatever order they run.
std::map<std::string, FreshProcessBody>& Bodies() {
  static std::map<std::string, FreshProcessBody> sBodies;
  return sBodies;
}

void WriteAll(int fd, const std::string& text) {
  for (std::size_t written = 0; written < text.size();) {
    const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
    if (count <= 0) return;
    written += static_cast<std::size_t>(count);
  }
}

}  // namespace

bool RegisterFreshProcessBody(const char* name, FreshProcessBody body) {
  Bodies()[name] = body;
  return true;
}

std::string RunInFreshProcess(const char* name, const std::filesystem::path& folder) {
  int answer[2];
  if (::pipe(answer) != 0) return "failed: pipe";
  const pid_t pid = ::fork();
  if (pid < 0) return "failed: fork";
  if (pid == 0) {
    ::dup2(answer[1], kAnswerFd);
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, STDOUT_FILENO);
    ::setenv(kBodyVariable, name, 1);
    ::setenv(kFolderVariable, folder.c_str(), 1);
    const char* const argv[] = {program_invocation_name, "--gtest_filter=FreshProcess.DISABLED_RunBody",
                                "--gtest_also_run_disabled_tests", nullptr};
    ::execv("/proc/self/exe", const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(answer[1]);
  std::string text;
  char buffer[256];
  // Reading to end of file before waitpid keeps a long answer from filling the pipe and blocking
  // the child.
  for (ssize_t count; (count = ::read(answer[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(answer[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The number is the raw wait status: exit status 1 shows as 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "failed: status " + std::to_string(status) + ": " + text;
  return text;
}

// The entry of a fresh process: runs only when RunInFreshProcess starts this binary for it.
TEST(FreshProcess, DISABLED_RunBody) {
  const char* name = std::getenv(kBodyVariable);
  const char* folder = std::getenv(kFolderVariable);
  ASSERT_TRUE(name != nullptr && folder != nullptr);
  const auto body = Bodies().find(name);
  ASSERT_NE(body, Bodies().end()) << name;
  WriteAll(kAnswerFd, body->second(folder));
}

}  // namespace zorvtest
