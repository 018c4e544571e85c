// Intrusive counting and weak pointers: the last release destroys, a weak pointer locks to null afterwards,
// also when the last strong reference goes on another thread while weak pointers lock.
#include <gtest/gtest.h>
#include <zorvcore/RefCounted.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zorvcore::utility {
namespace {

// Checks IntrusivePtr and WeakPtr with a small counted class whose destructor adds one to
// sDestroyed. Each test sets that counter to 0 first, then reads RefCount to see how many
// references are held and sDestroyed to see when the object really went. The counter is atomic
// because in the racing test a locking thread may drop the last reference and so run the
// destructor.
std::atomic<int> sDestroyed{0};

class Counted : public RefCountedObjectWithWeakPtr {
 public:
  explicit Counted(int value) : mValue(value) {}
  ~Counted() override { ++sDestroyed; }
  int Value() const { return mValue; }

 private:
  int mValue;
};

class Derived : public Counted {
 public:
  Derived() : Counted(7) {}
};

TEST(RefCounted, LastReleaseDestroysOnce) {
  sDestroyed = 0;
  IntrusivePtr<Counted> first(new Counted(1));
  EXPECT_EQ(first->RefCount(), 1);
  {
    IntrusivePtr<Counted> copy = first;
    // The move hands over the reference of copy without counting again, so first and moved make 2,
    // not 3.
    IntrusivePtr<Counted> moved = std::move(copy);
    EXPECT_FALSE(copy);
    EXPECT_EQ(first->RefCount(), 2);
  }
  EXPECT_EQ(first->RefCount(), 1);
  EXPECT_EQ(sDestroyed, 0);
  first = nullptr;
  EXPECT_EQ(sDestroyed, 1);
}

TEST(RefCounted, DerivedPointersConvertAndAdoptTakesTheCallersReference) {
  sDestroyed = 0;
  IntrusivePtr<Derived> derived(new Derived);
  IntrusivePtr<Counted> base = derived;
  EXPECT_EQ(base->Value(), 7);
  EXPECT_EQ(base->RefCount(), 2);
  // Detach gives up the pointer without releasing it, so raw now carries one reference. Passing
  // true below takes over that one; counting again would leave the object alive at the end.
  Counted* raw = base.Detach();
  EXPECT_EQ(raw->RefCount(), 2);
  IntrusivePtr<Counted> adopted(raw, true);
  EXPECT_EQ(adopted->RefCount(), 2);
  derived = nullptr;
  adopted = nullptr;
  EXPECT_EQ(sDestroyed, 1);
}

TEST(RefCounted, WeakPointersLockUntilTheObjectIsGone) {
  sDestroyed = 0;
  IntrusivePtr<Counted> strong(new Counted(3));
  WeakPtr<Counted> weak(strong);
  WeakPtr<Counted> copy = weak;
  EXPECT_EQ(strong->RefCount(), 1);  // weak pointers hold no reference
  EXPECT_FALSE(weak.Expired());
  EXPECT_EQ(weak.Lock()->Value(), 3);
  strong = nullptr;
  EXPECT_EQ(sDestroyed, 1);
  EXPECT_TRUE(weak.Expired());
  EXPECT_FALSE(weak.Lock());
  EXPECT_FALSE(copy.Lock());
  EXPECT_FALSE(WeakPtr<Counted>().Lock());
}

TEST(RefCounted, WeakLockRacingTheLastReleaseNeverRevivesTheObject) {
  constexpr int kRounds = 2000;
  sDestroyed = 0;
  for (int round = 0; round < kRounds; ++round) {
    IntrusivePtr<Counted> strong(new Counted(round));
    WeakPtr<Counted> weak(strong);
    std::atomic<bool> go{false};
    std::atomic<int> lockedAfterDestroy{0};
    std::vector<std::thread> lockers;
    for (int i = 0; i < 3; ++i) {
      // The lockers spin on go so that their calls to Lock start close to the moment the main
      // thread drops strong.
      lockers.emplace_back([&, round] {
        while (!go.load()) {
        }
        for (int j = 0; j < 50; ++j) {
          // A successful lock keeps the object alive for the check. It may also be the last
          // reference, and then this thread destroys the object.
          if (auto locked = weak.Lock()) {
            if (locked->Value() != round) ++lockedAfterDestroy;
          }
        }
      });
    }
    go = true;
    strong = nullptr;
    // Joined before the checks, since a locker may still hold the object until it ends.
    for (auto& locker : lockers) locker.join();
    EXPECT_EQ(lockedAfterDestroy, 0);
    EXPECT_FALSE(weak.Lock());
  }
  EXPECT_EQ(sDestroyed, kRounds);
}

}  // namespace
}  // namespace zorvcore::utility
