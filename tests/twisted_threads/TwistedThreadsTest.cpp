// The deferred kit under threads: a semaphore bounding concurrent work, list members reporting from many
// threads, pause/unpause racing the hand-over of an awaited result, and the arena's blocks released on other
// threads than the ones that took them.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "zorvappsupport/twisted/arena.h"
#include "zorvappsupport/twisted/defer_list.h"
#include "zorvappsupport/twisted/defer_semaphore.h"

namespace {

using namespace twisted;

constexpr int kThreads = 8;

template <class Body>
void OnThreads(int count, Body body) {
  std::vector<std::thread> threads;
  for (int t = 0; t < count; ++t) threads.emplace_back(body, t);
  for (auto& thread : threads) thread.join();
}

TEST(TwistedThreads, SemaphoreOfFiveNeverRunsMoreThanFive) {
  constexpr int kRuns = 10000;
  auto semaphore = boost::make_shared<DeferredSemaphore>(5);
  std::atomic<int> running{0};
  std::atomic<int> mostRunning{0};
  std::atomic<int> ran{0};
  std::vector<std::vector<defer_ptr>> results(kThreads);
  OnThreads(kThreads, [&](int t) {
    for (int i = t; i < kRuns; i += kThreads) {
      results[t].push_back(semaphore->run([&]() -> result_ptr {
        const int now = ++running;
        int seen = mostRunning.load();
        while (now > seen && !mostRunning.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        --running;
        ++ran;
        return any_value::create();
      }));
    }
  });
  EXPECT_EQ(ran.load(), kRuns);
  EXPECT_LE(mostRunning.load(), 5);
  EXPECT_GE(mostRunning.load(), 1);
  EXPECT_EQ(semaphore->get_tokens(), 5);
  EXPECT_EQ(semaphore->get_waiting_count(), 0u);
  for (const auto& perThread : results) {
    for (const defer_ptr& d : perThread) ASSERT_TRUE(d->done() && !d->failed());
  }
}

TEST(TwistedThreads, ListMembersOnManyThreadsFireTheListOnce) {
  constexpr int kMembers = 64;
  for (int round = 0; round < 20; ++round) {
    std::vector<defer_ptr> members;
    for (int i = 0; i < kMembers; ++i) members.push_back(boost::make_shared<defer>());
    auto list = defer_list::create(members);
    std::atomic<int> fired{0};
    list->addCallback("count", [&](const result_ptr& r) {
      ++fired;
      return r;
    });
    OnThreads(kThreads, [&](int t) {
      for (int i = t; i < kMembers; i += kThreads) {
        if (i % 5 == 0) {
          members[i]->errback(errcode_failure::create(i));
        } else {
          members[i]->callback(any_value::create(i));
        }
      }
    });
    ASSERT_EQ(fired.load(), 1);
    const auto pairs = list->get_result_list();
    for (int i = 0; i < kMembers; ++i) {
      ASSERT_TRUE(pairs->results[i].second);
      EXPECT_EQ(pairs->results[i].first, i % 5 != 0);
    }
  }
}

TEST(TwistedThreads, PauseAndUnpauseRacingAHandOver) {
  for (int round = 0; round < 300; ++round) {
    defer_ptr inner = boost::make_shared<defer>();
    defer_ptr outer = boost::make_shared<defer>();
    std::atomic<int> afterRuns{0};
    outer->addCallback("wait", [inner](const result_ptr&) -> result_ptr { return inner; });
    outer->addCallback("after", [&](const result_ptr& r) {
      ++afterRuns;
      return r;
    });
    outer->callback(any_value::create());
    ASSERT_EQ(outer->get_paused(), 1);
    std::atomic<bool> toggling{false};
    std::atomic<bool> handedOver{false};
    // Toggles all through the hand-over, so that pauses and unpauses land inside the walk that hands it.
    std::thread toggler([&] {
      for (int i = 0; i < 50 || !handedOver; ++i) {
        outer->pause();
        outer->unpause();
        toggling = true;
      }
    });
    while (!toggling) std::this_thread::yield();
    inner->callback(any_value::create(round));
    handedOver = true;
    toggler.join();
    EXPECT_EQ(outer->get_paused(), 0);
    ASSERT_EQ(afterRuns.load(), 1) << "round " << round;
    EXPECT_TRUE(outer->done());
  }
}

// An entry added to a waiting deferred from one thread while another hands it its awaited result: one walk
// runs the remaining entries, in the order added (the order vector is unguarded, so two walks at once are a
// data race the thread sanitizer reports).
TEST(TwistedThreads, AddCallbacksRacingAHandOverRunsEntriesOnceInOrder) {
  for (int round = 0; round < 500; ++round) {
    defer_ptr inner = boost::make_shared<defer>();
    defer_ptr outer = boost::make_shared<defer>();
    std::vector<std::string> order;
    const auto record = [&order](const char* name) {
      return [&order, name](const result_ptr& r) {
        order.emplace_back(name);
        return r;
      };
    };
    outer->addCallback("wait", [inner](const result_ptr&) -> result_ptr { return inner; });
    outer->addCallback("after", record("after"));
    outer->callback(any_value::create());
    std::atomic<bool> go{false};
    std::thread adder([&] {
      while (!go) std::this_thread::yield();
      outer->addCallback("late", record("late"));
    });
    go = true;
    inner->callback(any_value::create(round));
    adder.join();
    ASSERT_EQ(order, (std::vector<std::string>{"after", "late"})) << "round " << round;
    EXPECT_TRUE(outer->done());
    EXPECT_FALSE(outer->failed());
  }
}

// Producers take blocks and hand them to consumers that read and release them while the producers go on
// carving the same chunks, and end while their last blocks still wait. What each producer wrote is read back
// intact, and every chunk goes back (LeakSanitizer) without a race (ThreadSanitizer).
TEST(TwistedThreads, ArenaBlocksReleasedOnOtherThreads) {
  constexpr int kBlocks = 20000;
  struct Handed {
    std::mutex mutex;
    std::vector<unsigned char*> blocks;
  };
  std::vector<Handed> queues(kThreads / 2);
  std::atomic<int> producing{kThreads / 2};
  std::atomic<long> checked{0};
  OnThreads(kThreads, [&](int t) {
    Handed& queue = queues[t / 2];
    if (t % 2 == 0) {
      for (int i = 0; i < kBlocks; ++i) {
        auto* block = static_cast<unsigned char*>(arena::allocate(1 + i % 200));
        block[0] = static_cast<unsigned char>(i);
        std::lock_guard lock(queue.mutex);
        queue.blocks.push_back(block);
      }
      --producing;
      return;
    }
    for (int released = 0; released < kBlocks;) {
      std::vector<unsigned char*> taken;
      {
        std::lock_guard lock(queue.mutex);
        taken.swap(queue.blocks);
      }
      for (unsigned char* block : taken) {
        if (block[0] == static_cast<unsigned char>(released)) ++checked;
        ++released;
        arena::deallocate(block);
      }
      if (taken.empty()) std::this_thread::yield();
    }
  });
  EXPECT_EQ(producing.load(), 0);
  EXPECT_EQ(checked.load(), static_cast<long>(kBlocks) * (kThreads / 2));
}

}  // namespace
