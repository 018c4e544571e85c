/*
 * Reads the JSON text into a tree of std::any nodes and walks it depth first, appending one
 * EventRule for each node without a "children" member. The walk carries a stack of the nodes above
 * the current one, so a leaf can take its path parts and routing from itself or from the nearest
 * holder above. The root only supplies "Events" and stays off the stack, so attributes written on
 * it are not inherited.
 */
#include "SDMDictionaryParser.h"

#include <zorvcore/ImmutableString.h>
#include <zorvcore/Json.h>

#include <array>
#include <stdexcept>

#include "SDMAssert.h"
#include "zorvappsupport/analytics/SDMValidator.h"

namespace zorvappsupport::analytics {
namespace {

using namespace zorvcore::literals;
using zorvcore::UTF8String;
namespace grammar = zorvcore::serialization::grammar;

// A value without content yields a static empty std::any, so the returned reference stays valid
// after the call.
const std::any& ValueOf(const grammar::value& value) {
  static const std::any kNull;
  return value ? *value : kNull;
}

const grammar::object& AsObject(const std::any& node, const char* what) {
  const auto* object = std::any_cast<grammar::object>(&node);
  if (!object) throw std::runtime_error(std::string("A data dictionary's ") + what + " is not a JSON object");
  return *object;
}

// The member's value, or null when absent; a present member must hold an array.
const grammar::array* ArrayMember(const grammar::object& object, const UTF8String& name) {
  const auto found = object.find(name);
  if (found == object.end()) return nullptr;
  // A member that is present but null gives an empty std::any here, so it throws instead of
  // counting as absent.
  const auto* array = std::any_cast<grammar::array>(&ValueOf(found->second));
  if (!array) {
    throw std::runtime_error("The member \"" + std::string(zorvcore::AsStringView(name)) +
                             "\" of a data dictionary is not an array");
  }
  return array;
}

// A string value's text; any other JSON type counts as empty text.
UTF8String TextOf(const std::any& value) {
  const auto* text = std::any_cast<UTF8String>(&value);
  return text ? *text : UTF8String();
}

// The attribute from the nearest node that has it, the leaf (last) first.
UTF8String InheritedAttribute(const std::vector<const std::any*>& ancestors, const UTF8String& name) {
  for (auto node = ancestors.rbegin(); node != ancestors.rend(); ++node) {
    const auto& object = std::any_cast<const grammar::object&>(**node);
    // The first node that has the member ends the search, even when its value is not a string: a
    // leaf with "type": null gives empty text and hides a parent's "type".
    if (const auto found = object.find(name); found != object.end()) return TextOf(ValueOf(found->second));
  }
  return {};
}

// The match is exact, so "global_approved" and empty text both give NO_ROUTING.
Routing RoutingOf(const UTF8String& text) {
  if (text == "LOCAL"_u8) return Routing::LOCAL;
  if (text == "GLOBAL_APPROVED"_u8) return Routing::GLOBAL_APPROVED;
  return Routing::NO_ROUTING;
}

}  // namespace

std::deque<EventRule> SDMDictionaryParser::ParseDocument(const zorvcore::UTF8Char* text, std::size_t length) {
  std::deque<EventRule> rules;
  const auto root = zorvcore::serialization::JSONParseOrThrow(text, length);
  if (!root) return rules;
  std::vector<const std::any*> ancestors;
  RecursiveParseEventRule(*root, ancestors, true, rules);
  return rules;
}

void SDMDictionaryParser::RecursiveParseEventRule(const std::any& node, std::vector<const std::any*>& ancestors,
                                                  bool isRoot, std::deque<EventRule>& rules) {
  const grammar::object& object = AsObject(node, isRoot ? "root" : "rule node");
  const grammar::array* members = ArrayMember(object, isRoot ? "Events"_u8 : "children"_u8);
  if (isRoot && !members) return;
  // The node is pushed before its attributes are read, so the search at a leaf starts with the
  // leaf itself.
  if (!isRoot) ancestors.push_back(&node);
  if (members) {
    // A node with "children" gives no rule of its own, even if the array is empty, and its "data"
    // is not read.
    for (const auto& member : *members) RecursiveParseEventRule(ValueOf(member), ancestors, false, rules);
    if (!isRoot) ancestors.pop_back();
    return;
  }

  std::array<UTF8String, 5> names;  // workflow, subcategory, type, subtype, routing
  static const std::array<UTF8String, 5> kAttributes = {"workflow"_u8, "subcategory"_u8, "type"_u8, "subtype"_u8,
                                                  "routing"_u8};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = InheritedAttribute(ancestors, kAttributes[i]);
  // The pop has to follow the five lookups, which need the leaf on the stack.
  ancestors.pop_back();

  EventRule rule;
  if (const grammar::array* data = ArrayMember(object, "data"_u8)) {
    for (const auto& key : *data) rule.mDataKeys.insert(zorvcore::ImmutableString::Create(TextOf(ValueOf(key))));
  }
  const UTF8String& routing = names[4];
  if (routing.empty()) {
    SDM_ASSERT_FROM("zorvappsupport::analytics::SDMValidator::RecursiveParseEventRule",
                    "!stewardShipLevelStr.empty()", "Missing required attribute (or invalid route): routing");
  }
  rule.mEventPath = SDMValidator::BuildEventPath(names[0], names[1], names[2], names[3]);
  rule.mRouting = RoutingOf(routing);
  rules.push_back(std::move(rule));
}

}  // namespace zorvappsupport::analytics
