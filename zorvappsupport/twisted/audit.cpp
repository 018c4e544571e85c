/*
 * Captures call stacks from frame records, keeps them in arena blocks and turns them into trace
 * text or a joined list of names. Walk scopes form a per-thread chain through tCapture. A capture
 * walks only as far as the innermost scope's frame, then takes the remaining frames from that
 * scope, which finds them once with the help of the next scope outward. Scopes must end on their
 * own thread in reverse order of creation, since each destructor puts back the scope it found.
 */
#include "zorvappsupport/twisted/audit.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <utility>

#include <zorvcore/Callstack.h>
#include <zorvcore/ThreadName.h>
#include <zorvcore/Trace.h>

namespace twisted {
namespace {

constexpr const char* kChannel = "defer";
constexpr int kLevel = 3;
constexpr std::size_t kMostFrames = 64;
// 65 cannot be a real count, as stored walks stop at 64, so it marks a scope not yet walked; 0
// would be a valid result.
constexpr std::size_t kNotFound = kMostFrames + 1;

// What captures on this thread share: the innermost walk scope, and the thread's id once asked for.
struct capture_thread {
  audit::walk_scope* innermost = nullptr;
  // 0 means not asked yet.
  std::uint32_t id = 0;
};
thread_local capture_thread tCapture;

std::uint32_t current_thread_id() {
  capture_thread& thread = tCapture;
  if (thread.id == 0) thread.id = zorvcore::threads::GetCurrentThreadID();
  return thread.id;
}

// Appends the frames of `outward` to the `count` frames of `frames`, up to `depth` in all.
std::size_t append(void** frames, std::size_t count, std::size_t depth, std::span<void* const> outward) {
  // Needs count <= depth, or the unsigned subtraction wraps. With count 60, depth 64 and 10
  // outward frames, 4 are copied and 64 is returned.
  const std::size_t more = std::min(outward.size(), depth - count);
  if (more != 0) std::memcpy(frames + count, outward.data(), more * sizeof(void*));
  return count + more;
}

// `inner` then `outer`, in a block of the arena (none when both are empty).
void** join_frames(std::span<void* const> inner, std::span<void* const> outer) {
  const std::size_t count = inner.size() + outer.size();
  // A null block with count 0 is a valid empty stack: begin equals end, and the arena ignores null
  // on release.
  if (count == 0) return nullptr;
  auto** joined = static_cast<void**>(arena::allocate(count * sizeof(void*)));
  if (!inner.empty()) std::memcpy(joined, inner.data(), inner.size() * sizeof(void*));
  if (!outer.empty()) std::memcpy(joined + inner.size(), outer.data(), outer.size() * sizeof(void*));
  return joined;
}

}  // namespace

audit::walk_scope::walk_scope(const void* frame) noexcept
    : mFrame(frame), mOuter(tCapture.innermost), mCount(kNotFound) {
  tCapture.innermost = this;
}

audit::walk_scope::~walk_scope() { tCapture.innermost = mOuter; }

std::span<void* const> audit::walk_scope::outward() {
  if (mCount == kNotFound) {
    bool stopped = false;
    // Walks from this scope's frame to the next scope's frame, or as far as the walk goes when
    // there is none. A true `stopped` is taken to mean that an outer scope exists, whose frames
    // complete the list. With 5 frames here and 20 outward, mCount becomes 25 and later calls
    // return them without walking.
    mCount = zorvcore::debug::CaptureFrameRecords(mFrame, mOuter != nullptr ? mOuter->mFrame : nullptr,
                                                         mFrames, kMostFrames, stopped);
    if (stopped) mCount = append(mFrames, mCount, kMostFrames, mOuter->outward());
  }
  return {mFrames, mCount};
}

// Kept out of line and out of tail position, so that the first frame is always the caller's.
__attribute__((noinline)) audit::frames audit::frames::capture() {
  void* captured[kMostFrames];
  // Read once for the whole process, so later changes to the default depth have no effect. The cap
  // keeps the walk within `captured`.
  static const std::size_t depth = std::min(zorvcore::debug::GetDefaultCallstackDepth(), kMostFrames);
  walk_scope* const scope = tCapture.innermost;
  bool stopped = false;
  const std::size_t count = zorvcore::debug::CaptureFrameRecords(
      nullptr, scope != nullptr ? scope->mFrame : nullptr, captured, depth, stopped);
  asm volatile("" ::: "memory");
  std::span<void* const> outer;
  if (stopped) {
    outer = scope->outward();
    // Trims only this view; the scope's stored frames stay whole for other captures. With depth
    // 64, 10 frames captured and 60 outward, the first 54 are used.
    outer = outer.first(std::min(outer.size(), depth - count));
  }
  // Both spans point at storage on the stack, so the constructor copies them into an arena block
  // before this function returns.
  return frames(std::span<void* const>(captured, count), outer);
}

audit::frames::frames(std::span<void* const> inner, std::span<void* const> outer)
    : mFrames(join_frames(inner, outer)), mCount(inner.size() + outer.size()) {}

audit::frames::frames(const frames& other) : frames(other, {}) {}

audit::frames& audit::frames::operator=(const frames& other) {
  // The copy is complete before the old block is released, so a failed allocation leaves this
  // object unchanged.
  if (this != &other) *this = frames(other);
  return *this;
}

audit::frames::frames(frames&& other) noexcept
    : mFrames(std::exchange(other.mFrames, nullptr)), mCount(std::exchange(other.mCount, 0)) {}

audit::frames& audit::frames::operator=(frames&& other) noexcept {
  // Without this test a self-move would release the block and then keep pointing at it.
  if (this != &other) {
    arena::deallocate(mFrames);
    mFrames = std::exchange(other.mFrames, nullptr);
    mCount = std::exchange(other.mCount, 0);
  }
  return *this;
}

audit::frames::~frames() { arena::deallocate(mFrames); }

audit::audit() : mCreation{frames::capture(), "creator", current_thread_id()} {}

audit::audit(audit&& other) noexcept
    : mCreation(std::exchange(other.mCreation, {})), mEvents(std::exchange(other.mEvents, {})) {}

audit& audit::operator=(audit&& other) noexcept {
  // No self test is needed: the exchange holds the old value in a temporary and hands it back.
  mCreation = std::exchange(other.mCreation, {});
  mEvents = std::exchange(other.mEvents, {});
  return *this;
}

void audit::reserve_events(std::size_t count) {
  const std::size_t needed = mEvents.size() + count;
  // Reserving exactly what is needed could reallocate on every call. With 10 events, capacity 10
  // and one more wanted, this asks for 20, not 11.
  if (needed > mEvents.capacity()) mEvents.reserve(std::max(needed, 2 * mEvents.capacity()));
}

void audit::add_event(const std::string& name) { mEvents.push_back(event{frames::capture(), name, current_thread_id()}); }

void audit::add_event(std::string&& name) {
  mEvents.push_back(event{frames::capture(), std::move(name), current_thread_id()});
}

void audit::add_event(std::string&& name, walk_scope& scope) {
  // The walk over the frames happens once per scope; each event then gets its own deep copy, so it
  // stays valid after the scope ends.
  if (scope.mEventStack.empty()) scope.mEventStack = frames::capture();
  mEvents.push_back(event{scope.mEventStack, std::move(name), current_thread_id()});
}

std::string audit::to_string() const {
  std::string text;
  for (const event& e : mEvents) {
    // The separator depends on the text so far, not on the position: "a" and "b" give "a_b", while
    // an empty first name adds no leading "_". The creation record is not in mEvents, so "creator"
    // does not appear.
    if (!text.empty()) text += '_';
    text += e.name;
  }
  return text;
}

std::string audit::stack_text(std::span<void* const> stack) {
  std::string text;
  for (void* frame : stack) {
    const std::string description = zorvcore::debug::DefaultStringStackFrameDescription(frame);
    if (description.empty()) {
      text += "??? <" + std::to_string(reinterpret_cast<std::intptr_t>(frame)) + ">";
    } else {
      text += description;
    }
    text += '\n';
  }
  return text;
}

void audit::log() const {
  ZORV_TRACE(kLevel, kChannel,
             "audit, created from thread: " << mCreation.thread << " , #events: " << mEvents.size()
                                            << " , stack: " << std::endl
                                            << stack_text(mCreation.stack) << "\r\n");
  // Events come out in the order they were added, after the creation record, which is kept apart
  // from them.
  for (const event& e : mEvents) {
    ZORV_TRACE(kLevel, kChannel,
               "Event name: " << e.name << ", thread: " << e.thread << ", stack: " << std::endl
                              << stack_text(e.stack) << "\r\n");
  }
  ZORV_TRACE(kLevel, kChannel, "-----------------------------" << "\r\n");
}

}  // namespace twisted
