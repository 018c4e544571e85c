#pragma once
// The application's language and the locale used for case rules of internal texts.

#include <locale>

#include <zorvcore/Strings.h>

namespace zorvcore {

class Locale {
 public:
  // language_REGION ("en_US"), from the client identity.
  static UTF16String ApplicationLanguage();
  // The classic "C" locale: case rules that do not depend on the user's settings.
  static const std::locale& Default();
};

}  // namespace zorvcore
