#pragma once
// Marks what the library exports to its host; everything else stays inside libzorvappsupport.so.
#define ZORVAPPSUPPORT_API __attribute__((visibility("default")))
