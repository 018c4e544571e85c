/*
 * Registers the script class "AppLaunchMetrics" with the scripting factory during static
 * initialization and gives it one static method, getProcessUpTime, which marks the startup
 * measurement and then reads the process up-time.
 */
#include "zorvappsupport/analytics/src/AppLaunchMetricsScriptObject.h"

#include <zorvcore/GlobalTimeMeasurement.h>
#include <zorvscripting/ScriptObjectFactory.h>

#include "zorvappsupport/analytics/ProcessUpTime.h"

namespace zorvappsupport::analytics::scripting {
namespace {

zorvscripting::factory::ScriptObjectDefinitionRegistrar sRegistrar(
    std::make_unique<zorvscripting::factory::ScriptObjectDefinitionInitiator<AppLaunchMetricsScriptObject>>(
        "AppLaunchMetrics", "Provide telemetry around application launch metrics"));

}  // namespace

AppLaunchMetricsScriptObject::AppLaunchMetricsScriptObject() : ScriptObject("AppLaunchMetrics") {}

void AppLaunchMetricsScriptObject::DefineScriptObject() {
  using namespace zorvscripting::definition;
  SetNamespace("AppLaunchMetrics", 0);
  // The declared result type has to agree with the double that GetProcessUpTime returns.
  RegisterMethod("getProcessUpTime", Parameters(), zorvscripting::PropertyType<double>(),
                 &AppLaunchMetricsScriptObject::GetProcessUpTime, 1, 0x80000, "Return process up-time in milliseconds",
                 0);
}

double AppLaunchMetricsScriptObject::GetProcessUpTime() {
  zorvcore::utility::GlobalTimeMeasurement::IntermediateMeasurementWithLogging("StartupTime",
                                                                               "GetProcessUpTime() queried");
  // A double holds whole numbers exactly up to 2^53, far more milliseconds than a process will
  // run, so the cast loses nothing.
  return static_cast<double>(GetProcessUpTimeMs());
}

}  // namespace zorvappsupport::analytics::scripting
