#include "zorvappsupport/cloudservice/Scopes.h"

namespace zorvappsupport::cloudservice {

void Scopes::Insert(const zorvcore::ImmutableString& scope) { mScopes.insert(scope); }

bool Scopes::IsEmpty() const { return mScopes.empty(); }

zorvcore::UTF8String Scopes::AsUTF8String() const {
  zorvcore::UTF8String text;
  bool first = true;
  for (const auto& scope : mScopes) {
    if (!first) text.push_back(static_cast<zorvcore::UTF8Char>(','));
    text.append(scope.AsUTF8View());
    first = false;
  }
  return text;
}

// Both sets are ordered by the same key, so walking them side by side compares them as sets.
bool Scopes::operator==(const Scopes& other) const { return mScopes == other.mScopes; }

}  // namespace zorvappsupport::cloudservice
