#pragma once
// defer_list: a deferred that fires when the member deferreds have reported, with a defer_list_value holding
// each member's (succeeded, result) in member order; or, when asked, with the first member success
// (fireOnOneCallback) or as a FirstError at the first member failure (fireOnOneErrback).
//
// Contract: fires at most once, on the thread of the member report that completes it (or inside create for an
// empty member list without fireOnOneCallback; with it such a list never fires by itself). Members may report
// from any thread; reports run under the list's mutex. Members that report after the list fired still fill the
// same pair list. Cancelling the list does not cancel its members. With consumeErrors a failed member's own
// chain goes on with an empty any_value instead of the failure.

#include <cstdint>
#include <vector>

#include "zorvappsupport/twisted/defer.h"

namespace twisted {

class ZORVAPPSUPPORT_API defer_list : public defer {
 public:
  static boost::shared_ptr<defer_list> create(const std::vector<defer_ptr>& members,
                                              const canceller_fn& canceller = {}, bool fireOnOneCallback = false,
                                              bool fireOnOneErrback = false, bool consumeErrors = false);

  // The pair list (the same object the list fires with when all members have reported).
  boost::shared_ptr<defer_list_value> get_result_list() const { return result_list; }

 protected:
  defer_list(const canceller_fn& canceller, std::size_t memberCount, bool fireOnOneCallback,
             bool fireOnOneErrback, bool consumeErrors);

  // A member's report; returns what the member's own chain continues with.
  static result_ptr _cbDeferred(const result_ptr& res, const boost::shared_ptr<defer_list>& list,
                                std::uint32_t index, bool succeeded);

 private:
  bool fireOnOneCallback;
  bool fireOnOneErrback;
  bool consumeErrors;
  boost::shared_ptr<defer_list_value> result_list;
  std::uint32_t finished_count = 0;
};

}  // namespace twisted
