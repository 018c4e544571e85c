// The platform's own component initializers, which the components name as prerequisites. The facilities
// behind them (threads, console, configuration, locale) work from static initialization on; completing these
// initializers tells the components that the host has started its run.

#include <zorvcore/InitializerRegistrar.h>

namespace zorvcore::config {
namespace {

const InitializerRegistrar sThreads("zorvcore::threads", 0, nullptr, nullptr, nullptr);
const InitializerRegistrar sConsole("zorvcore::console", 0, nullptr, nullptr, nullptr);
const InitializerRegistrar sConfig("zorvcore::config", 0, nullptr, nullptr, nullptr);
const InitializerRegistrar sLocale("zorvcore::locale", 0, nullptr, nullptr, nullptr, {"zorvcore::config"});

}  // namespace
}  // namespace zorvcore::config
