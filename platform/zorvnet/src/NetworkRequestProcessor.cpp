#include "zorvnet/NetworkRequestProcessor.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <utility>

#include "Destination.h"
#include "NetTrace.h"
#include "TransferEngine.h"
#include "zorvnet/HTTPConstants.h"
#include "zorvnet/Redaction.h"
#include "zorvnet/URL.h"

namespace zorvnet {
namespace {

bool IsTokenCharacter(unsigned char c) {
  return std::isalnum(c) != 0 || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsValidHeader(const ImmutableString& name, const ImmutableString& value) {
  const std::string_view nameText = name.AsStringView();
  const std::string_view valueText = value.AsStringView();
  return !nameText.empty() && std::all_of(nameText.begin(), nameText.end(), IsTokenCharacter) &&
         valueText.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool SameName(const ImmutableString& a, const ImmutableString& b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::shared_ptr<NetworkRequestProcessor> NetworkRequestProcessor::Create() {
  return std::shared_ptr<NetworkRequestProcessor>(new NetworkRequestProcessor());
}

NetworkRequestProcessor::NetworkRequestProcessor() : mEngine(std::make_unique<TransferEngine>()) {}

NetworkRequestProcessor::~NetworkRequestProcessor() { mEngine->Shutdown(); }

bool NetworkRequestProcessor::Send(const Guid& requestID, const char* method, const ImmutableString& url,
                                   const HTTPHeaders& headers, BodyKind bodyKind, Body body,
                                   const Configuration& config, const http::DataFunction& onData,
                                   const http::CompletionFunction& onDone) {
  auto request = std::make_unique<TransferRequest>();
  request->mAccepted = std::chrono::steady_clock::now();
  request->mURL = url.ToStdString();
  std::string reason;
  const auto destination = CheckDestination(request->mURL, reason);
  const bool headersValid = std::all_of(headers.begin(), headers.end(),
                                        [](const auto& header) { return IsValidHeader(header.first, header.second); });
  if (!destination || !headersValid) {
    ZORV_TRACE(2, kTraceChannel, "refused " << method << " " << RedactURL(request->mURL) << " [" << requestID
                                            << "]: " << (destination ? "invalid header" : reason) << "\r\n");
    return false;
  }
  request->mRequestID = requestID;
  request->mMethod = method;
  request->mLoopbackHTTP = destination->mLoopbackHTTP;
  request->mOrigin = destination->mOrigin;
  bool hasContentType = false;
  for (const auto& [name, value] : headers) {
    hasContentType = hasContentType || SameName(name, kHEADER_CONTENT_TYPE);
    // "Name;" is libcurl's way of sending a header with an empty value.
    request->mHeaderLines.push_back(value.empty() ? name.ToStdString() + ";"
                                                  : name.ToStdString() + ": " + value.ToStdString());
  }
  if (bodyKind != BodyKind::kNone) {
    // Without a type of the caller's, a body goes out untyped rather than with libcurl's form type (or with the
    // form type for the form verbs); no "Expect: 100-continue" round trip either.
    if (!hasContentType) {
      request->mHeaderLines.push_back(
          bodyKind == BodyKind::kForm
              ? "Content-Type: " + kHEADER_CONTENT_TYPE_APPLICATION_WWW_FORM_URLENCODED.ToStdString()
              : std::string("Content-Type:"));
    }
    request->mHeaderLines.emplace_back("Expect:");
    request->mSendsBody = true;
    request->mBody = std::move(body);
  }
  request->mConfig = config;
  request->mOnData = onData;
  request->mOnDone = onDone;
  ZORV_TRACE(5, kTraceChannel, method << " " << RedactURL(request->mURL) << " [" << requestID << "]\r\n");
  return mEngine->Submit(std::move(request));
}

void NetworkRequestProcessor::TryToCancelRequest(const Guid& requestID) { mEngine->Cancel(requestID); }

bool NetworkRequestProcessor::GET(const Guid& requestID, const http::CompletionFunction& onDone,
                                  const ImmutableString& url, const HTTPHeaders& headers,
                                  const Configuration& config) {
  return Send(requestID, "GET", url, headers, BodyKind::kNone, {}, config, {}, onDone);
}

bool NetworkRequestProcessor::StreamingGET(const Guid& requestID, const http::DataFunction& onData,
                                           const http::CompletionFunction& onDone, const ImmutableString& url,
                                           const HTTPHeaders& headers, const Configuration& config) {
  if (!onData) return false;
  return Send(requestID, "GET", url, headers, BodyKind::kNone, {}, config, onData, onDone);
}

bool NetworkRequestProcessor::HEAD(const Guid& requestID, const http::CompletionFunction& onDone,
                                   const ImmutableString& url, const HTTPHeaders& headers,
                                   const Configuration& config) {
  return Send(requestID, "HEAD", url, headers, BodyKind::kNone, {}, config, {}, onDone);
}

bool NetworkRequestProcessor::PUT(const Guid& requestID, const http::CompletionFunction& onDone,
                                  const ImmutableString& url, const Body& body, const HTTPHeaders& headers,
                                  const Configuration& config) {
  return Send(requestID, "PUT", url, headers, BodyKind::kRaw, body, config, {}, onDone);
}

bool NetworkRequestProcessor::PUTForm(const Guid& requestID, const http::CompletionFunction& onDone,
                                      const ImmutableString& url, const FormFields& fields,
                                      const HTTPHeaders& headers, const Configuration& config) {
  return Send(requestID, "PUT", url, headers, BodyKind::kForm, RecycledMemory::CreateAttached(http::QuoteURL(fields)),
              config, {}, onDone);
}

bool NetworkRequestProcessor::POST(const Guid& requestID, const http::CompletionFunction& onDone,
                                   const ImmutableString& url, const Body& body, const HTTPHeaders& headers,
                                   const Configuration& config) {
  return Send(requestID, "POST", url, headers, BodyKind::kRaw, body, config, {}, onDone);
}

bool NetworkRequestProcessor::POSTForm(const Guid& requestID, const http::CompletionFunction& onDone,
                                       const ImmutableString& url, const FormFields& fields,
                                       const HTTPHeaders& headers, const Configuration& config) {
  return Send(requestID, "POST", url, headers, BodyKind::kForm,
              RecycledMemory::CreateAttached(http::QuoteURL(fields)), config, {}, onDone);
}

bool NetworkRequestProcessor::PATCH(const Guid& requestID, const http::CompletionFunction& onDone,
                                    const ImmutableString& url, const Body& body, const HTTPHeaders& headers,
                                    const Configuration& config) {
  return Send(requestID, "PATCH", url, headers, BodyKind::kRaw, body, config, {}, onDone);
}

bool NetworkRequestProcessor::DEL(const Guid& requestID, const http::CompletionFunction& onDone,
                                  const ImmutableString& url, const HTTPHeaders& headers,
                                  const Configuration& config) {
  return Send(requestID, "DELETE", url, headers, BodyKind::kNone, {}, config, {}, onDone);
}

bool NetworkRequestProcessor::DispatchCallback(std::function<void()> fn, std::uint32_t /*hint*/) {
  return fn && mEngine->Dispatch(std::move(fn));
}

void NetworkRequestProcessor::Shutdown() { mEngine->Shutdown(); }

std::size_t NetworkRequestProcessor::GetOutstandingRequestCount() const { return mEngine->GetOutstandingCount(); }

}  // namespace zorvnet
