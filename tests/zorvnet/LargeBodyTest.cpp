// Large bodies are received into recycled buffers: a body in use is never handed to another response, and a
// recycled buffer carries nothing of the body it held before.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <zorvnet/NetworkRequestProcessor.h>

#include "LocalServer.h"
#include "Recorder.h"

namespace zorvnettest {
namespace {

using zorvcore::Guid;
using zorvcore::ImmutableString;
using zorvtest::Answer;

std::string Pattern(std::size_t size, char first) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(first + i % 23);
  return text;
}

TEST(LargeBodyTest, BodiesKeptAliveAndRecycledStayIntact) {
  zorvtest::LocalServer server{{.keepAlive = true}};
  // Sizes around the pooling threshold and above it; a shorter body after a longer one reuses its buffer.
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"/a", Pattern(1 << 20, 'a')},       {"/b", Pattern(3 << 19, 'b')}, {"/c", Pattern(100 * 1024, 'c')},
      {"/d", Pattern(64 * 1024 - 1, 'd')}, {"/e", Pattern(1 << 20, 'e')}, {"/f", std::string()}};
  for (const auto& [path, body] : bodies) server.Script(path, Answer{200, body, "application/octet-stream"});
  const auto processor = zorvnet::NetworkRequestProcessor::Create();
  std::vector<std::shared_ptr<zorvnet::Response>> kept;
  for (int round = 0; round < 3; ++round) {
    for (const auto& [path, body] : bodies) {
      SCOPED_TRACE(path);
      Recorder recorder;
      ASSERT_TRUE(processor->GET(Guid::CreateUnique(), recorder.Callback(), ImmutableString(server.URL(path)), {},
                                 {}));
      ASSERT_TRUE(recorder.WaitFor(1));
      const auto response = recorder.Single().response;
      ASSERT_EQ(response->GetStatus(), 200);
      ASSERT_TRUE(response->GetPayload());
      EXPECT_EQ(response->GetPayload()->AsStringView(), body);
      // Every other response is kept while later ones arrive; the rest go back at once.
      if (path == "/a" || path == "/c" || path == "/e") kept.push_back(response);
    }
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const std::string& expected = bodies[(i % 3) * 2].second;
    EXPECT_EQ(kept[i]->GetPayload()->AsStringView(), expected) << "kept response " << i;
  }
  processor->Shutdown();
}

}  // namespace
}  // namespace zorvnettest
