#pragma once
// The feedback client's registrar hook and its state, for the registrar and for tests.

#include <cstdint>
#include <memory>

namespace zorvappsupport::analytics {
class SDMTransport;
}

namespace zorvappsupport::analytics::Prolongo {

// Creates the feedback transport (when the GUID settings are sound) and listens for state 5.
bool FeedbackInitHook();
// The feedback transport, or null.
std::shared_ptr<SDMTransport> GetFeedbackTransport();
// Feedback events that were accepted but never sent: waiting at state 5, or when the SDK made no instance.
std::uint64_t GetUnsentFeedbackCount();

}  // namespace zorvappsupport::analytics::Prolongo
