/*
 * Turns an http::Request into a TransferRequest and submits it to the TransferEngine, which does
 * the transfer. SendRequest first joins the secret query to the URL, then checks the destination
 * and the headers, and only when both pass fills in the header lines, body and callbacks.
 * Cancelling, dispatching, counting and shutting down go straight to the engine. Since the joined
 * URL holds the secret query, traces pass it through RedactURL.
 */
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

// A CR, LF or NUL in a value could end the header line early and start another one, so such values
// are refused, as are empty names and names with a space or colon. The explicit length 3 keeps the
// NUL in the searched set; without it the view would end before the NUL.
bool IsValidHeader(std::string_view name, std::string_view value) {
  return !name.empty() && std::all_of(name.begin(), name.end(), IsTokenCharacter) &&
         value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// "Name: value"; "Name;" is libcurl's way of sending a header with an empty value.
std::string HeaderLine(std::string_view name, std::string_view value) {
  return value.empty() ? std::string(name) + ";" : std::string(name) + ": " + std::string(value);
}

// The URL with the request's secret query after its own.
std::string URLToSend(const http::Request& input) {
  std::string url = input.mURL.ToStdString();
  if (input.mSecretQuery.empty()) return url;
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += zorvcore::AsStringView(input.mSecretQuery);
  return url;
}

// Sizes are compared first because strncasecmp looks at a.size() characters only and would
// otherwise accept a longer name that merely begins with a.
bool SameName(const ImmutableString& a, const ImmutableString& b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::shared_ptr<NetworkRequestProcessor> NetworkRequestProcessor::Create() {
  return std::shared_ptr<NetworkRequestProcessor>(new NetworkRequestProcessor());
}

NetworkRequestProcessor::NetworkRequestProcessor() : mEngine(std::make_shared<TransferEngine>()) {}

// The engine is held by a shared pointer, so dropping this reference need not destroy it; it is
// shut down explicitly.
NetworkRequestProcessor::~NetworkRequestProcessor() { mEngine->Shutdown(); }

bool NetworkRequestProcessor::SendRequest(const http::Request& input, const http::CompletionFunction& onDone) {
  if (input.mVerb == http::Verb::kStreamingGET && !input.mOnData) return false;
  const Guid& requestID = input.mRequestID;
  const HTTPHeaders& headers = input.mHeaders;
  const std::string_view method = http::MethodName(input.mVerb);
  auto request = std::make_unique<TransferRequest>();
  request->mAccepted = std::chrono::steady_clock::now();
  request->mURL = URLToSend(input);
  std::string reason;
  // Checks the URL as it will be sent, secret query included. The reason text is used only when no
  // destination comes back.
  const auto destination = CheckDestination(request->mURL, reason);
  const bool headersValid =
      std::all_of(headers.begin(), headers.end(),
                  [](const auto& header) {
                    return IsValidHeader(header.first.AsStringView(), header.second.AsStringView());
                  }) &&
      std::all_of(input.mSecretHeaders.begin(), input.mSecretHeaders.end(), [](const auto& header) {
        return IsValidHeader(header.first.AsStringView(), zorvcore::AsStringView(header.second));
      });
  if (!destination || !headersValid) {
    ZORV_TRACE(2, kTraceChannel, "refused " << method << " " << RedactURL(request->mURL) << " [" << requestID
                                            << "]: " << (destination ? "invalid header" : reason) << "\r\n");
    // Nothing has reached the engine and onDone was not kept, so the false result is the caller's
    // only sign of the refusal.
    return false;
  }
  request->mRequestID = requestID;
  request->mMethod = std::string(method);
  request->mLoopbackHTTP = destination->mLoopbackHTTP;
  request->mOrigin = destination->mOrigin;
  bool hasContentType = false;
  for (const auto& [name, value] : headers) {
    hasContentType = hasContentType || SameName(name, kHEADER_CONTENT_TYPE);
    request->mHeaderLines.push_back(HeaderLine(name.AsStringView(), value.AsStringView()));
  }
  for (const auto& [name, value] : input.mSecretHeaders) {
    request->mHeaderLines.push_back(HeaderLine(name.AsStringView(), zorvcore::AsStringView(value)));
  }
  if (input.SendsBody()) {
    // Without a type of the caller's, a body goes out untyped rather than with libcurl's form type (or with the
    // form type for the form verbs); no "Expect: 100-continue" round trip either.
    if (!hasContentType) {
      // With nothing after the colon, libcurl leaves out its own header of that name, unlike the
      // "Name;" form, which sends the header empty. The same holds for "Expect:" below.
      request->mHeaderLines.push_back(
          input.IsForm()
              ? "Content-Type: " + kHEADER_CONTENT_TYPE_APPLICATION_WWW_FORM_URLENCODED.ToStdString()
              : std::string("Content-Type:"));
    }
    request->mHeaderLines.emplace_back("Expect:");
    request->mSendsBody = true;
    // For the form verbs the body is built from mFormFields, and mBody is ignored.
    request->mBody = input.IsForm() ? RecycledMemory::CreateAttached(http::QuoteURL(input.mFormFields)) : input.mBody;
  }
  request->mConfig = input.mConfig;
  request->mOnData = input.mOnData;
  request->mOnDone = onDone;
  ZORV_TRACE(5, kTraceChannel, method << " " << RedactURL(request->mURL) << " [" << requestID << "]\r\n");
  return mEngine->Submit(std::move(request));
}

void NetworkRequestProcessor::TryToCancelRequest(const Guid& requestID) { mEngine->Cancel(requestID); }

bool NetworkRequestProcessor::DispatchCallback(std::function<void()> fn, std::uint32_t /*hint*/) {
  // An empty function gives false without reaching the engine, so callers can fall back as they do
  // when a dispatch is refused.
  return fn && mEngine->Dispatch(std::move(fn));
}

void NetworkRequestProcessor::Shutdown() { mEngine->Shutdown(); }

std::size_t NetworkRequestProcessor::GetOutstandingRequestCount() const { return mEngine->GetOutstandingCount(); }

}  // namespace zorvnet
