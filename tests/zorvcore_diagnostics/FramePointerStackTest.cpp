// Stack captures along frame pointers: every frame of a deep recursion is there, in order, also on a thread
// with a small stack; thread ids are the kernel's and differ between threads.

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <thread>

#include <zorvcore/Callstack.h>
#include <zorvcore/ThreadName.h>
#include <zorvcore/Trace.h>

namespace {

using namespace zorvcore::debug;

// Captures `depth` frames below `levels` calls of itself.
__attribute__((noinline)) Callstack CaptureBelow(int levels, std::size_t depth) {
  if (levels > 0) {
    Callstack frames = CaptureBelow(levels - 1, depth);
    asm volatile("" ::: "memory");  // keeps the call out of tail position
    return frames;
  }
  return GenerateCallstack(depth);
}

void ExpectRecursionFrames(std::size_t depth) {
  const Callstack frames = CaptureBelow(40, depth);
  ASSERT_EQ(frames.size(), depth);
  // frames[0] returns into the innermost call; the next ones all return to the same place inside the recursion.
  for (std::size_t i = 2; i < depth; ++i) EXPECT_EQ(frames[i], frames[1]) << i;
  EXPECT_NE(frames[0], frames[1]);
}

TEST(FramePointerStack, DeepRecursionGivesEveryFrame) { ExpectRecursionFrames(32); }

TEST(FramePointerStack, WorksOnASmallStack) {
  std::function<void()> body = [] { ExpectRecursionFrames(24); };
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 128 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* argument) -> void* {
                  (*static_cast<std::function<void()>*>(argument))();
                  return nullptr;
                },
                &body),
            0);
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

TEST(ThreadID, IsTheKernelIdAndDiffersBetweenThreads) {
  const std::uint32_t here = zorvcore::threads::GetCurrentThreadID();
  EXPECT_EQ(here, zorvcore::threads::GetCurrentThreadID());
  // The trace records carry the same id.
  ScTraceLevel level("thread-id-test", 1);
  ScTraceCapture traces;
  Trace(1, "thread-id-test", std::string_view("x"));
  ASSERT_EQ(traces.Count(), 1u);
  EXPECT_EQ(traces.Records()[0].threadId, here);
  std::uint32_t other = 0;
  std::thread([&] { other = zorvcore::threads::GetCurrentThreadID(); }).join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, here);
}

}  // namespace
