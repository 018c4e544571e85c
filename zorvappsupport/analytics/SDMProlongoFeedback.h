#pragma once
// The generative-feedback client: the host reports a user's verdict on a generated clip extension (Prolongo),
// optionally with the source and generated media files. Each report becomes one "Feedback|Feedback|content|
// transformed" event that travels through a transport of its own: not validated, bound to the analytics SDK
// with the feedback client's eight GUIDs (the settings "prolongo.sdk_guid.<platform>.<codeline>.<environment>"),
// started once the SDK instance and a signed-in user exist, and following later user changes.
//
// Contract:
// - The reports may be called from any thread. 0: the event was handed to the feedback transport; it is sent
//   once the transport has its SDK instance and a user (until then it waits in the transport's bounded cache).
//   zorvcore::eUnknown: nothing was done, because the feedback transport does not exist (before the registrar
//   "prolongo-feedback-sdmtransport" ran, after "will-terminate-state" (5), or with a GUID setting missing or
//   malformed, reported once) or because the SDK binding failed or made no instance.
// - With mAttachMedia, both files are attached when together they hold at most 1 048 576 bytes (each read up to
//   the size taken, never more); over that limit neither is, with one assertion. An empty or unreadable file adds
//   no keys. A file whose content was attached is deleted afterwards unless the debug switch
//   "Prolongo.DeleteFeedbackMediaFiles" reads other than "true"; files that were not attached stay.
// - Events still waiting at state 5, or when the binding turned out to have no instance, are counted and
//   reported once; they are not sent.

#include <zorvcore/Strings.h>

#include "zorvappsupport/Export.h"

namespace zorvappsupport::analytics::Prolongo {

struct FeedbackParams {
  zorvcore::UTF8String mStatus;
  zorvcore::UTF8String mFeedbackComments;
  zorvcore::UTF8String mContentPath;
  zorvcore::UTF8String mGeneratedContentPath;
  zorvcore::UTF8String mName;
  bool mAttachMedia = false;
  bool mIsNegative = false;
  zorvcore::UTF8String mContextGuid;
};

ZORVAPPSUPPORT_API int ReportFeedback(const FeedbackParams& params);
ZORVAPPSUPPORT_API int ReportFeedback(const zorvcore::UTF8String& status, const zorvcore::UTF8String& comments,
                                      const zorvcore::UTF8String& contentPath,
                                      const zorvcore::UTF8String& generatedContentPath,
                                      const zorvcore::UTF8String& name, bool attachMedia, bool isNegative,
                                      const zorvcore::UTF8String& contextGuid);
// The eight-argument form with no media.
ZORVAPPSUPPORT_API int ReportTextualFeedback(const zorvcore::UTF8String& status, const zorvcore::UTF8String& comments,
                                             const zorvcore::UTF8String& name, bool isNegative,
                                             const zorvcore::UTF8String& contextGuid);

}  // namespace zorvappsupport::analytics::Prolongo
