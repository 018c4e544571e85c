/*
 * Takes the application language from the client identity and the default locale from the standard
 * classic locale.
 */
#include <zorvcore/ClientIdentity.h>
#include <zorvcore/Locale.h>

namespace zorvcore {

UTF16String Locale::ApplicationLanguage() { return config::GetClientIdentity().applicationLanguage; }

const std::locale& Locale::Default() { return std::locale::classic(); }

}  // namespace zorvcore
