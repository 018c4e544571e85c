#pragma once
// Hypermedia links of "application/hal+json" bodies: the "_links" member read into HALLinks, and lookups of a
// link by its relation name. The functions work on the links they are given and take no lock.

#include <any>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include <zorvcore/ImmutableString.h>
#include <zorvcore/JsonSerializer.h>

#include "zorvappsupport/Export.h"

namespace zorvappsupport::cloudservice {

struct HALLink {
  zorvcore::ImmutableString href;        // the target, possibly a URI template
  std::optional<std::uint32_t> max_items;  // from "limits"."max_items"; 0 leaves it unset
  bool templated = false;                // href is a URI template
};

// Relation name to link; names compare as interned texts, so the order is not alphabetical.
struct HALLinks {
  std::map<zorvcore::ImmutableString, HALLink> mLinks;
};

// A lookup's result: the relation name, a text no lookup fills, and the href. All empty when not found.
struct LinkRelation {
  zorvcore::ImmutableString mRelation;
  zorvcore::ImmutableString mName;
  zorvcore::ImmutableString mHref;
};

enum FormatTemplatedLinks : std::int32_t {
  kLeaveTemplatedLinks = 0,  // the href as stored
  kFormatTemplatedLinks = 1,  // a templated href loses its "{...}" template and what follows
};

ZORVAPPSUPPORT_API LinkRelation GetLinkRelationFromHALLinks(const HALLinks& links,
                                                            const zorvcore::ImmutableString& relation,
                                                            FormatTemplatedLinks format);
// The link of the relation; an empty link when there is none.
ZORVAPPSUPPORT_API HALLink GetHALLink(const HALLinks& links, const zorvcore::ImmutableString& relation);
// Appends one result per link, in the table's order, with the templates cut off.
ZORVAPPSUPPORT_API void GetLinkRelationsFromHALLinks(const HALLinks& links, std::vector<LinkRelation>& out);

// Reads "_links": an object of relation objects, each with a required "href" text, optional "templated"
// and optional "limits" holding a required "max_items". A value of the wrong kind throws std::bad_any_cast;
// of two links with one relation name the first stays.
ZORVAPPSUPPORT_API HALLinks ReadHALLinks(const std::any& json);

}  // namespace zorvappsupport::cloudservice

template <>
struct zorvcore::serialization::JSONConvert<zorvappsupport::cloudservice::HALLinks> {
  static zorvappsupport::cloudservice::HALLinks FromJSON(const std::any& json) {
    return zorvappsupport::cloudservice::ReadHALLinks(json);
  }
};
