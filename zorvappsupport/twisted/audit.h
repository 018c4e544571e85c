#pragma once
// audit: where and on which thread a result of the deferred kit was made, and one event per named callback that
// a walk ran on it, each with its own call stack and thread. For diagnosis only; nothing in the normal flow
// reads it.
//
// Contract: the creation record is captured by the constructor on the constructing thread; add_event is called
// by the walk of the owning deferred (under that deferred's mutex). log and to_string read without a lock, so
// call them when no walk is running on the owner. Copying copies every record; moving leaves the source empty.
// A capture walks the thread's frame records (the library is built with frame pointers) up to the core
// library's default depth and never calls the unwinder; records live in the kit's per-thread arena (arena.h).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/twisted/arena.h"

namespace twisted {

class ZORVAPPSUPPORT_API audit {
 public:
  // A captured call stack: return addresses, innermost first. Copies are deep; moving leaves the source empty.
  class ZORVAPPSUPPORT_API frames {
   public:
    frames() = default;
    // The calling thread's stack, innermost first: the first frame is this function's own.
    static frames capture();
    frames(const frames& other);
    frames& operator=(const frames& other);
    frames(frames&& other) noexcept;
    frames& operator=(frames&& other) noexcept;
    ~frames();

    bool empty() const { return mCount == 0; }
    std::size_t size() const { return mCount; }
    void* const* begin() const { return mFrames; }
    void* const* end() const { return mFrames + mCount; }
    void* operator[](std::size_t i) const { return mFrames[i]; }
    operator std::span<void* const>() const { return {mFrames, mCount}; }

   private:
    // `inner` followed by `outer`.
    frames(std::span<void* const> inner, std::span<void* const> outer);

    void** mFrames = nullptr;
    std::size_t mCount = 0;
  };

  // While a scope lives, captures on its thread whose stack runs through the scope's frame (a frame address
  // of the function that makes it, as __builtin_frame_address(0) gives it there) walk only up to that frame
  // and take the frames from it outward from one walk, made at the first such capture: they stay in place
  // while the function runs. Scopes nest; each lives on the stack of the function that names its frame.
  class ZORVAPPSUPPORT_API walk_scope {
   public:
    explicit walk_scope(const void* frame) noexcept;
    ~walk_scope();
    walk_scope(const walk_scope&) = delete;
    walk_scope& operator=(const walk_scope&) = delete;

   private:
    friend class audit;
    static constexpr std::size_t kMostFrames = 64;

    // The frames from the scope's frame outward.
    std::span<void* const> outward();

    const void* mFrame;
    walk_scope* mOuter;
    std::size_t mCount;  // kMostFrames + 1 until found
    void* mFrames[kMostFrames];
    frames mEventStack;  // of the walk's events, all recorded at one place: taken at the first
  };

  // One capture: the call stack, a name and the capturing thread's id.
  struct event {
    frames stack;
    std::string name;
    std::uint32_t thread = 0;
  };

  // Captures the creation record, named "creator", on the calling thread.
  audit();
  audit(const audit& other) = default;
  audit& operator=(const audit& other) = default;
  audit(audit&& other) noexcept;
  audit& operator=(audit&& other) noexcept;

  // Appends an event with a fresh call stack, `name` and the calling thread's id.
  void add_event(const std::string& name);
  void add_event(std::string&& name);
  // Makes room for `count` more events at once (growing at least geometrically).
  void reserve_events(std::size_t count);
  // Writes the creation record, every event and a closing line to trace channel "defer" at level 3.
  void log() const;
  // The event names joined by "_"; empty without events.
  std::string to_string() const;

  const event& creation() const { return mCreation; }
  std::span<const event> events() const { return mEvents; }

  // One line per frame: the frame's description, or "??? <" and its address in signed decimal and ">".
  static std::string stack_text(std::span<void* const> stack);

 private:
  friend class defer;

  // add_event for the walk of `scope`, which records all its events at one call site under the same frames:
  // the stack is taken at its first event and is the same for the others.
  void add_event(std::string&& name, walk_scope& scope);

  event mCreation;
  std::vector<event, arena_allocator<event>> mEvents;
};

}  // namespace twisted
