#pragma once
// KLVService: the client of the workflow service. GetWorkflowsData asks which in-application messages (toasts
// and banners) to show for an intent and delivers them keyed by workflow id.
//
// Contract:
// - Made and configured by Create (shared; empty when configuration fails). The host is the setting
//   "workflows.host.production"/".staging"; an empty one fails the call with "Failed to send request" before
//   anything is sent.
// - GetWorkflowsData returns at once; its future settles exactly once, with the map or a zorv_exception (code
//   0xA00F000F and the failed step's message; a refused or failed token fetch passes its code on with an empty
//   message; 0xA00F0001 when the client went away before its token arrived). No retries; a 401 fails the call
//   and makes the next token request ask the host afresh.
// - The continuation runs on the IO-bound executor and holds the client weakly; the reply handler holds only
//   its promise. Any thread may call; calls may overlap.

#include <cstdint>
#include <map>
#include <memory>

#include <zorvcore/Future.h>
#include <zorvcore/Guid.h>
#include <zorvcore/RecursiveMutex.h>
#include <zorvnet/RequestProcessor.h>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/cloudservice/generativecredits/SelfSendingService.h"

namespace zorvappsupport::generativecredits {

enum WorkflowType : std::int32_t { kUnknown = 0, kToast = 1, kBanner = 2 };
enum ToastLevel : std::int32_t { kNoLevel = 0, kInfo = 1, kWarning = 2, kError = 3 };

struct WorkflowResult {
  zorvcore::UTF8String mID;
  zorvcore::UTF8String mType;
  zorvcore::UTF8String mResponse;
  friend bool operator==(const WorkflowResult&, const WorkflowResult&) = default;
};

struct ToastWorkflow {
  ToastLevel mLevel = kNoLevel;
  zorvcore::UTF8String mText;
  zorvcore::UTF8String mCallToActionText;
  WorkflowResult mOnClick;
  friend bool operator==(const ToastWorkflow&, const ToastWorkflow&) = default;
};

struct WorkflowInfo {
  zorvcore::UTF8String mID;
  WorkflowType mType = kUnknown;
  ToastWorkflow mToast;
  WorkflowResult mBanner;
  friend bool operator==(const WorkflowInfo&, const WorkflowInfo&) = default;
};

using WorkflowMap = std::map<zorvcore::UTF8String, WorkflowInfo>;

// Reads a workflow answer: an empty body is the empty map; anything that is not a JSON array, or a named value
// of the wrong type, throws. The first element of an id wins.
ZORVAPPSUPPORT_API WorkflowMap ReadWorkflowAnswer(zorvcore::UTF8StringView payload);

class ZORVAPPSUPPORT_API KLVService : public SelfSendingService {
 public:
  using ReplyHandler = zorvnet::http::CompletionFunction;

  static std::shared_ptr<KLVService> Create(const zorvcore::UTF8String& clientID,
                                            const zorvcore::UTF8String& clientSecret);
  // An unconfigured client.
  static std::shared_ptr<KLVService> CreateClassRef();

  KLVService();
  ~KLVService() override;

  // "zorvappsupport::generativecredits::KLVService" and the ServiceBase names answer this object; any other name
  // goes to ServiceBase::QueryMap.
  void* QueryMap(std::string_view interfaceName) override;

  // An empty intent asks for "prolongo_credits".
  zorvcore::async::Future<WorkflowMap> GetWorkflowsData(const zorvcore::UTF8String& intent);

 protected:
  // The seam: answers whether the request was started. The secret headers go out after `headers`.
  virtual bool MakeHttpPOSTRequest(const zorvcore::Guid& requestID, const zorvcore::ImmutableString& url,
                                   const zorvnet::HTTPHeaders& headers, const zorvnet::SecretHeaders& secretHeaders,
                                   const zorvnet::Body& body, const ReplyHandler& handler) const;

 private:
  zorvcore::Result ConfigureService(const zorvcore::UTF8String& clientID, const zorvcore::UTF8String& clientSecret);
  // Content-Type JSON; among the secret headers X-API-KEY (the user record's API key, empty without one) and
  // Authorization.
  void PopulateBasicHeaders(zorvnet::HTTPHeaders& headers, zorvnet::SecretHeaders& secretHeaders) override;
};

}  // namespace zorvappsupport::generativecredits
