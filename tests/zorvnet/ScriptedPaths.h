#pragma once
// The answers the zorvnet tests ask the local server for, by path:
//   /json          200, application/json {"ok":true}
//   /empty         200, no body
//   /unauthorized  401, application/json {"error":"unauthorized"}
//   /text          200, text/plain "this is not json"
//   /drop          200 with a Content-Length, then the connection closes before the body
//   /slow          200 "late", held until the server's Release
//   /trickle       200, chunked: "first" at once, the end held until the server's Release
//   /redirect      302 to /json
//   /echo          200, the request body back, with the request's Content-Type
//   /big           200, kBigPayloadSize bytes of a repeating pattern
//   /many-headers  200 with 300 headers
//   /status/503    503, text/plain "status 503"

#include <cstddef>
#include <string>

#include "LocalServer.h"

namespace zorvnettest {

constexpr std::size_t kBigPayloadSize = 1 << 20;

inline void ScriptTestPaths(zorvtest::LocalServer& server) {
  using zorvtest::Answer;
  server.Script("/json", Answer{200, R"({"ok":true})"});
  server.Script("/empty", Answer{200, "", ""});
  server.Script("/unauthorized", Answer{401, R"({"error":"unauthorized"})"});
  server.Script("/text", Answer{200, "this is not json", "text/plain"});
  server.Script("/drop", Answer{.contentType = "text/plain", .drop = true});
  server.Script("/slow", Answer{.body = "late", .contentType = "text/plain", .hold = Answer::Hold::kAnswer});
  server.Script("/trickle", Answer{.body = "first", .contentType = "text/plain", .hold = Answer::Hold::kEnd});
  server.Script("/redirect", Answer{.status = 302, .headers = {{"Location", "/json"}}});
  server.Script("/echo", [](const zorvtest::RecordedRequest& request) {
    return Answer{200, request.body, request.Header("content-type")};
  });
  std::string big(kBigPayloadSize, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  server.Script("/big", Answer{200, std::move(big), "application/octet-stream"});
  Answer flooded{200, "flooded", "text/plain"};
  for (int i = 0; i < 300; ++i) flooded.headers.emplace_back("X-Flood-" + std::to_string(i), std::to_string(i));
  server.Script("/many-headers", std::move(flooded));
  server.Script("/status/503", Answer{503, "status 503", "text/plain"});
}

}  // namespace zorvnettest
