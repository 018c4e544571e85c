// Deferred lists: members in any order, the first success or failure, consumed errors and the empty list.

#include <gtest/gtest.h>

#include "TwistedTestSupport.h"
#include "zorvappsupport/twisted/defer_list.h"

namespace {

using namespace twisted;
using namespace twistedtest;

std::vector<defer_ptr> Members(std::size_t n) {
  std::vector<defer_ptr> members;
  for (std::size_t i = 0; i < n; ++i) members.push_back(boost::make_shared<defer>());
  return members;
}

// Gives null when the result is of another kind, such as the failure a cancelled list ends with,
// so tests assert the pointer before reading the pairs.
boost::shared_ptr<defer_list_value> PairsOf(const result_ptr& r) {
  return boost::dynamic_pointer_cast<defer_list_value>(r);
}

// Members report in the order 2, 0, 1, yet each outcome lands at the member's position in the
// input vector. The list fires with the third report, whichever member makes it.
TEST(DeferList, MembersFiringOutOfOrderFillTheirOwnPairsAndFireOnce) {
  auto members = Members(3);
  auto list = defer_list::create(members);
  int fired = 0;
  list->addCallback("count", [&](const result_ptr& r) {
    ++fired;
    return r;
  });
  members[2]->callback(Int(20));
  members[0]->errback(errcode_failure::create(5));
  EXPECT_EQ(fired, 0);
  members[1]->callback(Int(10));
  EXPECT_EQ(fired, 1);
  auto pairs = PairsOf(list->get_result());
  ASSERT_TRUE(pairs);
  // The value the list fires with is the same object that get_result_list gives, not a copy.
  EXPECT_EQ(pairs, list->get_result_list());
  EXPECT_FALSE(pairs->results[0].first);
  EXPECT_EQ(ErrCodeOf(pairs->results[0].second), 5);
  EXPECT_TRUE(pairs->results[1].first);
  EXPECT_EQ(IntOf(pairs->results[1].second), 10);
  EXPECT_EQ(IntOf(pairs->results[2].second), 20);
  // One failed pair is enough to make success() false, although the list itself fired with a value
  // and not a failure.
  EXPECT_FALSE(pairs->success());
  // A failed member's own chain still sees its failure (no consumeErrors).
  EXPECT_EQ(ErrCodeOf(members[0]->get_result()), 5);
}

// With the third argument true, the failure of member 1 is only recorded and the list keeps
// waiting. Member 2 then fires it with its bare value, 22, in place of the pairs.
TEST(DeferList, FireOnOneCallbackFiresWithTheFirstSuccess) {
  auto members = Members(3);
  auto list = defer_list::create(members, {}, true);
  members[1]->errback(errcode_failure::create(1));
  EXPECT_FALSE(list->is_called());
  members[2]->callback(Int(22));
  EXPECT_EQ(IntOf(list->get_result()), 22);
  members[0]->callback(Int(0));  // later members only update the pairs
  EXPECT_EQ(IntOf(list->get_result()), 22);
  EXPECT_TRUE(list->get_result_list()->results[0].first);
}

// Each position takes a turn as the first to fail, so an index that was fixed or counted by
// arrival would show up.
TEST(DeferList, FireOnOneErrbackFailsWithTheIndexOfTheFirstFailure) {
  for (std::uint32_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    auto members = Members(3);
    auto list = defer_list::create(members, {}, false, true);
    const auto memberFailure = message_failure::create("member");
    members[k]->errback(memberFailure);
    auto first = boost::dynamic_pointer_cast<FirstError>(list->get_result());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->index, k);
    EXPECT_EQ(first->failed_result, memberFailure);
    EXPECT_EQ(first->get_error_code(), -1);
    EXPECT_EQ(first->get_sub_type(), failure::kFailureSubType_ErrCode);
    // Picks a member other than k, wrapping at the end: for k = 2 it is (2 + 1) % 3 = 0.
    members[(k + 1) % 3]->errback(errcode_failure::create(2));
    EXPECT_EQ(list->get_result(), first);  // a second failure does not fire it again
    EXPECT_EQ(ErrCodeOf(list->get_result_list()->results[(k + 1) % 3].second), 2);
  }
}

TEST(DeferList, ConsumeErrorsGivesTheMemberChainAnEmptyValue) {
  auto members = Members(1);
  auto list = defer_list::create(members, {}, false, false, true);
  result_ptr seen;
  // Added after create, so it sits behind the entry the list put on the member and sees what that
  // entry passed on.
  members[0]->addCallback("after", Keep(seen));
  members[0]->errback(errcode_failure::create(9));
  auto v = boost::dynamic_pointer_cast<any_value>(seen);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->data.empty());
  EXPECT_EQ(ErrCodeOf(list->get_result_list()->results[0].second), 9);
}

// Both members are settled beforehand, so the list's entries run as they are added and the list is
// complete when create returns.
TEST(DeferList, AlreadyFiredMembersReportInsideCreate) {
  auto members = Members(2);
  members[0]->callback(Int(1));
  members[1]->callback(Int(2));
  auto list = defer_list::create(members);
  ASSERT_TRUE(list->done());
  EXPECT_TRUE(PairsOf(list->get_result())->success());
}

// With no members there is nothing to wait for, so the list fires inside create.
TEST(DeferList, EmptyList) {
  auto list = defer_list::create({});
  ASSERT_TRUE(list->is_called());
  auto pairs = PairsOf(list->get_result());
  ASSERT_TRUE(pairs);
  EXPECT_TRUE(pairs->success());
  EXPECT_FALSE(pairs->has_value());

  // A list waiting for a first success cannot get one from zero members, so it stays unfired.
  auto waitsForever = defer_list::create({}, {}, true);
  EXPECT_FALSE(waitsForever->is_called());
}

// Cancelling fails the list but does not travel down to the members. They can still fire normally,
// and their outcomes go on filling the pairs.
TEST(DeferList, CancellingTheListLeavesItsMembersAlone) {
  auto members = Members(2);
  auto list = defer_list::create(members);
  list->cancel();
  EXPECT_EQ(MessageOf(list->get_result()), "cancel");
  EXPECT_FALSE(members[0]->is_called());
  members[0]->callback(Int(1));
  members[1]->callback(Int(2));
  EXPECT_TRUE(list->get_result_list()->success());
}

}  // namespace
