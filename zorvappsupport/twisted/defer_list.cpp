/*
 * Gathers the outcomes of several deferreds into one. create hangs a success and a failure closure
 * on each member, and both lead to _cbDeferred, which stores the outcome under the member's index
 * and then decides whether the list fires. The closures own the list, so it stays alive while a
 * member still holds its entry.
 */
#include "zorvappsupport/twisted/defer_list.h"

#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>

namespace twisted {

defer_list::defer_list(const canceller_fn& canceller, std::size_t memberCount, bool fireOnOneCallback,
                       bool fireOnOneErrback, bool consumeErrors)
    : defer(canceller),
      fireOnOneCallback(fireOnOneCallback),
      fireOnOneErrback(fireOnOneErrback),
      consumeErrors(consumeErrors),
      result_list(make_in_arena<defer_list_value>(memberCount)) {}

boost::shared_ptr<defer_list> defer_list::create(const std::vector<defer_ptr>& members,
                                                 const canceller_fn& canceller, bool fireOnOneCallback,
                                                 bool fireOnOneErrback, bool consumeErrors) {
  // The constructor is protected, so the list is made here rather than by make_shared.
  boost::shared_ptr<defer_list> list(
      new defer_list(canceller, members.size(), fireOnOneCallback, fireOnOneErrback, consumeErrors));
  if (members.empty() && !fireOnOneCallback) list->callback(list->result_list);
  for (std::size_t i = 0; i < members.size(); ++i) {
    const auto index = static_cast<std::uint32_t>(i);
    // A member that has already fired can run its entry inside this call, so the list may fire
    // before create returns.
    members[i]->addCallbacks(
        "defer_list", [list, index](const result_ptr& r) { return _cbDeferred(r, list, index, true); },
        [list, index](const result_ptr& r) { return _cbDeferred(r, list, index, false); });
  }
  return list;
}

result_ptr defer_list::_cbDeferred(const result_ptr& res, const boost::shared_ptr<defer_list>& list,
                                   std::uint32_t index, bool succeeded) {
  boost::lock_guard<boost::recursive_mutex> lock(list->mutex);
  list->result_list->results[index] = defer_list_value::entry(succeeded, res);
  ++list->finished_count;
  // After the list has fired, a report only fills its slot and is counted; firing again could
  // throw AlreadyCalledError into the member's walk.
  if (!list->is_called()) {
    if (succeeded && list->fireOnOneCallback) {
      list->callback(res);
    } else if (!succeeded && list->fireOnOneErrback) {
      list->errback(make_in_arena<FirstError>(res, index));
    } else if (list->finished_count == list->result_list->results.size()) {
      // With fireOnOneCallback alone this is reached when no member succeeds: three failures out
      // of three give the full pair list.
      list->callback(list->result_list);
    }
  }
  if (!succeeded && list->consumeErrors) return any_value::create();
  return res;
}

}  // namespace twisted
