// The core pieces the progress model added: checked numeric casts and listeners held by plain pointer.
#include <gtest/gtest.h>
#include <zorvcore/Assert.h>
#include <zorvcore/MainThread.h>
#include <zorvcore/MessageStation.h>
#include <zorvcore/NumericCast.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

TEST(NumericCast, ConvertsWhatFitsAndAssertsOnTheRest) {
  zorvcore::debug::ScAssertCapture asserts;
  EXPECT_EQ(zorvcore::NumericCast<std::int8_t>(127), 127);
  EXPECT_EQ(zorvcore::NumericCast<std::int64_t>(-1.9e18), static_cast<std::int64_t>(-1.9e18));
  EXPECT_EQ(zorvcore::NumericCast<std::uint32_t>(std::uint64_t{4294967295u}), 4294967295u);
  // The first three values fit and pass silently. 1e300 is beyond float, so the result is clamped
  // to the largest float and raises the one assertion counted below.
  EXPECT_EQ(zorvcore::NumericCast<float>(1e300), std::numeric_limits<float>::max());
  EXPECT_EQ(asserts.Count(), 1u);

  // The upper limit is 2^63 - 1, about 9.223e18, so 9.2e18 fits and 9.3e18 does not. The last
  // value looks like the exact maximum, but a double cannot hold it and rounds to 2^63, one too
  // many.
  const struct {
    double value;
    bool fits;
  } cases[] = {{9.2e18, true},
               {9.3e18, false},
               {-9.2e18, true},
               {-9.3e18, false},
               {std::nan(""), false},
               {std::numeric_limits<double>::infinity(), false},
               {9223372036854775807.0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(zorvcore::numeric::NumericCastFits<std::int64_t>(c.value), c.fits);
    EXPECT_EQ(zorvcore::TryNumericCast<std::int64_t>(c.value).has_value(), c.fits);
  }
  // Out-of-range values go to the nearest limit, so -1 becomes 0 for an unsigned type. NaN has no
  // nearest limit and gives 0.
  EXPECT_EQ(zorvcore::NumericCast<std::int64_t>(1e19), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(zorvcore::NumericCast<std::int64_t>(std::nan("")), 0);
  EXPECT_EQ(zorvcore::NumericCast<std::uint8_t>(-1), 0);
  EXPECT_TRUE(asserts.Contains("NumericCastFits(value)"));
}

// Counts messages of whatever type, so the tests can tell deliveries apart by number only.
class CountingListener : public zorvcore::messaging::Listener {
 public:
  void ListenToMessage(const zorvcore::messaging::Message&) override { ++mCount; }
  int mCount = 0;
};

class Ping : public zorvcore::messaging::MessageImpl<Ping> {};

TEST(RawPtrListener, ReceivesUntilRemovedOrDestroyed) {
  zorvcore::threads::RegisterMainThread();
  const auto station = zorvcore::messaging::UniqueStationID();
  ASSERT_TRUE(zorvcore::messaging::RegisterStation(station));
  CountingListener listener;
  // Null and a second registration of the same pointer are both refused. The send below therefore
  // reaches 1 listener, not 2.
  EXPECT_FALSE(zorvcore::messaging::AddRawPtrListener(station, nullptr));
  EXPECT_TRUE(zorvcore::messaging::AddRawPtrListener(station, &listener));
  EXPECT_FALSE(zorvcore::messaging::AddRawPtrListener(station, &listener));
  EXPECT_EQ(zorvcore::messaging::SendMessageToStation(station, Ping()), 1u);
  EXPECT_TRUE(zorvcore::messaging::PostMessageToUIThread(station, Ping(), false));
  // The posted message needs the main thread's queue to run before the count is read: one sent
  // plus one posted makes 2.
  zorvcore::threads::PumpMainThreadUntilIdle(std::chrono::seconds(5));
  EXPECT_EQ(listener.mCount, 2);
  EXPECT_TRUE(zorvcore::messaging::RemoveRawPtrListener(station, &listener));
  EXPECT_FALSE(zorvcore::messaging::RemoveRawPtrListener(station, &listener));
  // The station is still registered, so only the removed listener explains why the count stays at
  // 2.
  zorvcore::messaging::SendMessageToStation(station, Ping());
  EXPECT_EQ(listener.mCount, 2);
  {
    // Destroyed at the end of the block without being removed first. Were its pointer still held,
    // the next send would call into a dead object.
    CountingListener shortLived;
    zorvcore::messaging::AddRawPtrListener(station, &shortLived);
  }
  EXPECT_EQ(zorvcore::messaging::SendMessageToStation(station, Ping()), 0u);  // its destructor removed it
  zorvcore::messaging::DisposeStation(station);
}

}  // namespace
