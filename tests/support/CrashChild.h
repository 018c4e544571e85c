#pragma once
// Runs test code that crashes in a forked child with the platform's crash handler installed, and collects how
// the child ended and the crash report it left. The child's stderr is kept, its stdout dropped.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <zorvcore/CrashHandler.h>

namespace zorvtest {

struct CrashEnding {
  bool signaled = false;
  int code = -1;                     // the signal, or the exit status
  std::filesystem::path reportPath;  // "<folder>/crash-<child pid>.txt"
  std::string report;                // empty when there is none
  std::vector<std::string> reportLines;
  std::size_t filesInFolder = 0;
  std::string errors;  // what the child wrote to stderr

  // Whether the child died by `signal` leaving exactly one report, with one "signal:" line.
  bool EndedBySignalWithOneReport(int signal) const {
    return signaled && code == signal && filesInFolder == 1 &&
           std::count_if(reportLines.begin(), reportLines.end(),
                         [](const std::string& line) { return line.rfind("signal: ", 0) == 0; }) == 1;
  }
};

inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Forks; the child installs the crash handler for `folder` (emptied first) when `install` is set, runs `body`
// and exits with status 0 when it returns.
inline CrashEnding RunCrashingChild(const std::filesystem::path& folder, const std::function<void()>& body,
                                    bool install = true,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  std::filesystem::remove_all(folder);
  int errorPipe[2];
  if (::pipe(errorPipe) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(errorPipe[0]);
    ::dup2(errorPipe[1], STDERR_FILENO);
    if (install) zorvcore::debug::InstallCrashHandler(folder, timeout);
    body();
    ::_exit(0);
  }
  ::close(errorPipe[1]);
  CrashEnding ending;
  char buffer[4096];
  for (ssize_t got; (got = ::read(errorPipe[0], buffer, sizeof buffer)) > 0;) {
    ending.errors.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(errorPipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ending.signaled = WIFSIGNALED(status);
  ending.code = ending.signaled ? WTERMSIG(status) : WEXITSTATUS(status);
  ending.reportPath = folder / ("crash-" + std::to_string(pid) + ".txt");
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(folder, error); !error && it != std::filesystem::end(it);
       it.increment(error)) {
    ++ending.filesInFolder;
  }
  std::ifstream file(ending.reportPath);
  std::stringstream text;
  text << file.rdbuf();
  ending.report = text.str();
  ending.reportLines = SplitLines(ending.report);
  return ending;
}

// The lines of one section of a report: those after `header` up to the next line that does not start with
// two blanks.
inline std::vector<std::string> ReportSection(const std::vector<std::string>& lines, const std::string& header) {
  std::vector<std::string> section;
  bool inside = false;
  for (const std::string& line : lines) {
    if (inside && line.rfind("  ", 0) != 0) break;
    if (inside) section.push_back(line);
    if (line == header) inside = true;
  }
  return section;
}

}  // namespace zorvtest
