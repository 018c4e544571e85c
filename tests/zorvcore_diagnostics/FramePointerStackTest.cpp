// Stack captures along frame pointers: every frame of a deep recursion is there, in order, also on a thread
// with a small stack; the cheap capture stops where the frame records end; thread ids are the kernel's and
// differ between threads.

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <thread>
#include <vector>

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

// The same recursion captured along the frame records alone. The level numbered `stopLevel` notes its frame on
// the way down; at the bottom `stopped` holds a capture that ends before that record, `outer` one that starts
// there, and `whole` one that does neither.
struct RecordCapture {
  std::vector<void*> whole;
  std::vector<void*> stopped;
  std::vector<void*> outer;
  bool stoppedThere = false;
};

std::vector<void*> CaptureRecords(const void* start, const void* stop, bool& stopped) {
  std::vector<void*> frames(1024);
  frames.resize(CaptureFrameRecords(start, stop, frames.data(), frames.size(), stopped));
  return frames;
}

__attribute__((noinline)) RecordCapture CaptureRecordsBelow(int levels, int stopLevel, const void* stop) {
  if (levels == stopLevel) stop = __builtin_frame_address(0);
  if (levels > 0) {
    RecordCapture capture = CaptureRecordsBelow(levels - 1, stopLevel, stop);
    asm volatile("" ::: "memory");
    return capture;
  }
  RecordCapture capture;
  bool ignored = false;
  // The three walks start at this level's own record: their first frames, returns into CaptureRecords, agree.
  const void* here = __builtin_frame_address(0);
  capture.whole = CaptureRecords(here, nullptr, ignored);
  capture.stopped = CaptureRecords(here, stop, capture.stoppedThere);
  capture.outer = CaptureRecords(stop, nullptr, ignored);
  return capture;
}

TEST(FramePointerStack, FrameRecordCaptureStartsAtTheCallerAndGoesPastTheRecursion) {
  bool stopped = true;
  std::vector<void*> frames(4);
  frames.resize(CaptureFrameRecords(nullptr, nullptr, frames.data(), frames.size(), stopped));
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_FALSE(stopped);
  // The innermost frame is the caller, in this binary, not the capture itself.
  EXPECT_EQ(DefaultStringStackFrameDescription(frames[0]).find("libzorvcore"), std::string::npos);
  // Every level of the recursion has its record, and the walk goes on past them to the test's callers.
  const RecordCapture capture = CaptureRecordsBelow(40, -1, nullptr);
  EXPECT_GT(capture.whole.size(), 41u);
  EXPECT_EQ(CaptureFrameRecords(nullptr, nullptr, frames.data(), 0, stopped), 0u);
  EXPECT_FALSE(stopped);
}

// A walk from the bottom level's record that stops at level 10's record holds the ten return addresses of levels
// 0 to 9 (into levels 1 to 10); one that starts at level 10's record holds the rest.
TEST(FramePointerStack, FrameRecordCaptureStopsAndStartsAtAGivenRecord) {
  const RecordCapture capture = CaptureRecordsBelow(20, 10, nullptr);
  EXPECT_TRUE(capture.stoppedThere);
  ASSERT_EQ(capture.stopped.size(), 10u);
  std::vector<void*> joined = capture.stopped;
  joined.insert(joined.end(), capture.outer.begin(), capture.outer.end());
  EXPECT_EQ(joined, capture.whole);
  // A stop that the walk never meets changes nothing.
  const RecordCapture missed = CaptureRecordsBelow(20, -1, &capture);
  EXPECT_FALSE(missed.stoppedThere);
  EXPECT_EQ(missed.stopped.size(), missed.whole.size());
}

// A capture from a function whose own frame record is broken, when asked (its saved frame pointer spoiled for
// the time of the capture): the walk then ends at that record, with the two frames up to it, and reaches for
// nothing else.
__attribute__((noinline)) std::vector<void*> CaptureWithRecord(bool broken) {
  auto** record = static_cast<void**>(__builtin_frame_address(0));
  void* const saved = record[0];
  if (broken) record[0] = reinterpret_cast<void*>(8);
  asm volatile("" ::: "memory");
  std::vector<void*> frames(16, nullptr);
  bool stopped = false;
  frames.resize(CaptureFrameRecords(nullptr, nullptr, frames.data(), frames.size(), stopped));
  asm volatile("" ::: "memory");
  record[0] = saved;
  asm volatile("" ::: "memory");
  return frames;
}

TEST(FramePointerStack, FrameRecordCaptureEndsAtABrokenRecord) {
  std::vector<void*> captured[2];
  for (const bool broken : {false, true}) captured[broken] = CaptureWithRecord(broken);  // one call site
  const std::vector<void*>& whole = captured[0];
  const std::vector<void*>& cut = captured[1];
  ASSERT_GT(whole.size(), 2u);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0], whole[0]);
  EXPECT_EQ(cut[1], whole[1]);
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
