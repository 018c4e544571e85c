#pragma once
// The functions a host finds with dlsym after it loaded the library.

#include "zorvappsupport/Export.h"

extern "C" {
// The library's version text, "major.minor.patch".
ZORVAPPSUPPORT_API const char* zorvappsupport_Version();
}
