// Self-test cases of the progress messages and their station, run by the host after its initializers.
#include <typeinfo>

#include <utest/utest.h>
#include <zorvcore/MessageStation.h>

#include "zorvappsupport/utility/progress/model/ProgressMessages.h"

namespace zorvappsupport::utility {
namespace {

constexpr const char* kSuite = "zorvappsupport.progress.ProgressMessages";

// Depends on the registrar's initializer having run before the test. The second check pins the
// text of the ID, so renaming the station fails here.
UTEST(kSuite, ProgressStationIsRegisteredWhileTheLibraryRuns) {
  ASSERT_TRUE(zorvcore::messaging::IsStationRegistered(GetProgressStationID()));
  ASSERT_EQ(GetProgressStationID(), zorvcore::utility::ImmutableString("zorvprogress"));
}

// The expected ID is recomputed from typeid rather than written as a number, because type names
// differ between compilers. Zero is rejected separately, since a hash that gave zero on both sides
// would otherwise pass.
template <typename MessageT>
bool IdComesFromTheTypeName() {
  const auto id = MessageT::GetStaticMessageID();
  return id != 0 && id == zorvcore::messaging::HashMessageTypeNameToMessageID(typeid(MessageT).name());
}

UTEST(kSuite, MessageIdsComeFromTheirTypeNames) {
  ASSERT_TRUE(IdComesFromTheTypeName<ProgressItemValueChangedMessage>());
  ASSERT_TRUE(IdComesFromTheTypeName<ProgressItemTitleChangedMessage>());
  ASSERT_TRUE(IdComesFromTheTypeName<ProgressItemCancelledMessage>());
  ASSERT_TRUE(IdComesFromTheTypeName<ProgressItemPauseResumeMessage>());
  ASSERT_TRUE(IdComesFromTheTypeName<ProgressCategoryAddedMessage>());
  ASSERT_TRUE(IdComesFromTheTypeName<ProgressCategoryRemovedMessage>());
  ASSERT_TRUE(IdComesFromTheTypeName<ProgressItemAddedMessage>());
  ASSERT_TRUE(IdComesFromTheTypeName<ProgressItemRemovedMessage>());
  ASSERT_TRUE(IdComesFromTheTypeName<ProgressStoppedMessage>());
  // The checks above compare each type only with its own name, so they would not notice two types
  // sharing an ID. This one compares two types directly.
  ASSERT_NE(ProgressCategoryAddedMessage::GetStaticMessageID(), ProgressCategoryRemovedMessage::GetStaticMessageID());
}

}  // namespace
}  // namespace zorvappsupport::utility
