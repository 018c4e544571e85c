#pragma once
// The update-available query: asks the desktop app-manager application, over inter-application messaging,
// whether a newer version of the host is available.
//
// Contract:
// - CheckUpdateAvailable sends one request and returns whether the messaging library took it. Only then is
//   the completion called, exactly once, on the thread that delivers the answer (possibly inside the call):
//   (true, version, build) when the answer says "yes"; (false, ...) otherwise, with the versions the answer
//   carried; (false, empty, empty) for an answer that cannot be read, that carries an error or answers with
//   another message id. A completion whose answer never comes is dropped uncalled when the client goes.
// - One client serves the process, made on the first check. TerminateUpdateAvailableTessorClient lets go of
//   it for good: from then on every check returns false and calls nothing; pending completions are dropped
//   uncalled. Before any check it does nothing.
// - Both functions may be called from any thread.

#include <any>
#include <functional>

#include <zorvcore/ImmutableString.h>

#include "zorvappsupport/Export.h"

namespace zorvappsupport::updateavailable {

using UpdateAvailableCompletion = std::function<void(bool updateAvailable,
                                                     const zorvcore::utility::ImmutableString& version,
                                                     const zorvcore::utility::ImmutableString& build)>;

ZORVAPPSUPPORT_API bool CheckUpdateAvailable(const UpdateAvailableCompletion& completion);
ZORVAPPSUPPORT_API void TerminateUpdateAvailableTessorClient();

// The answer's six fields; a missing key, or a value that is not a string, leaves its field empty.
struct UpdateAvailableResponse {
  zorvcore::utility::ImmutableString vekCode;
  zorvcore::utility::ImmutableString version;
  zorvcore::utility::ImmutableString updateAvailable;
  zorvcore::utility::ImmutableString updateVersion;
  zorvcore::utility::ImmutableString updateBuild;
  zorvcore::utility::ImmutableString status;
};

// Reads an answer's parameters; throws std::bad_any_cast when they are not an object.
UpdateAvailableResponse ParseUpdateAvailableResponse(const std::any& parameters);

}  // namespace zorvappsupport::updateavailable
