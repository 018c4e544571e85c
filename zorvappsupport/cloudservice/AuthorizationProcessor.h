#pragma once
// AuthorizationProcessor: the request stage that puts one authorization header (a name and a value) on every
// request it passes on. When a request that carried the current header comes back with 401, the stage parks
// it and asks once for a new token through its reset function (state 1 -> 2); SetAuthToken then replays every
// parked request with the new header, or delivers its 401 when the token is empty or unchanged. A request
// that comes back with 401 after being sent with an older header is replayed at once with the current one.
// A request is replayed at most once: a 401 for its replay is delivered as it is.
//
// Every request whose verb returned true gets exactly one completion: its own answer, its 401 (replay
// refused or already made, token unchanged or empty, stage destroyed), a copy of the 401 with status -1 when
// it is cancelled while parked, or the response given to FailParkedRequests.
//
// The header value is a credential: it is kept in a plain string and sent as a secret header of the request
// (Request::mSecretHeaders), never interned. The data function of a streaming GET sees only the bytes of the
// response its request ends with: the body of a 401 (up to kMaxHeldBodyBytes) is held until the stage knows
// whether it replays; a replay starts the data afresh, a delivered 401 hands its held bytes on (on the
// completion's thread, before the completion). A 401 body longer than that is handed on as it comes and its
// request is delivered, never replayed.
//
// Must be owned by a shared pointer (Create). A request in flight keeps the stage alive; a parked request does
// not, so dropping the stage delivers the parked 401s. In a chain the stages in front are held by the parked
// completions, so the owner of a chain calls ReleaseHeldRequests when it lets go: the parked 401s are
// delivered, the reset function is dropped, and a later 401 is delivered as it is. Any thread may call any
// operation; the lock is never held while the next stage, a completion or the reset function runs, so the reset
// function may call SetAuthToken from inside the completion that got the 401.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <utility>

#include <zorvcore/RecursiveMutex.h>
#include <zorvcore/Strings.h>
#include <zorvnet/ForwardingProcessor.h>

namespace zorvnet::http {

class HeldResponseBody;

class AuthorizationProcessor : public ForwardingProcessor, public std::enable_shared_from_this<AuthorizationProcessor> {
 public:
  // Header name (first) and value (second).
  using HeaderPair = std::pair<ImmutableString, UTF8String>;
  // Called with the rejected header value when a new token is needed; answered through SetAuthToken.
  using ResetFunction = std::function<void(const UTF8String& rejectedValue)>;

  enum State : std::int32_t { kNoToken = 0, kTokenSet = 1, kRefreshing = 2 };

  // The most of a 401's streamed body that is held back for a replay.
  static constexpr std::size_t kMaxHeldBodyBytes = 64 * 1024;

  static std::shared_ptr<AuthorizationProcessor> Create(ResetFunction reset,
                                                        const std::shared_ptr<RequestProcessor>& next);
  ~AuthorizationProcessor() override;

  // Sets the header to (headerName, token) and settles the parked requests: replayed with a new non-empty
  // token, else delivered with their 401.
  void SetAuthToken(const UTF8String& token, const ImmutableString& headerName);
  // Replaces the reset function; while refreshing, the parked 401s are delivered and the header cleared.
  void ResetAuthTokenNotificationFunction(ResetFunction reset);

  State GetState() const;
  HeaderPair GetAuthHeader() const;
  std::size_t GetParkedCount() const;

  bool SendRequest(const Request& request, const CompletionFunction& onDone) override;
  void TryToCancelRequest(const Guid& requestID) override;
  void ReleaseHeldRequests() override;

 protected:
  AuthorizationProcessor(ResetFunction reset, const std::shared_ptr<RequestProcessor>& next);

  // Adds (name, value) to the request's secret headers when the value is not empty; a header of that name in
  // its own headers stays beside it.
  virtual void AddAuthHeader(const HeaderPair& header, SecretHeaders& headers) const;

  // Ends the episode without a token: the header is cleared (state 0) and every parked request completes with
  // `response`.
  void FailParkedRequests(const std::shared_ptr<Response>& response);

  // Calls onDone with the response on a callback thread of the chain, or here when the chain no longer
  // dispatches: for responses a stage makes itself, which must not arrive inside the verb.
  void CompleteWithResponse(const CompletionFunction& onDone, const Guid& requestID,
                            const std::shared_ptr<Response>& response);

 private:
  // One sending of a request.
  struct Sending {
    Request mRequest;  // as it came, without the authorization header
    CompletionFunction mOnDone;
    HeaderPair mSentWith;
    bool mIsReplay = false;
    std::shared_ptr<HeldResponseBody> mHeld;  // streaming GET only
  };
  struct ParkedRequest {
    Sending mSending;
    std::shared_ptr<Response> mResponse;
  };

  // Sends the request once, with this header added, to the next stage; false when refused.
  bool SendWith(const Request& request, const CompletionFunction& onDone, const HeaderPair& header, bool isReplay);
  void OnRequestCompleted(const Sending& sending, const std::shared_ptr<Response>& response);
  // Hands on the bytes held for the sending, then its response.
  static void Deliver(const Sending& sending, const std::shared_ptr<Response>& response);
  // Replays (non-empty token that differs from the one sent) or delivers each parked request.
  void SettleParked(std::list<ParkedRequest> parked, const HeaderPair& header);

  mutable zorvcore::threads::RecursiveMutex mMutex;
  State mState = kNoToken;
  std::list<ParkedRequest> mParked;
  HeaderPair mHeader;
  ResetFunction mReset;
};

}  // namespace zorvnet::http
