/*
 * Tests a process-wide table of named parameters that SetRegistryParams fills and GetRegistryParam
 * reads. Reading an absent name throws, and the first value given for a name stays whatever is
 * offered later. Reads and writes may come from several threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <zorvcore/DebugReport.h>
#include <zorvcore/Errors.h>
#include <zorvcore/Guid.h>

#include "zorvappsupport/cloudservice/ServiceRegistry.h"

namespace {

using namespace zorvappsupport::cloudservice;
using zorvcore::ImmutableString;

// The table lives as long as the process: each test uses names of its own.
ImmutableString UniqueName(const std::string& stem) {
  // The guid alone makes the name unique; the threaded test asks for 400 names with a single stem.
  return ImmutableString(stem + "-" + zorvcore::UTF8ToStd8String(zorvcore::Guid::CreateUnique().AsUTF8String()));
}

// Lets the exception for an absent name pass through, which the tests below rely on.
std::string Value(const ImmutableString& name) { return std::string(GetRegistryParam(name).AsStringView()); }

TEST(ServiceRegistry, MissingNameThrowsWithCodeAndSite) {
  const ImmutableString name = UniqueName("missing");
  try {
    GetRegistryParam(name);
    FAIL() << "no exception";
  } catch (const zorvcore::zorv_exception& error) {
    EXPECT_STREQ(error.what(), "Service Registry Param corresponding to given key is not present.");
    // The code has its top bit set, so it is compared as an unsigned number.
    EXPECT_EQ(static_cast<std::uint32_t>(error.GetResult()), 0xA00F000Eu);
    const auto& data = error.GetAdditionalData();
    EXPECT_EQ(data.at(std::string(zorvcore::debug::kDebugSourceFunction)),
              "zorvappsupport::cloudservice::GetRegistryParam");
    // This is the text of the failing check itself, so renaming the map or rewording that
    // condition changes the expected string. For the source line only its presence is tested, as
    // any edit moves it.
    EXPECT_EQ(data.at(std::string(zorvcore::debug::kDebugExpression)), "it == sRegistryParamMap.end()");
    EXPECT_EQ(data.count(std::string(zorvcore::debug::kDebugSourceLine)), 1u);
  }
}

TEST(ServiceRegistry, FirstValueOfANameStays) {
  const ImmutableString a = UniqueName("a");
  const ImmutableString b = UniqueName("b");
  struct Step {
    RegistryParams offered;
    std::string expectedA;
    std::string expectedB;  // empty: b is absent
  };
  // Offering 2 for a leaves 1 in place, yet the new name b in the same call is still added. An
  // empty offer changes nothing, and a later 4 for b doesn't replace 3.
  const Step steps[] = {
      {{{a, ImmutableString("1")}}, "1", ""},
      {{{a, ImmutableString("2")}, {b, ImmutableString("3")}}, "1", "3"},
      {{}, "1", "3"},
      {{{b, ImmutableString("4")}}, "1", "3"},
  };
  for (const Step& step : steps) {
    SetRegistryParams(step.offered);
    EXPECT_EQ(Value(a), step.expectedA);
    if (step.expectedB.empty()) {
      EXPECT_THROW(GetRegistryParam(b), zorvcore::zorv_exception);
    } else {
      EXPECT_EQ(Value(b), step.expectedB);
    }
  }
}

TEST(ServiceRegistry, SettingAndReadingFromManyThreadsIsSafe) {
  constexpr int kThreads = 8;
  constexpr int kNamesPerThread = 50;
  // All names are made before the threads start and only read afterwards, so sharing this list
  // needs no lock.
  std::vector<std::vector<ImmutableString>> names(kThreads);
  for (auto& list : names) {
    for (int i = 0; i < kNamesPerThread; ++i) list.push_back(UniqueName("threaded"));
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kNamesPerThread; ++i) {
        // A thread must see its own value at once, so that check stands outside the try. The
        // neighbour's name, with thread 7 looking at thread 0, may still be absent; only a wrong
        // value counts as an error.
        SetRegistryParams({{names[t][i], ImmutableString(std::to_string(t))}});
        // Read back this thread's names and another thread's, which may or may not be set yet.
        if (Value(names[t][i]) != std::to_string(t)) ++wrong;
        try {
          if (Value(names[(t + 1) % kThreads][i]) != std::to_string((t + 1) % kThreads)) ++wrong;
        } catch (const zorvcore::zorv_exception&) {
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(Value(names[t].back()), std::to_string(t));
}

}  // namespace
