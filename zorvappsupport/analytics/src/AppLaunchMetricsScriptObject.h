#pragma once
// AppLaunchMetricsScriptObject: the script class "AppLaunchMetrics", through which script code reads how long
// the host process has run. Each query also marks the global "StartupTime" measurement. No state, no lock;
// callable on any thread.

#include <zorvscripting/ScriptObject.h>

namespace zorvappsupport::analytics::scripting {

class AppLaunchMetricsScriptObject : public zorvscripting::ScriptObject {
 public:
  AppLaunchMetricsScriptObject();

  // The definition body of "AppLaunchMetrics".
  static void DefineScriptObject();

  // Marks "StartupTime" ("GetProcessUpTime() queried"), then answers the process up-time in whole
  // milliseconds (0 when it cannot be read).
  static double GetProcessUpTime();
};

}  // namespace zorvappsupport::analytics::scripting
