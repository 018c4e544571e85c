// A download whose process is killed mid-transfer leaves no output behind, and a fresh download in a new
// process then writes the source exactly.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <future>

#include "DownloadTestSupport.h"
#include "FreshProcess.h"

namespace {

using namespace downloadtest;
using zorvcore::ImmutableString;
using zorvcore::filesupport::File;

// The folder is all this process shares with the test: the URL comes from a file in it, and the
// process id goes back as the name of an empty file. The id is written before the download starts,
// so it can be found while a transfer hangs.
std::string DownloadInThisProcess(const std::filesystem::path& folder) {
  WriteFile(folder / ("pid" + std::to_string(::getpid())), "");
  const std::string url = ReadFile(folder / "url");
  auto manager = boost::make_shared<HTTPDownloadManager>(2, 4096);
  auto stream = manager->NewDownload(ImmutableString(url), File(folder / "out.bin"), {}, true, true);
  if (!WaitForEnd(stream)) return "no end";
  return stream->Succeeded() ? "ok" : "failed: " + FailureText(stream);
}

// Initialized before main runs, so the body is already known by name when a new process of this
// binary looks for it.
const bool kRegistered = zorvtest::RegisterFreshProcessBody("DownloadInThisProcess", &DownloadInThisProcess);

// Reads the id from the file name: `pid4711` gives 4711. Answers 0 while no such file exists,
// which callers must not pass on to kill.
pid_t ChildPid(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("pid", 0) == 0) return static_cast<pid_t>(std::stol(name.substr(3)));
  }
  return 0;
}

TEST(DownloadKill, AKilledDownloadIsRedoneAfreshInANewProcess) {
  ASSERT_TRUE(kRegistered);
  Resource resource(RandomBytes(64 * 1024, 5));
  std::atomic<bool> holding{true};
  zorvtest::LocalServer server;
  server.Script("/file", [&](const RecordedRequest& r) {
    Answer a = resource.Serve(r);
    // With 4096-byte chunks this is the fifth of sixteen (4 * 4096 = 16384), so the transfer is
    // stuck partway when the kill comes.
    if (holding && r.Header("range") == "bytes=16384-20479") a.hold = Answer::Hold::kAnswer;
    return a;
  });
  const auto folder = Folder("kill");
  WriteFile(folder / "url", server.URL("/file"));
  WriteFile(folder / "out.bin", "an older output");

  auto first = std::async(std::launch::async, [&] { return zorvtest::RunInFreshProcess("DownloadInThisProcess", folder); });
  ASSERT_TRUE(server.WaitForHeld(1));
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return ChildPid(folder) != 0; }));
  ASSERT_TRUE(std::filesystem::exists(folder / "out.bin.download.bin"));
  // The wait above ensures a nonzero id; kill with 0 would signal the test's own process group.
  ASSERT_EQ(::kill(ChildPid(folder), SIGKILL), 0);
  EXPECT_NE(first.get(), "ok");
  EXPECT_EQ(ReadFile(folder / "out.bin"), "an older output");  // never a partial file under the output name
  std::filesystem::remove(folder / ("pid" + std::to_string(ChildPid(folder))));

  // Lifted before the second run, which asks for the same range and would otherwise hang on it.
  holding = false;
  server.Release();
  EXPECT_EQ(zorvtest::RunInFreshProcess("DownloadInThisProcess", folder), "ok");
  EXPECT_EQ(Digest(ReadFile(folder / "out.bin")), Digest(resource.Content()));
  EXPECT_FALSE(std::filesystem::exists(folder / "out.bin.download.bin"));
}

}  // namespace
