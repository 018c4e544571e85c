#pragma once
// audit: where and on which thread a result of the deferred kit was made, and one event per named callback that
// a walk ran on it, each with its own call stack and thread. For diagnosis only; nothing in the normal flow
// reads it.
//
// Contract: the creation record is captured by the constructor on the constructing thread; add_event is called
// by the walk of the owning deferred (under that deferred's mutex). log and to_string read without a lock, so
// call them when no walk is running on the owner. Copying copies every record; moving leaves the source empty.

#include <cstdint>
#include <string>
#include <vector>

#include "zorvappsupport/Export.h"

namespace twisted {

class ZORVAPPSUPPORT_API audit {
 public:
  // One capture: the call stack (innermost first), a name and the capturing thread's id.
  struct event {
    std::vector<void*> stack;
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
  // Writes the creation record, every event and a closing line to trace channel "defer" at level 3.
  void log() const;
  // The event names joined by "_"; empty without events.
  std::string to_string() const;

  const event& creation() const { return mCreation; }
  const std::vector<event>& events() const { return mEvents; }

  // One line per frame: the frame's description, or "??? <" and its address in signed decimal and ">".
  static std::string stack_text(const std::vector<void*>& stack);

 private:
  event mCreation;
  std::vector<event> mEvents;
};

}  // namespace twisted
