#include "TestEnvironment.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace zorvtest {
namespace {
std::filesystem::path sRoot;
}

TestEnvironment::TestEnvironment() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zorvtest-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a test folder");
  mRoot = pattern;
  sRoot = mRoot;
  // Everything the platform derives from the XDG folders lands in the private root.
  ::setenv("XDG_CONFIG_HOME", (mRoot / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (mRoot / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (mRoot / "cache").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (mRoot / "state").c_str(), 1);
  ::setenv("HOME", (mRoot / "home").c_str(), 1);
}

TestEnvironment::~TestEnvironment() {
  std::error_code ignored;
  std::filesystem::remove_all(mRoot, ignored);
}

const std::filesystem::path& TestEnvironment::Root() { return sRoot; }

}  // namespace zorvtest
