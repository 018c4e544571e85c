#pragma once
// The value types every request of zorvnet carries: header multimaps, form fields, request bodies.

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <zorvcore/Guid.h>
#include <zorvcore/ImmutableString.h>
#include <zorvcore/RecycledMemory.h>
#include <zorvcore/Strings.h>

namespace zorvnet {

using zorvcore::Guid;
using zorvcore::ImmutableString;
using zorvcore::UTF8String;
using zorvcore::utility::RecycledMemory;

// Header name to value; a name may occur several times. Request headers go out in the map's order.
using HTTPHeaders = std::multimap<ImmutableString, ImmutableString>;
// Form fields, in the order given: name and UTF-8 value.
using FormFields = std::vector<std::pair<ImmutableString, UTF8String>>;
// A request body; an empty pointer sends no body.
using Body = std::shared_ptr<const RecycledMemory>;

}  // namespace zorvnet
