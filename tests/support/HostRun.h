#pragma once
// Runs the sample host (zorvhost, from ZORV_TEST_BIN_DIR) as a child process with the given arguments and
// collects its exit status, stdout and stderr (through files in the test's private folder).

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestEnvironment.h"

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

// Each argument is passed as one word (it must not hold a single quote).
inline HostRun RunHost(const std::vector<std::string>& arguments) {
  const char* bin = std::getenv("ZORV_TEST_BIN_DIR");
  const auto folder = TestEnvironment::Root();
  const auto out = folder / "host.out";
  const auto err = folder / "host.err";
  std::string command = std::string("'") + (bin != nullptr ? bin : ".") + "/zorvhost'";
  for (const auto& argument : arguments) command += " '" + argument + "'";
  command += " >'" + out.string() + "' 2>'" + err.string() + "'";
  const int raw = std::system(command.c_str());
  HostRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = ReadWholeFile(out);
  run.err = ReadWholeFile(err);
  return run;
}

}  // namespace zorvtest
