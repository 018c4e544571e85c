/*
 * Turns the links object of a HAL JSON document into a map from relation name to link, and turns
 * such maps into LinkRelation values. ReadHALLinks fills the map; the other functions only look
 * things up in it, and a missing relation gives a default value, not an error.
 */
#include "zorvappsupport/cloudservice/HALLinks.h"

namespace zorvappsupport::cloudservice {

using zorvcore::ImmutableString;
namespace serialization = zorvcore::serialization;

LinkRelation GetLinkRelationFromHALLinks(const HALLinks& links, const ImmutableString& relation,
                                         FormatTemplatedLinks format) {
  const auto found = links.mLinks.find(relation);
  if (found == links.mLinks.end()) return {};
  const HALLink& link = found->second;
  LinkRelation result{relation, ImmutableString(), link.href};
  if (format == kFormatTemplatedLinks && link.templated) {
    const std::string_view href = link.href.AsStringView();
    const std::size_t open = href.find('{');
    if (open != std::string_view::npos && href.find('}', open) != std::string_view::npos) {
      // Keeps only what stands before the first brace: "/items{?page}" becomes "/items", and
      // "/items/{id}/parts" becomes "/items/". An opening brace with no closing one after it
      // leaves the link whole.
      result.mHref = ImmutableString(href.substr(0, open));
    }
  }
  return result;
}

HALLink GetHALLink(const HALLinks& links, const ImmutableString& relation) {
  const auto found = links.mLinks.find(relation);
  return found == links.mLinks.end() ? HALLink() : found->second;
}

void GetLinkRelationsFromHALLinks(const HALLinks& links, std::vector<LinkRelation>& out) {
  // Results are appended, so entries already in the vector stay.
  out.reserve(out.size() + links.mLinks.size());
  for (const auto& entry : links.mLinks) {
    out.push_back(GetLinkRelationFromHALLinks(links, entry.first, kFormatTemplatedLinks));
  }
}

HALLinks ReadHALLinks(const std::any& json) {
  HALLinks links;
  for (const auto& [name, value] : std::any_cast<const serialization::grammar::object&>(json)) {
    const std::any& member = serialization::detail::ElementValue(value);
    // A member that is not an object ends the whole read with the same exception type as a failed
    // any_cast, so callers have one type to catch for both.
    if (!serialization::IsJSONObject(member)) throw std::bad_any_cast();
    HALLink link;
    serialization::ExtractPropertyFromObject(member, "href", link.href);
    if (serialization::ObjectHasProperty(member, "limits")) {
      std::uint32_t maxItems = 0;
      serialization::grammar::object limits;
      serialization::ExtractPropertyFromObject(member, "limits", limits);
      serialization::ExtractPropertyFromObject(std::any(limits), "max_items", maxItems);
      // A limit of zero is treated as no limit given and leaves max_items untouched.
      if (maxItems != 0) link.max_items = maxItems;
    }
    if (serialization::ObjectHasProperty(member, "templated")) {
      serialization::ExtractPropertyFromObject(member, "templated", link.templated);
    }
    links.mLinks.emplace(ImmutableString(name), link);
  }
  return links;
}

}  // namespace zorvappsupport::cloudservice
