#pragma once
// SDMValidator: the table of data-dictionary rules, keyed by event path, and the check of events against it.
//
// A dictionary (".ddj" file, or text) is JSON: the root's "Events" is an array of rule nodes. A node with
// "children" (an array of nodes) is a group; any other node is a leaf and yields one rule. A leaf takes
// "workflow", "subcategory", "type", "subtype" and "routing" from the nearest node on its way up that has the
// member (itself first); "data", the list of full keys, is read from the leaf alone.
//
// Loading only adds: a path keeps the first rule added for it, and a later rule for the same path is
// reported and dropped. Lookups (ValidEventPath, Validate) only read and may run on many threads at once; a
// load must not overlap another load or a lookup. The validator takes no lock.

#include <zorvcore/Dir.h>
#include <zorvcore/Strings.h>

#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/analytics/EventRule.h"
#include "zorvappsupport/analytics/LoadPerfData.h"
#include "zorvappsupport/analytics/SDMEvent.h"
#include "zorvappsupport/analytics/ValidationResults.h"

namespace zorvappsupport::analytics {

class ZORVAPPSUPPORT_API SDMValidator {
 public:
  // Event path -> its rule, in byte order of the paths.
  using RuleTable = std::map<zorvcore::UTF8String, EventRule>;

  SDMValidator() = default;

  // "sdm_dictionaries" in the resources folder: <folder of the executable>/../share/<company>/<short name>/
  // sdm_dictionaries, the two names from the client identity (or under the platform's resources override).
  static zorvcore::filesupport::Dir BundledDictionaryFolder();
  // LoadDirectory on BundledDictionaryFolder.
  LoadPerfData LoadBundledDictionaries();
  // Reads every ".ddj" file of `folder` (extension matched exactly) and adds the rules of each, in listing
  // order then document order. From 16 files on, the files are read on the CPU-bound executor, four per task;
  // the rules are merged on the calling thread. Files that fail are reported as they fail; once every other
  // file is merged, the load raises SDMDictionaryLoadError (a std::runtime_error) naming them.
  LoadPerfData LoadDirectory(const zorvcore::filesupport::Dir& folder);
  // Parses one dictionary text (NUL-terminated; null does nothing) and adds its rules. Malformed JSON or a
  // malformed dictionary raises std::runtime_error, and then none of the text's rules is added.
  void ParseTaxonomyInPlace(const char* text);

  // Whether the table holds a rule for exactly this path.
  bool ValidEventPath(const zorvcore::UTF8String& path) const;
  const RuleTable& GetRules() const noexcept { return mRules; }

  // workflow "|" subcategory "|" type "|" subtype, from the event's "event.workflow", "event.subcategory",
  // "event.type" and "event.subtype" (a name removed from the event counts as empty).
  static zorvcore::UTF8String BuildEventPath(const SDMEvent& event);
  static zorvcore::UTF8String BuildEventPath(const zorvcore::UTF8String& workflow,
                                             const zorvcore::UTF8String& subcategory,
                                             const zorvcore::UTF8String& type, const zorvcore::UTF8String& subtype);

  // The routing of the event's rule, the rule's keys the event lacks and the keys the event carries that
  // neither the rule nor the always-allowed keys admit. Raises nothing.
  ValidationResults Validate(const SDMEvent& event) const;

 private:
  // What Validate needs of a rule: its routing, and its data keys in byte order (the order of an event's data),
  // each with its place in the rule's own order, in which missing keys are reported.
  struct Check {
    Routing routing = Routing::NO_ROUTING;
    std::vector<std::pair<std::string, std::size_t>> dataKeys;
  };
  struct PathHash {
    std::size_t operator()(const zorvcore::UTF8String& path) const noexcept;
  };

  // Adds the rules in order; a path already in the table is reported and keeps its rule.
  void InsertRules(std::deque<EventRule>&& rules);

  RuleTable mRules;
  std::unordered_map<zorvcore::UTF8String, Check, PathHash> mChecks;  // one per rule of mRules
};

}  // namespace zorvappsupport::analytics
