/*
 * Keeps a signal's slots ordered by position and lets connections take them out again. The core
 * owns the slots, while slots and connections refer back through weak pointers, so a connection
 * may outlive its signal. A mutex guards the list, and mCount mirrors its size so that Snapshot
 * can skip the lock when there is nothing to call.
 */
#include <zorvcore/Signal.h>

#include <algorithm>

namespace zorvcore::messaging {
namespace detail {

void SlotBase::Disconnect() {
  // The gate closes before the removal because a Snapshot taken earlier can still hold this slot.
  mGate.Close(mWaitOnDisconnect);
  if (auto owner = mOwner.lock()) owner->Remove(this);
}

void SignalCore::Add(const std::shared_ptr<SlotBase>& slot) {
  slot->mOwner = weak_from_this();
  std::lock_guard<std::mutex> lock(mMutex);
  // Finds the place behind slots of equal position, so they keep the order in which they were
  // added: a new 5 goes last in 0, 5, 5.
  const auto after = std::upper_bound(
      mSlots.begin(), mSlots.end(), slot->Position(),
      [](int position, const std::shared_ptr<SlotBase>& entry) { return position < entry->Position(); });
  mSlots.insert(after, slot);
  mCount.store(mSlots.size(), std::memory_order_release);
}

void SignalCore::Remove(const SlotBase* slot) {
  std::shared_ptr<SlotBase> removed;  // released after the lock
  std::lock_guard<std::mutex> lock(mMutex);
  const auto found = std::find_if(mSlots.begin(), mSlots.end(),
                                  [slot](const std::shared_ptr<SlotBase>& entry) { return entry.get() == slot; });
  if (found != mSlots.end()) {
    removed = std::move(*found);
    mSlots.erase(found);
    mCount.store(mSlots.size(), std::memory_order_release);
  }
}

std::vector<std::shared_ptr<SlotBase>> SignalCore::Snapshot() const {
  if (mCount.load(std::memory_order_acquire) == 0) return {};
  std::lock_guard<std::mutex> lock(mMutex);
  return mSlots;
}

void SignalCore::DisconnectAll() {
  std::vector<std::shared_ptr<SlotBase>> slots;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    slots.swap(mSlots);
    mCount.store(0, std::memory_order_release);
  }
  // Runs without the lock, since each Disconnect calls Remove, which takes the same mutex and then
  // finds the slot already gone.
  for (const auto& slot : slots) slot->Disconnect();
}

std::size_t SignalCore::Count() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mSlots.size();
}

}  // namespace detail

void Connection::Disconnect() const {
  if (auto slot = mSlot.lock()) slot->Disconnect();
}

bool Connection::Connected() const {
  const auto slot = mSlot.lock();
  return slot && slot->Connected();
}

ScopedConnection& ScopedConnection::operator=(ScopedConnection&& other) noexcept {
  // Without this test, assigning an object to itself would disconnect its own slot.
  if (this != &other) {
    mConnection.Disconnect();
    mConnection = other.Release();
  }
  return *this;
}

ScopedConnection& ScopedConnection::operator=(Connection connection) {
  mConnection.Disconnect();
  mConnection = std::move(connection);
  return *this;
}

void ScopedConnection::Disconnect() {
  mConnection.Disconnect();
  mConnection = Connection();
}

// Hands the connection over still connected and leaves this object empty.
Connection ScopedConnection::Release() { return std::exchange(mConnection, Connection()); }

}  // namespace zorvcore::messaging
