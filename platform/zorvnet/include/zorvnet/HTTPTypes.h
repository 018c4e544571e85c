#pragma once
// The value types every request of zorvnet carries: header multimaps, form fields, request bodies.
// Request headers are interned (their names and most values are the library's own constants), except the secret
// ones, which a request carries apart; the headers of a
// response are its own strings and go with it, since a server's values (ETags, request ids) are mostly unique.

#include <map>
#include <memory>
#include <string>
#include <string_view>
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
// Orders header names by their bytes; also finds an entry by an interned name or a view.
struct HeaderNameLess {
  using is_transparent = void;
  static std::string_view View(std::string_view text) { return text; }
  static std::string_view View(const ImmutableString& text) { return text.AsStringView(); }
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    return View(a) < View(b);
  }
};
// A response's header names (upper case) and values; a name may occur several times, in the order received.
using ResponseHeaders = std::multimap<std::string, std::string, HeaderNameLess>;
// Headers whose values are credentials ("Bearer <token>"): plain strings, released with their request and never
// interned. Sent after the request's own headers, in the order given.
using SecretHeaders = std::vector<std::pair<ImmutableString, UTF8String>>;
// Form fields, in the order given: name and UTF-8 value.
using FormFields = std::vector<std::pair<ImmutableString, UTF8String>>;
// A request body; an empty pointer sends no body.
using Body = std::shared_ptr<const RecycledMemory>;

}  // namespace zorvnet
