#pragma once
// Small helpers of the deferred-kit tests: integer values, reading results back, and recording callbacks.

#include <string>
#include <vector>

#include <boost/any.hpp>
#include <boost/make_shared.hpp>

#include "zorvappsupport/twisted/defer.h"

namespace twistedtest {

inline twisted::result_ptr Int(int n) { return twisted::any_value::create(n); }

// The int held by a successful any_value; -1000 for anything else, so that a wrong kind never matches.
inline int IntOf(const twisted::result_ptr& r) {
  auto v = boost::dynamic_pointer_cast<twisted::any_value>(r);
  if (!v || v->data.type() != typeid(int)) return -1000;
  return boost::any_cast<int>(v->data);
}

inline int ErrCodeOf(const twisted::result_ptr& r) {
  auto f = boost::dynamic_pointer_cast<twisted::errcode_failure>(r);
  return f ? f->get_error_code() : -1000;
}

inline std::string MessageOf(const twisted::result_ptr& r) {
  auto f = boost::dynamic_pointer_cast<twisted::message_failure>(r);
  return f ? f->get_message() : "<not a message failure>";
}

// A callback that adds `step` to an int result and notes its name in `order`.
inline twisted::callback_fn AddStep(int step, std::vector<std::string>& order, std::string name) {
  return [step, &order, name](const twisted::result_ptr& r) {
    order.push_back(name);
    return Int(IntOf(r) + step);
  };
}

// A callback that keeps whatever it receives in `seen` and passes it on.
inline twisted::callback_fn Keep(twisted::result_ptr& seen) {
  return [&seen](const twisted::result_ptr& r) {
    seen = r;
    return r;
  };
}

}  // namespace twistedtest
