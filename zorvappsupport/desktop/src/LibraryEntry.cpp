#include "zorvappsupport/desktop/LibraryEntry.h"

extern "C" const char* zorvappsupport_Version() { return "1.0.0"; }
