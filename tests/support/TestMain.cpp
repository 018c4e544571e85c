// Entry of every ctest binary: googletest's main, run with the platform's test controls in place.
#include <gtest/gtest.h>

#include "TestEnvironment.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  zorvtest::TestEnvironment environment;
  return RUN_ALL_TESTS();
}
