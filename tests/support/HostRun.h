#pragma once
// Runs the sample host (zorvhost, from ZORV_TEST_BIN_DIR) as a child process with the given arguments and
// collects its exit status, stdout and stderr (through files in the test's private folder). StartedHost runs
// it in the background, for a test that signals it or watches its output while it runs; RunHost runs it to
// its end. Each argument reaches the host as one argument vector element, whatever it holds.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestEnvironment.h"

extern char** environ;

namespace zorvtest {

struct HostRun {
  int status = -1;  // the exit status; -1 when the host did not exit normally
  std::string out;
  std::string err;
};

inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// How a child ended, from its wait status: "status N" or "signal N".
inline std::string DescribeEnding(int waitStatus) {
  if (WIFEXITED(waitStatus)) return "status " + std::to_string(WEXITSTATUS(waitStatus));
  if (WIFSIGNALED(waitStatus)) return "signal " + std::to_string(WTERMSIG(waitStatus));
  return "wait status " + std::to_string(waitStatus);
}

// The environment entry that leaves the fatal signals to the process under a sanitizer (the sanitizer's own
// handlers off, its other options kept), so that the platform's crash handler answers them as in a release.
inline std::vector<std::string> CrashSignalsLeftToTheProcess() {
  const char* inherited = std::getenv("ASAN_OPTIONS");
  std::string options = inherited != nullptr && *inherited != '\0' ? std::string(inherited) + ":" : "";
  options += "handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0";
  return {"ASAN_OPTIONS=" + options};
}

// How a host is started beyond its arguments.
struct HostStart {
  // "NAME=value" entries added to (or replacing in) the test's own environment.
  std::vector<std::string> environment;
  // Where stderr goes; empty: with stdout into the output file.
  std::filesystem::path errors;
  // A program (with its first words) that starts the host: the host's path and arguments follow its words, as
  // for {"/bin/sh", "-c", "sleep 1; exec \"$0\" \"$@\""}. Empty: the host is started itself.
  std::vector<std::string> launcher;
};

// zorvhost started in the background with its stdout and stderr together in one file (or stderr in a file of
// its own). A host still running when the object goes is killed.
class StartedHost {
 public:
  StartedHost(const std::vector<std::string>& arguments, std::filesystem::path output,
              const std::vector<std::string>& environment = {})
      : StartedHost(arguments, std::move(output), HostStart{environment, {}, {}}) {}
  StartedHost(const std::vector<std::string>& arguments, std::filesystem::path output, const HostStart& start)
      : mOutput(std::move(output)) {
    const char* bin = std::getenv("ZORV_TEST_BIN_DIR");
    const std::string binary = (std::filesystem::path(bin != nullptr ? bin : ".") / "zorvhost").string();
    const auto& environment = start.environment;
    // Everything the child needs is made before the fork: between fork and exec it only calls what is safe there.
    std::vector<std::string> words = start.launcher;
    words.push_back(binary);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      const std::string text(*variable);
      bool replaced = false;
      for (const auto& entry : environment) {
        replaced = replaced || text.substr(0, text.find('=') + 1) == entry.substr(0, entry.find('=') + 1);
      }
      if (!replaced) variables.push_back(text);
    }
    variables.insert(variables.end(), environment.begin(), environment.end());
    std::vector<char*> argv, envp;
    for (auto& word : words) argv.push_back(word.data());
    for (auto& variable : variables) envp.push_back(variable.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const int file = ::open(mOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0) throw std::runtime_error("cannot make " + mOutput.string());
    const int errors =
        start.errors.empty() ? file : ::open(start.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (errors < 0) throw std::runtime_error("cannot make " + start.errors.string());
    mPid = ::fork();
    if (mPid == 0) {
      ::dup2(file, STDOUT_FILENO);
      ::dup2(errors, STDERR_FILENO);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(file);
    if (errors != file) ::close(errors);
    if (mPid < 0) throw std::runtime_error("fork");
  }
  ~StartedHost() {
    if (!mEnded) {
      ::kill(mPid, SIGKILL);
      Wait();
    }
  }
  StartedHost(const StartedHost&) = delete;
  StartedHost& operator=(const StartedHost&) = delete;

  pid_t Pid() const { return mPid; }
  // What the host wrote so far.
  std::string Output() const { return ReadWholeFile(mOutput); }
  // Looks at the output every 10 ms until it holds `text` (true) or `limit` has passed or the host ended.
  bool WaitForOutput(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Output().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || Ended()) return Output().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  void Signal(int signal) const { ::kill(mPid, signal); }
  // Waits for the host to end, at most `limit` (then kills it), and says how it ended (DescribeEnding).
  std::string Wait(std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!Ended()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(mPid, SIGKILL);
        while (!Ended()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return "killed after " + std::to_string(limit.count()) + " s: " + DescribeEnding(mStatus);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return DescribeEnding(mStatus);
  }
  // The exit status once the host has ended by exiting; -1 otherwise.
  int ExitStatus() const { return mEnded && WIFEXITED(mStatus) ? WEXITSTATUS(mStatus) : -1; }

 private:
  bool Ended() {
    if (!mEnded && ::waitpid(mPid, &mStatus, WNOHANG) == mPid) mEnded = true;
    return mEnded;
  }

  std::filesystem::path mOutput;
  pid_t mPid = -1;
  int mStatus = 0;
  bool mEnded = false;
};

// Runs zorvhost to its end (killed after `limit`) and collects its exit status, stdout and stderr.
inline HostRun RunHost(const std::vector<std::string>& arguments, HostStart start = {},
                       std::chrono::seconds limit = std::chrono::seconds(600)) {
  const auto folder = TestEnvironment::Root();
  start.errors = folder / "host.err";
  StartedHost host(arguments, folder / "host.out", start);
  host.Wait(limit);
  HostRun run;
  run.status = host.ExitStatus();
  run.out = ReadWholeFile(folder / "host.out");
  run.err = ReadWholeFile(start.errors);
  return run;
}

}  // namespace zorvtest
