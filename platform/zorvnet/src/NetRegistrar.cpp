// The "zorvnet" component registrar: requests need no set-up; at shut-down every request is ended and the
// library's threads stop.

#include <zorvcore/InitializerRegistrar.h>

#include "zorvnet/Requests.h"

namespace zorvnet {
namespace {

const zorvcore::config::InitializerRegistrar sRegistrar(
    "zorvnet", 0, [] { return true; }, [] { Shutdown(); }, {});

}  // namespace
}  // namespace zorvnet
