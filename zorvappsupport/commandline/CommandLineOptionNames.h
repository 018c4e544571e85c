#pragma once
// The names of the options that the library's command-line handlers take, for a host that checks its own
// command line before it loads the library. Constants only: nothing here runs.

#include <array>
#include <string_view>

namespace zorvappsupport::commandline::options {

inline constexpr std::string_view kConsoleRunName = "console.run";
inline constexpr std::string_view kConsoleListName = "console.list";
inline constexpr std::string_view kTestRunName = "test.run";
inline constexpr std::string_view kTestListName = "test.list";

inline constexpr std::array<std::string_view, 4> kHandledOptionNames = {kConsoleRunName, kConsoleListName,
                                                                        kTestRunName, kTestListName};

}  // namespace zorvappsupport::commandline::options
