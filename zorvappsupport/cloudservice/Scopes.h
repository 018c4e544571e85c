#pragma once
// A set of access-token scopes. Scope names are interned texts: the set is ordered by the identity of each
// text (its interned address), not alphabetically, so its order is stable within a process only. The empty
// text is an ordinary scope. Brace-initialize it with names: Scopes{{ImmutableString("a"), ...}}.

#include <set>

#include <zorvcore/ImmutableString.h>
#include <zorvcore/Strings.h>

#include "zorvappsupport/Export.h"

namespace zorvappsupport::cloudservice {

struct ZORVAPPSUPPORT_API Scopes {
  // Adds the scope unless it is present already.
  void Insert(const zorvcore::ImmutableString& scope);
  bool IsEmpty() const;
  // The names in the set's order, joined by ","; empty for an empty set (and for one holding only "").
  zorvcore::UTF8String AsUTF8String() const;
  bool operator==(const Scopes& other) const;

  std::set<zorvcore::ImmutableString> mScopes;
};

}  // namespace zorvappsupport::cloudservice
