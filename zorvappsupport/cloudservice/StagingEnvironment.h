#pragma once
// The process-wide switch between the staging and the production endpoints and credentials of the web-service
// clients. Production (false) until the host sets it; clients read it whenever they build a request.

#include "zorvappsupport/Export.h"

namespace zorvappsupport::cloudservice {

ZORVAPPSUPPORT_API bool GetIsStagingEnvironment();
ZORVAPPSUPPORT_API void SetIsStagingEnvironment(bool staging);

}  // namespace zorvappsupport::cloudservice
