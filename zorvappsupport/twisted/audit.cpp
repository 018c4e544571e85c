#include "zorvappsupport/twisted/audit.h"

#include <cstdint>
#include <ostream>
#include <utility>

#include <zorvcore/Callstack.h>
#include <zorvcore/ThreadName.h>
#include <zorvcore/Trace.h>

namespace twisted {
namespace {

constexpr const char* kChannel = "defer";
constexpr int kLevel = 3;

audit::event Capture(std::string name) {
  return audit::event{zorvcore::debug::GenerateStackTrace(zorvcore::debug::GetDefaultCallstackDepth()),
                      std::move(name), zorvcore::threads::GetCurrentThreadID()};
}

}  // namespace

audit::audit() : mCreation(Capture("creator")) {}

audit::audit(audit&& other) noexcept
    : mCreation(std::exchange(other.mCreation, {})), mEvents(std::exchange(other.mEvents, {})) {}

audit& audit::operator=(audit&& other) noexcept {
  mCreation = std::exchange(other.mCreation, {});
  mEvents = std::exchange(other.mEvents, {});
  return *this;
}

void audit::add_event(const std::string& name) { mEvents.push_back(Capture(name)); }

std::string audit::to_string() const {
  std::string text;
  for (const event& e : mEvents) {
    if (!text.empty()) text += '_';
    text += e.name;
  }
  return text;
}

std::string audit::stack_text(const std::vector<void*>& stack) {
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
  for (const event& e : mEvents) {
    ZORV_TRACE(kLevel, kChannel,
               "Event name: " << e.name << ", thread: " << e.thread << ", stack: " << std::endl
                              << stack_text(e.stack) << "\r\n");
  }
  ZORV_TRACE(kLevel, kChannel, "-----------------------------" << "\r\n");
}

}  // namespace twisted
