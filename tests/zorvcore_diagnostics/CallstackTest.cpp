// Call stacks are real frames: taken inside the platform they name its functions, and skipping works.

#include <gtest/gtest.h>

#include <zorvcore/Assert.h>
#include <zorvcore/Callstack.h>

#include <dlfcn.h>

#include <filesystem>

namespace {

using namespace zorvcore::debug;

TEST(Callstack, FramesNameThePlatformFunctionsOnTheStack) {
  Callstack inSink;
  AssertSink previous = SetAssertSink([&inSink](const AssertReport&) {
    inSink = GenerateCallstack(GetDefaultCallstackDepth());
    return false;
  });
  DoSimpleAssert("f", 1, "fn", "c", "");
  SetAssertSink(std::move(previous));
  const std::string described = DescribeCallstack(inSink);
  EXPECT_NE(described.find("libzorvcore.so!zorvcore::debug::DoSimpleAssert("), std::string::npos) << described;
  EXPECT_NE(described.find("libzorvcore.so!zorvcore::debug::ReportAssert("), std::string::npos) << described;
}

TEST(Callstack, StartsAtTheCallerAndHonoursDepthAndSkip) {
  const Callstack frames = GenerateCallstack(4);
  ASSERT_EQ(frames.size(), 4u);
  // The innermost frame is this test, in the test binary, not the capture function itself.
  EXPECT_EQ(DefaultStringStackFrameDescription(frames[0]).find("libzorvcore"), std::string::npos);
  const Callstack skipped = GenerateStackTrace(3, 1);
  ASSERT_EQ(skipped.size(), 3u);
  EXPECT_EQ(skipped[0], frames[1]);  // the same return address: the call into this test
}

TEST(Callstack, UnknownAddressesHaveNoDescription) {
  EXPECT_EQ(DefaultStringStackFrameDescription(nullptr), "");
  EXPECT_EQ(DescribeCallstack({nullptr}), "??? <0x0>\n");
}

TEST(Callstack, ModuleBaseAddressesByFileName) {
  struct Module {
    const void* inside;  // an address of the module
  };
  for (const Module module : {Module{__builtin_return_address(0)},  // this test program
                              Module{reinterpret_cast<const void*>(&::dladdr)},                // libc
                              Module{reinterpret_cast<const void*>(&GetDefaultCallstackDepth)}}) {
    Dl_info info{};
    ASSERT_NE(::dladdr(module.inside, &info), 0);
    const std::string name = std::filesystem::path(info.dli_fname).filename().string();
    SCOPED_TRACE(name);
    EXPECT_EQ(GetModuleBaseAddress(name), reinterpret_cast<std::uintptr_t>(info.dli_fbase));
    // The "module+0x..." form counts from that base.
    const auto offset = reinterpret_cast<std::uintptr_t>(module.inside) - GetModuleBaseAddress(name);
    EXPECT_NE(DefaultStringStackFrameDescription(module.inside).find(name), std::string::npos);
    EXPECT_LT(offset, std::uintptr_t{1} << 32);
  }
  EXPECT_EQ(GetModuleBaseAddress("no-such-module.so"), 0u);
  EXPECT_EQ(GetModuleBaseAddress(""), 0u);
}

}  // namespace
