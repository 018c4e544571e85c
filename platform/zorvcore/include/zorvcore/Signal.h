#pragma once
// Signal<void(Args...)>: a list of slots called one after the other, in the order of their positions (equal
// positions in the order of connection), on the thread that fires the signal.
//
// Contract:
// - Firing takes a snapshot of the slots under the signal's lock and calls them outside it; a slot may
//   connect, disconnect or fire again. A slot connected while the signal fires is not called by that firing.
// - A slot that is disconnected is not called after Disconnect returns, except by a call already in
//   progress. With the policy kDisconnectWaitsForCalls, Disconnect (and DisconnectAll) also wait for calls in
//   progress on other threads; a slot may still disconnect itself from inside its call.
// - Dropping a Connection leaves the slot connected; a ScopedConnection disconnects when destroyed. Both stay
//   valid (and inert) after the signal is gone.
// - An exception thrown by a slot leaves the firing call; the slots after it are not called.

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <zorvcore/CallGate.h>

namespace zorvcore::messaging {

// Position given to slots connected without one: after every slot connected so far.
constexpr int kConnectAtEnd = INT_MAX;

// Second template argument of Signal.
enum SignalDisconnectPolicy : int {
  kDisconnectReturnsAtOnce = 0,
  kDisconnectWaitsForCalls = 1,
};

namespace detail {

class SignalCore;

// One connected slot, shared by the signal's list, its snapshots and the connections.
class SlotBase {
 public:
  SlotBase(int position, bool waitOnDisconnect) : mPosition(position), mWaitOnDisconnect(waitOnDisconnect) {}
  virtual ~SlotBase() = default;
  SlotBase(const SlotBase&) = delete;
  SlotBase& operator=(const SlotBase&) = delete;

  void Disconnect();
  bool Connected() const { return mGate.IsOpen(); }

  CallGate& Gate() { return mGate; }
  int Position() const { return mPosition; }

 private:
  friend class SignalCore;
  CallGate mGate;
  const int mPosition;
  const bool mWaitOnDisconnect;
  std::weak_ptr<SignalCore> mOwner;
};

// The slot list of a signal; outlives the signal while connections or snapshots refer to it.
class SignalCore : public std::enable_shared_from_this<SignalCore> {
 public:
  void Add(const std::shared_ptr<SlotBase>& slot);
  void Remove(const SlotBase* slot);
  std::vector<std::shared_ptr<SlotBase>> Snapshot() const;
  void DisconnectAll();
  std::size_t Count() const;

 private:
  mutable std::mutex mMutex;
  std::vector<std::shared_ptr<SlotBase>> mSlots;  // sorted by position, stable for equal positions
  std::atomic<std::size_t> mCount{0};             // mSlots.size(), written under mMutex: a firing of a signal
                                                  // without slots takes no lock
};

template <typename... Args>
class Slot final : public SlotBase {
 public:
  Slot(std::function<void(Args...)> function, int position, bool waitOnDisconnect)
      : SlotBase(position, waitOnDisconnect), mFunction(std::move(function)) {}
  const std::function<void(Args...)>& Function() const { return mFunction; }

 private:
  const std::function<void(Args...)> mFunction;
};

}  // namespace detail

// A handle on one connection. Copies refer to the same connection.
class Connection {
 public:
  Connection() = default;
  explicit Connection(std::weak_ptr<detail::SlotBase> slot) : mSlot(std::move(slot)) {}

  void Disconnect() const;
  bool Connected() const;

 private:
  std::weak_ptr<detail::SlotBase> mSlot;
};

// Owns a connection and disconnects it when destroyed or replaced.
class ScopedConnection {
 public:
  ScopedConnection() = default;
  ScopedConnection(Connection connection) : mConnection(std::move(connection)) {}  // NOLINT: implicit by design
  ~ScopedConnection() { mConnection.Disconnect(); }
  ScopedConnection(ScopedConnection&& other) noexcept : mConnection(other.Release()) {}
  ScopedConnection& operator=(ScopedConnection&& other) noexcept;
  ScopedConnection& operator=(Connection connection);
  ScopedConnection(const ScopedConnection&) = delete;
  ScopedConnection& operator=(const ScopedConnection&) = delete;

  void Disconnect();
  bool Connected() const { return mConnection.Connected(); }
  // Gives up ownership: the slot stays connected.
  Connection Release();

 private:
  Connection mConnection;
};

template <typename Signature, int kDisconnectPolicy = kDisconnectReturnsAtOnce>
class Signal;

template <typename... Args, int kDisconnectPolicy>
class Signal<void(Args...), kDisconnectPolicy> {
 public:
  using SlotFunction = std::function<void(Args...)>;

  Signal() : mCore(std::make_shared<detail::SignalCore>()) {}
  ~Signal() { mCore->DisconnectAll(); }
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  // Moving takes the slots along; the moved-from signal is left empty.
  Signal(Signal&& other) noexcept
      : mCore(std::exchange(other.mCore, std::make_shared<detail::SignalCore>())) {}
  // Assigning a signal disconnects every slot of this one first.
  Signal& operator=(Signal&& other) noexcept {
    if (this != &other) {
      mCore->DisconnectAll();
      mCore = std::exchange(other.mCore, std::make_shared<detail::SignalCore>());
    }
    return *this;
  }

  // Connects `slot` at `position` (lower positions are called first). An empty function connects nothing.
  Connection Connect(SlotFunction slot, int position = kConnectAtEnd) {
    if (!slot) return Connection();
    auto entry = std::make_shared<detail::Slot<Args...>>(std::move(slot), position,
                                                         kDisconnectPolicy == kDisconnectWaitsForCalls);
    mCore->Add(entry);
    return Connection(entry);
  }

  void operator()(Args... args) const { Fire(args...); }
  void Fire(Args... args) const {
    for (const auto& entry : mCore->Snapshot()) {
      detail::ScGateCall call(entry->Gate());
      if (call.Entered()) static_cast<const detail::Slot<Args...>&>(*entry).Function()(args...);
    }
  }

  void DisconnectAll() { mCore->DisconnectAll(); }
  // Slots connected now.
  std::size_t GetNumConnections() const { return mCore->Count(); }
  bool Empty() const { return GetNumConnections() == 0; }

 private:
  std::shared_ptr<detail::SignalCore> mCore;
};

}  // namespace zorvcore::messaging
