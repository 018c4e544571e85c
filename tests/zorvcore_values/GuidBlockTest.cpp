// Guids drawn from the per-thread random block: all different, and a forked child never repeats its parent's.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>
#include <vector>

#include <zorvcore/Guid.h>

namespace {

using zorvcore::utility::Guid;

TEST(GuidBlock, ManyGuidsAcrossBlocksAndThreadsAreDistinct) {
  std::vector<std::vector<Guid>> perThread(4);
  std::vector<std::thread> threads;
  for (auto& guids : perThread) {
    threads.emplace_back([&guids] {
      for (int i = 0; i < 2000; ++i) guids.push_back(Guid::CreateUnique());  // several 4 KiB blocks each
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<Guid> all;
  for (const auto& guids : perThread) all.insert(guids.begin(), guids.end());
  EXPECT_EQ(all.size(), 8000u);
  for (const Guid& guid : all) EXPECT_EQ(guid.GetBytes()[6] >> 4, 4);  // still version 4
}

TEST(GuidBlock, ForkedChildDoesNotRepeatTheParentsNextGuid) {
  (void)Guid::CreateUnique();  // the parent's block is now partly used
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const Guid inChild = Guid::CreateUnique();
    const bool written = ::write(fds[1], inChild.data(), Guid::size()) == static_cast<ssize_t>(Guid::size());
    ::_exit(written ? 0 : 1);
  }
  const Guid inParent = Guid::CreateUnique();
  Guid::Bytes bytes{};
  ASSERT_EQ(::read(fds[0], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(Guid(bytes), inParent);
}

}  // namespace
