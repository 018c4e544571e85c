#pragma once
// Runs a named test body in a new run of this test binary: a process in which nothing of the library has
// happened yet, so its once-per-process values are still to be made. The body gets the folder its caller
// named and sends back one text; an exception or a failed check fails the run. See ChildProcess.h for forked
// children, which share what the parent has made so far.

#include <filesystem>
#include <string>

namespace zorvtest {

using FreshProcessBody = std::string (*)(const std::filesystem::path& folder);

// Registers `body` under `name`; meant for a namespace-scope constant.
bool RegisterFreshProcessBody(const char* name, FreshProcessBody body);

// Runs the body `name` in a new process and returns its answer; a run that failed answers with "failed: " and
// what it could say.
std::string RunInFreshProcess(const char* name, const std::filesystem::path& folder = {});

}  // namespace zorvtest
