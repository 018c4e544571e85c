// Deep chains run in constant stack: built, fired and destroyed on a thread with a 256 KiB stack.

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>

#include "TwistedTestSupport.h"

namespace {

using namespace twisted;
using namespace twistedtest;

constexpr int kDepth = 100000;

// Runs `body` on a new thread with a stack of `stackBytes` and waits for it.
void RunOnSmallStack(std::function<void()> body, std::size_t stackBytes = 256 * 1024) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, stackBytes), 0);
  pthread_t thread;
  auto entry = [](void* argument) -> void* {
    (*static_cast<std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, entry, &body), 0);
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

TEST(DeepChain, OneDeferredWithManyCallbacks) {
  int result = 0;
  RunOnSmallStack([&] {
    defer_ptr d = boost::make_shared<defer>();
    for (int i = 0; i < kDepth; ++i) d->addCallback("add", [](const result_ptr& r) { return Int(IntOf(r) + 1); });
    d->callback(Int(0));
    result = IntOf(d->get_result());
  });
  EXPECT_EQ(result, kDepth);
}

// Each deferred's callback returns the next one, which is fired later; the innermost fires last and its
// result travels out through every waiting deferred.
TEST(DeepChain, NestedDeferredsFiredInnermostLast) {
  int result = 0;
  bool outerDone = false;
  RunOnSmallStack([&] {
    std::vector<defer_ptr> chain(kDepth);
    for (auto& d : chain) d = boost::make_shared<defer>();
    for (int i = 0; i + 1 < kDepth; ++i) {
      chain[i]->addCallback("next", [next = chain[i + 1]](const result_ptr&) -> result_ptr { return next; });
    }
    chain.back()->addCallback("innermost", [](const result_ptr& r) { return Int(IntOf(r) * 2); });
    defer_ptr outer = chain.front();
    for (auto& d : chain) d->callback(Int(21));
    result = IntOf(outer->get_result());
    outerDone = outer->done();
    chain.clear();
  });
  EXPECT_EQ(result, 42);
  EXPECT_TRUE(outerDone);
}

// Deferreds fired with the next one as their value hold each other in a line; letting go of the first
// releases the whole line one by one.
TEST(DeepChain, LineOfDeferredsIsDestroyedWithoutRecursion) {
  bool released = false;
  RunOnSmallStack([&] {
    defer_ptr outer = boost::make_shared<defer>();
    boost::weak_ptr<defer> innermost;
    defer_ptr current = outer;
    for (int i = 0; i < kDepth; ++i) {
      defer_ptr next = boost::make_shared<defer>();
      current->callback(next);
      current = next;
    }
    innermost = current;
    current.reset();
    EXPECT_FALSE(innermost.expired());
    outer.reset();
    released = innermost.expired();
  });
  EXPECT_TRUE(released);
}

TEST(DeepChain, CancellingThroughCancellersRunsInConstantStack) {
  bool innermostCancelled = false;
  RunOnSmallStack([&] {
    // Each canceller fires its deferred with the next one, which cancel then cancels in turn.
    std::vector<defer_ptr> chain(kDepth);
    chain.back() = boost::make_shared<defer>();
    for (int i = kDepth - 2; i >= 0; --i) {
      chain[i] = boost::make_shared<defer>([next = chain[i + 1]](const defer_ptr& self) { self->callback(next); });
    }
    chain.front()->cancel();
    innermostCancelled = chain.back()->failed();
  });
  EXPECT_TRUE(innermostCancelled);
}

}  // namespace
