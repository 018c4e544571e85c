#pragma once
// One request as the transfer thread takes it: checked, with its header lines ready for the wire.

#include <chrono>
#include <string>
#include <vector>

#include "zorvnet/RequestProcessor.h"

namespace zorvnet {

struct TransferRequest {
  Guid mRequestID;
  std::string mMethod;  // "GET", "HEAD", "PUT", "POST", "PATCH" or "DELETE"
  std::string mURL;
  bool mLoopbackHTTP = false;  // a plain-http URL to this machine
  std::string mOrigin;         // "scheme://host:port" of mURL
  int mRedirects = 0;          // redirects followed to reach mURL
  std::vector<std::string> mHeaderLines;
  bool mSendsBody = false;
  Body mBody;  // may be empty when a body is sent: zero bytes then
  Configuration mConfig;
  http::DataFunction mOnData;  // set for a streaming GET only
  http::CompletionFunction mOnDone;
  std::chrono::steady_clock::time_point mAccepted;
};

}  // namespace zorvnet
