#pragma once
// The cloud-service tests' web service, scripted on the local server:
//   GET /api/items  200 "application/hal+json" kItemsBody when "Authorization" is "Bearer <accepted>", else
//                   401 {"error":"unauthorized"}; a 401 is held until the server's Release when asked (so that
//                   several 401s are in flight at once)
//   any /api/echo   200 "text/plain" "ok"

#include <string>

#include "LocalServer.h"

namespace cloudtest {

// The HAL body of /api/items.
inline const char* const kItemsBody = R"({"_links":{"self":{"href":"http://127.0.0.1/api/v1/items"},)"
                                      R"("next":{"href":"http://127.0.0.1/api/v1/items{?page,size}","templated":true,)"
                                      R"("limits":{"max_items":25}}},"count":2})";

enum class Rejected { kAnswered, kHeld };

// (Re)scripts the service; an empty `acceptedToken` accepts nothing.
inline void ScriptItemsAPI(zorvtest::LocalServer& server, const std::string& acceptedToken = {},
                           Rejected rejected = Rejected::kAnswered) {
  using zorvtest::Answer;
  server.Script("GET", "/api/items", [acceptedToken, rejected](const zorvtest::RecordedRequest& request) {
    if (!acceptedToken.empty() && request.Header("authorization") == "Bearer " + acceptedToken) {
      return Answer{200, kItemsBody, "application/hal+json"};
    }
    return Answer{.status = 401,
                  .body = R"({"error":"unauthorized"})",
                  .hold = rejected == Rejected::kHeld ? Answer::Hold::kAnswer : Answer::Hold::kNo};
  });
  server.Script("/api/echo", Answer{200, "ok", "text/plain"});
}

}  // namespace cloudtest
