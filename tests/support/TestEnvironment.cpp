#include "TestEnvironment.h"

#include <zorvcore/DebugDatabase.h>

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
  // No test reaches past 127.0.0.0/8, not even for a name lookup: the library's default remote hosts become a
  // local port nothing listens on. A test that talks to a server of its own sets its own entry.
  for (const char* host : {"maruvo.ingest.host", "splunk.ingest.host.staging", "splunk.ingest.host.production"}) {
    zorvcore::debug::DebugDatabase::Instance().SetEntry(host, "127.0.0.1:1");
  }
}

TestEnvironment::~TestEnvironment() {
  std::error_code ignored;
  std::filesystem::remove_all(mRoot, ignored);
}

const std::filesystem::path& TestEnvironment::Root() { return sRoot; }

}  // namespace zorvtest
