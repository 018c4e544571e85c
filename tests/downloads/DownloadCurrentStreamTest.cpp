// Reaching the stream that carries a download now, through the pauses that replaced it.
#include <gtest/gtest.h>

#include <atomic>

#include "DownloadTestSupport.h"

namespace {

using namespace downloadtest;
using zorvcore::ImmutableString;
using zorvcore::filesupport::File;

TEST(DownloadCurrentStream, FollowsEveryPauseAndEndsWithTheReplacement) {
  Resource resource(RandomBytes(3 * 1024));
  zorvtest::LocalServer server;
  auto holding = std::make_shared<std::atomic<bool>>(true);
  server.Script("/file", [&resource, holding](const RecordedRequest& r) {
    Answer a = resource.Serve(r);
    if (*holding && r.Header("range") == "bytes=1024-2047") a.hold = Answer::Hold::kAnswer;
    return a;
  });
  auto manager = boost::make_shared<HTTPDownloadManager>(1, 1024);
  const auto folder = Folder("current");
  auto stream = manager->NewDownload(ImmutableString(server.URL("/file")), File(folder / "clip.mp4"), {}, true, true);
  EXPECT_EQ(stream->GetCurrentStream(), stream);  // never paused

  ASSERT_TRUE(server.WaitForHeld(1));
  const auto first = stream->PauseDownload();
  ASSERT_TRUE(first);
  EXPECT_EQ(stream->GetCurrentStream(), first);
  EXPECT_EQ(first->GetCurrentStream(), first);

  auto second = first->PauseDownload();  // a replacement that was never resumed pauses again
  ASSERT_TRUE(second);
  EXPECT_EQ(stream->GetCurrentStream(), second);
  EXPECT_EQ(first->GetCurrentStream(), second);

  *holding = false;
  server.Release();
  manager.reset();  // the paused table, and with it the last replacement, goes with the manager
  EXPECT_EQ(stream->GetCurrentStream(), second);
  second.reset();
  EXPECT_FALSE(stream->GetCurrentStream());
  EXPECT_EQ(first->GetCurrentStream(), nullptr);
}

}  // namespace
