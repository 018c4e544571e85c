/*
 * Keeps a process-wide map of named text parameters behind one reader-writer lock.
 * SetRegistryParams adds entries under the exclusive lock, and GetRegistryParam looks one up under
 * the shared lock, so lookups can run side by side. A name that is not in the map raises an
 * exception rather than reading as empty.
 */
#include "zorvappsupport/cloudservice/ServiceRegistry.h"

#include <mutex>
#include <shared_mutex>
#include <string>

#include <zorvcore/DebugReport.h>
#include <zorvcore/Errors.h>
#include <zorvcore/InitializerRegistrar.h>

#include "zorvappsupport/cloudservice/ServiceFrameworkResults.h"

namespace zorvappsupport::cloudservice {
namespace {

struct RegistryTable {
  std::shared_mutex mutex;
  RegistryParams params;
};

// The table is built on the first call, so it can be used while other static objects are still
// being constructed.
RegistryTable& Table() {
  static RegistryTable sTable;
  return sTable;
}

const zorvcore::config::InitializerRegistrar sServiceRegistryRegistrar(
    "zorvappsupport::cloudservice::ServiceRegistry", 4, [] { return true; }, {}, {});

}  // namespace

void SetRegistryParams(const RegistryParams& params) {
  RegistryTable& table = Table();
  std::unique_lock lock(table.mutex);
  // insert keeps a value that is already there: setting "a" to "1" and later to "2" leaves "1".
  for (const auto& entry : params) table.params.insert(entry);
}

zorvcore::ImmutableString GetRegistryParam(const zorvcore::ImmutableString& name) {
  RegistryTable& table = Table();
  {
    std::shared_lock lock(table.mutex);
    const auto it = table.params.find(name);
    // The returned object is made before the shared lock is released.
    if (it != table.params.end()) return it->second;
  }
  zorvcore::zorv_exception error("Service Registry Param corresponding to given key is not present.",
                                 kResultRefusedByManager);
  error.AddAdditionalData(std::string(zorvcore::debug::kDebugSourceFile), "cloudservice/src/ServiceRegistry")
      .AddAdditionalData(std::string(zorvcore::debug::kDebugSourceLine), std::to_string(__LINE__))
      .AddAdditionalData(std::string(zorvcore::debug::kDebugSourceFunction),
                         "zorvappsupport::cloudservice::GetRegistryParam")
      .AddAdditionalData(std::string(zorvcore::debug::kDebugExpression), "it == sRegistryParamMap.end()");
  throw error;
}

}  // namespace zorvappsupport::cloudservice
