/*
 * Asks a web service for the toast and banner workflows to show and returns them as a map keyed by
 * workflow id. GetWorkflowsData authenticates first, then posts a JSON body built from the
 * registered license record and the intent; the reply handler passes a 200 answer through
 * ReadWorkflowAnswer and completes the promise the caller waits on. ConfigureService has to run
 * before that, since it sets the client id, the scopes and the host, and Create does both steps.
 * Transport, status and parse failures reach the caller through the future.
 */
#include "zorvappsupport/cloudservice/generativecredits/KLVService.h"

#include <stdexcept>
#include <utility>

#include <zorvcore/ClientIdentity.h>
#include <zorvcore/Executors.h>
#include <zorvcore/Json.h>
#include <zorvcore/Locale.h>
#include <zorvnet/HTTPConstants.h>
#include <zorvnet/Requests.h>

#include "zorvappsupport/cloudservice/ServiceClientUtils.h"
#include "zorvappsupport/cloudservice/StagingEnvironment.h"
#include "zorvappsupport/cloudservice/generativecredits/WebClientSupport.h"
#include "zorvappsupport/licenseinfo/LicenseInfo.h"

namespace zorvappsupport::generativecredits {
namespace {

using zorvcore::Guid;
using zorvcore::UTF8StringView;
using zorvcore::async::Future;
using zorvcore::async::Promise;
using zorvnet::Response;
namespace grammar = zorvcore::serialization::grammar;
using Value = std::shared_ptr<std::any>;

constexpr const char* kWorkflowsHostProduction = "workflows.host.production";
constexpr const char* kWorkflowsHostStaging = "workflows.host.staging";
constexpr const char* kSendFailed = "Failed to send request";

// Built once, on the first call. Configuration and ForgetRejectedToken both take this same set, so
// a refused token is looked up under the scopes it was requested with.
const cloudservice::Scopes& WorkflowScopes() {
  static const cloudservice::Scopes scopes = cloudservice::GetScopesFromString("openid,MorvexID,embera_api", ",");
  return scopes;
}

UTF8String Text(std::string_view text) { return UTF8String(zorvcore::AsUTF8View(text)); }


// A present member must be a string (else std::bad_any_cast); `out` stays as it is when absent.
bool ReadString(const Value& object, const char* key, UTF8String& out) {
  const Value member = FindMember(object, key);
  if (!member) return false;
  out = std::any_cast<const UTF8String&>(*member);
  return true;
}

// Without a payload or a workflowResult the default result comes back, which is not treated as an
// error. A member that is present but not a string throws out of here.
WorkflowResult ReadWorkflowResult(const Value& object) {
  WorkflowResult result;
  // FindMember accepts a null value, so a missing payload needs no check of its own between the
  // two lookups.
  const Value workflowResult = FindMember(FindMember(object, "payload"), "workflowResult");
  if (!workflowResult) return result;
  ReadString(workflowResult, "id", result.mID);
  ReadString(workflowResult, "type", result.mType);
  ReadString(workflowResult, "response", result.mResponse);
  return result;
}

// Components of a type other than text or button are skipped. When a type occurs twice, the values
// read later overwrite the earlier ones.
ToastWorkflow ReadToast(const Value& element) {
  ToastWorkflow toast;
  const Value components = FindMember(element, "components");
  if (!components) return toast;
  // Throws std::bad_any_cast when components is not an array. Nothing here catches it: it passes
  // through ReadWorkflowAnswer and fails the whole answer, not just this toast.
  for (const Value& component : std::any_cast<const grammar::array&>(*components)) {
    UTF8String type;
    if (!ReadString(component, "type", type)) continue;
    if (type == Text("text")) {
      if (const Value data = FindMember(component, "data")) ReadString(data, "value", toast.mText);
      if (const Value style = FindMember(component, "style")) {
        UTF8String level;
        if (ReadString(style, "level", level)) {
          // The comparison is case-sensitive, unlike the one for the workflow type: "error"
          // matches none of the three and leaves mLevel as it was.
          if (level == Text("ERROR")) toast.mLevel = kError;
          else if (level == Text("WARNING")) toast.mLevel = kWarning;
          else if (level == Text("INFO")) toast.mLevel = kInfo;
        }
      }
    } else if (type == Text("button")) {
      if (const Value data = FindMember(component, "data")) ReadString(data, "value", toast.mCallToActionText);
      if (const Value actions = FindMember(component, "actions")) {
        for (const Value& action : std::any_cast<const grammar::array&>(*actions)) {
          UTF8String actionType;
          // Other action types are ignored, and with several onClick actions the last one stays.
          if (ReadString(action, "type", actionType) && actionType == Text("onClick")) {
            toast.mOnClick = ReadWorkflowResult(action);
          }
        }
      }
    }
  }
  return toast;
}

// The request body, members in stream order.
UTF8String WriteWorkflowRequestBody(const UTF8String& intent) {
  LicenseInfo::LicenseInfoData record;
  // A failed read may have filled part of the record, so it is reset as a whole; app_id and
  // user_id are then written from an empty record and the request still goes out.
  if (!LicenseInfo::HasRegisteredLicenseInfo() || !LicenseInfo::GetLicenseInfo(record)) record = {};
  zorvcore::oUTF8StringStream stream;
  zorvcore::serialization::UTF8Sink sink(stream);
  sink.BeginObject();
  sink.Key("app_details").BeginObject();
  sink.Key("app_id").Value(zorvcore::Std8ToUTF8String(record.mAppID));
  sink.Key("app_version").Value(zorvcore::UTF16to8(zorvcore::config::GetClientVersion()));
  sink.Key("locale").Value(zorvcore::UTF16to8(zorvcore::Locale::ApplicationLanguage()));
  sink.EndObject();
  sink.Key("user_details").BeginObject().Key("user_id").Value(record.mUserGUID).EndObject();
  sink.Key("workflow_info").BeginObject();
  // An empty intent stands for the default one, so callers need not know its name.
  sink.Key("intent").Value(intent.empty() ? Text("prolongo_credits") : intent);
  sink.Key("additional_request_params").BeginObject().Key("workflow_type").Value(Text("TOAST_WORKFLOW")).EndObject();
  sink.EndObject();
  sink.EndObject();
  return stream.str();
}

}  // namespace

// An empty payload is a valid answer with no workflows. Malformed JSON or a root that is not an
// array throws, and the caller must catch it. For example,
// [{"id":"a","type":"TOAST_WORKFLOW"},{"id":"b"}] gives one entry, "a", because the second element
// has no type.
WorkflowMap ReadWorkflowAnswer(UTF8StringView payload) {
  WorkflowMap workflows;
  if (payload.empty()) return workflows;
  const Value root = zorvcore::serialization::JSONParse(payload);
  if (!root) throw std::runtime_error("JSON not well-formed");
  for (const Value& element : std::any_cast<const grammar::array&>(*root)) {
    WorkflowInfo info;
    ReadString(element, "id", info.mID);
    UTF8String type;
    if (!ReadString(element, "type", type)) continue;
    // Lower-casing lets the upper-case spelling used in the request body, TOAST_WORKFLOW, match as
    // well.
    type = zorvcore::string::ToLowerCase(type);
    if (type == Text("toast_workflow")) {
      info.mType = kToast;
      info.mToast = ReadToast(element);
    } else if (type == Text("banner_workflow")) {
      // The type is set together with the data, so a banner without data is not marked as one.
      if (const Value data = FindMember(element, "data")) {
        info.mType = kBanner;
        info.mBanner = ReadWorkflowResult(data);
      }
    }
    // An entry without an id has no key in the map, and one of unknown type has nothing to show;
    // both are dropped without failing the rest.
    if (info.mID.empty() || info.mType == kUnknown) continue;
    // emplace receives references, so mID is still intact when it is passed, and a map's pair
    // builds its key before its value. It does not overwrite: a later element with the same id
    // never replaces the first.
    workflows.emplace(info.mID, std::move(info));
  }
  return workflows;
}

KLVService::KLVService() : SelfSendingService("zorvappsupport::generativecredits::KLVService") {}
KLVService::~KLVService() = default;

// The object must be owned by a shared_ptr, because the base class relies on weak_from_this. The
// result is not configured yet.
std::shared_ptr<KLVService> KLVService::CreateClassRef() { return std::make_shared<KLVService>(); }

// Returns an empty pointer when configuration fails, so a half-configured service is not handed
// out; callers must check for it.
std::shared_ptr<KLVService> KLVService::Create(const UTF8String& clientID, const UTF8String& clientSecret) {
  std::shared_ptr<KLVService> service = CreateClassRef();
  if (!service) zorvcore::config::DoThrowNullPtrException("zorvappsupport::generativecredits::KLVService");
  if (!zorvcore::ResultSucceededWithFaultInjection(service->ConfigureService(clientID, clientSecret))) return {};
  return service;
}

// The result is an untyped pointer, so it must be cast back to exactly the type that was asked
// for. The static_casts matter because a base subobject can have another address than the whole
// object.
void* KLVService::QueryMap(std::string_view interfaceName) {
  if (interfaceName == "zorvappsupport::generativecredits::KLVService") return this;
  if (interfaceName == "zorvappsupport::cloudservice::ServiceBase") return static_cast<ServiceBase*>(this);
  if (interfaceName == "zorvappsupport::cloudservice::IService") return static_cast<cloudservice::IService*>(this);
  return ServiceBase::QueryMap(interfaceName);
}

Result KLVService::ConfigureService(const UTF8String& clientID, const UTF8String& clientSecret) {
  return ConfigureForHostSetting(clientID, clientSecret, WorkflowScopes(), kWorkflowsHostProduction,
                                 kWorkflowsHostStaging);
}

// Relies on a finished Authenticate, since GetAuthorization returns the header value stored by it.
// The two credentials go into the secret headers, the content type into the plain ones.
void KLVService::PopulateBasicHeaders(zorvnet::HTTPHeaders& headers, zorvnet::SecretHeaders& secretHeaders) {
  // This client sends the user record's API key, not its client id; the key goes with the record it came from.
  LicenseInfo::LicenseInfoData record;
  // Without a usable record the key header is still added, with the key of an empty record.
  if (!LicenseInfo::HasRegisteredLicenseInfo() || !LicenseInfo::GetLicenseInfo(record)) record = {};
  secretHeaders.emplace_back(zorvnet::kHEADER_XAPI_KEY, zorvcore::Std8ToUTF8String(record.mAPIKey));
  headers.emplace(zorvnet::kHEADER_CONTENT_TYPE, zorvnet::kHEADER_CONTENT_TYPE_APPLICATION_JSON);
  secretHeaders.emplace_back(zorvnet::kHEADER_AUTHORIZATION, GetAuthorization());
}

bool KLVService::MakeHttpPOSTRequest(const Guid& requestID, const ImmutableString& url,
                                     const zorvnet::HTTPHeaders& headers, const zorvnet::SecretHeaders& secretHeaders,
                                     const zorvnet::Body& body, const ReplyHandler& handler) const {
  return zorvnet::POST(requestID, handler, url, body, headers, secretHeaders, zorvnet::Configuration());
}

// The intent is captured by value because the function can run after this call has returned. It
// works on self and the headers handed to it, not on a captured this.
Future<WorkflowMap> KLVService::GetWorkflowsData(const UTF8String& intent) {
  return AuthenticateThen<KLVService, WorkflowMap>([intent](KLVService& self, zorvnet::HTTPHeaders headers,
                                                            zorvnet::SecretHeaders secretHeaders) {
    static const std::string kPath = "/workflows/v1";
    // The discovery URL is empty when the host setting was empty; the problem is then reported and
    // nothing is sent.
    const ImmutableString url = AppendPathOrReport(self.GetDiscoveryURL(), kPath, kWorkflowsHostProduction);
    if (url.empty()) return MakeFailedServiceFuture<WorkflowMap>(kSendFailed);
    const zorvnet::Body body = zorvcore::utility::RecycledMemory::CreateCopy(WriteWorkflowRequestBody(intent));

    const Promise<WorkflowMap> promise;
    // The handler holds copies and no reference to the service, so a reply can be handled after
    // the service is gone. The secret headers are those really sent, so a newer token stored
    // meanwhile is not the one dropped.
    const ImmutableString clientID(self.GetClientID());
    const ReplyHandler handler = [promise, secretHeaders, clientID](const Guid&,
                                                                    const std::shared_ptr<Response>& response) {
      if (!response) {
        promise.SetException(MakeServiceFailure("Failed to get response from server", kResultServiceCallFailed));
        return;
      }
      // There is no retry here. A 401 drops the token and then falls into the branch below, so
      // this call still fails.
      if (response->GetStatus() == 401) ForgetRejectedToken(WorkflowScopes(), clientID, secretHeaders);
      if (response->GetStatus() != 200) {
        promise.SetException(
            MakeServiceFailure("Failed to get correct response from server", kResultServiceCallFailed));
        return;
      }
      // Exceptions from the parser or from a wrongly typed member end here; otherwise they would
      // escape into the networking code and leave the promise unset.
      try {
        promise.SetValue(ReadWorkflowAnswer(response->GetPayloadAsUTF8String()));
      } catch (...) {
        promise.SetException(MakeServiceFailure("Failed to deserialize ToastResponse", kResultServiceCallFailed));
      }
    };
    // When the request is not accepted, the caller gets a failed future of its own in place of the
    // one tied to the promise.
    if (!self.MakeHttpPOSTRequest(Guid::CreateUnique(), url, headers, secretHeaders, body, handler)) {
      return MakeFailedServiceFuture<WorkflowMap>(kSendFailed);
    }
    return promise.GetFuture();
  });
}

}  // namespace zorvappsupport::generativecredits
