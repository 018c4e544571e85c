// Interning from many threads at once: one storage per text, whatever the interleaving.
#include <gtest/gtest.h>

#include <zorvcore/ImmutableString.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

namespace {

using zorvcore::utility::ImmutableString;

constexpr int kThreads = 8;

TEST(ImmutableStringThreads, SameTextOnEightThreadsYieldsOneAddress) {
  // Fresh texts each round, so every round races on the first insertion.
  for (int round = 0; round < 50; ++round) {
    const std::string text = "race-" + std::to_string(round) + "-" + std::string(static_cast<std::size_t>(round), 'r');
    std::vector<const char*> addresses(kThreads);
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        addresses[static_cast<std::size_t>(t)] = ImmutableString::Create(text).data();
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (const char* address : addresses) EXPECT_EQ(address, addresses[0]) << text;
    EXPECT_EQ(ImmutableString(text).data(), addresses[0]);
    EXPECT_EQ(std::string_view(addresses[0]), text);
  }
}

TEST(ImmutableStringThreads, ManyTextsOnManyThreadsStayConsistent) {
  constexpr int kTexts = 2000;
  // Each thread interns all texts, starting at a different offset, and records what it got.
  std::vector<std::vector<ImmutableString>> results(kThreads, std::vector<ImmutableString>(kTexts));
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kTexts; ++i) {
        const int index = (i + t * (kTexts / kThreads)) % kTexts;
        results[static_cast<std::size_t>(t)][static_cast<std::size_t>(index)] =
            ImmutableString::Create("many/" + std::to_string(index));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kTexts; ++i) {
    const ImmutableString expected("many/" + std::to_string(i));
    EXPECT_EQ(expected.AsStringView(), "many/" + std::to_string(i));
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(results[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)], expected) << i;
    }
  }
  // Distinct texts never share storage.
  EXPECT_NE(ImmutableString("many/1"), ImmutableString("many/10"));
}

}  // namespace
