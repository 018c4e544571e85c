/*
 * Turns plain functions into googletest tests at run time and runs chosen ones on request. A
 * selection is first expanded into a googletest filter; a run hands that filter to googletest,
 * while a listing of matches applies it with a local matcher and leaves the global filter flag
 * untouched. Runs take turns under one mutex, which also guards the running totals.
 */
#include <utest/utest.h>

#include <mutex>
#include <string_view>

namespace utest {
namespace {

class FunctionTest : public TestBase {
 public:
  explicit FunctionTest(std::function<void()> body) : mBody(std::move(body)) {}
  void TestBody() override { mBody(); }

 private:
  std::function<void()> mBody;
};

// Held for a whole run and not recursive, so a test body must not call RunTests or CombinedResult.
std::mutex sRunMutex;
RunResult sCombined;

void EnsureInitialized() {
  static std::once_flag once;
  std::call_once(once, [] {
    int argc = 1;
    char name[] = "utest";
    char* argv[] = {name, nullptr};
    ::testing::InitGoogleTest(&argc, argv);
  });
}

// "SDMEvent" becomes "SDMEvent:SDMEvent.*:*.SDMEvent.*": the exact test, the suite, then the
// dotted suite ending in it.
std::string FilterFor(const std::string& selection) {
  if (selection.empty() || selection == "all") return "*";
  if (selection.find_first_of("*?:") != std::string::npos) return selection;
  // A name may be a suite (run all its tests), the last part of a dotted suite name, or one test.
  return selection + ":" + selection + ".*:*." + selection + ".*";
}

// googletest's pattern language: '?' one character, '*' any run of characters.
bool GlobMatches(std::string_view name, std::string_view pattern) {
  std::size_t n = 0, p = 0, starAt = std::string_view::npos, resumeAt = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starAt = p++;
      resumeAt = n;
    } else if (starAt != std::string_view::npos) {
      // On a mismatch the latest '*' swallows one more character and matching resumes behind it.
      // For "a.b.c" against "*.c", the first dot fails at 'b', and the second one succeeds.
      p = starAt + 1;
      n = ++resumeAt;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool AnyPatternMatches(std::string_view name, std::string_view patterns) {
  for (std::size_t start = 0;;) {
    const std::size_t end = patterns.find(':', start);
    if (GlobMatches(name, patterns.substr(start, end == std::string_view::npos ? end : end - start))) return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

// A googletest filter: positive patterns, then optionally '-' and negative ones (positive "*" when empty).
bool FilterMatches(const std::string& name, std::string_view filter) {
  // The first dash splits the filter: "A.*-A.Slow:A.Big" takes suite A without those two tests.
  const std::size_t dash = filter.find('-');
  if (dash == std::string_view::npos) return AnyPatternMatches(name, filter);
  const std::string_view positive = filter.substr(0, dash);
  return AnyPatternMatches(name, positive.empty() ? "*" : positive) &&
         !AnyPatternMatches(name, filter.substr(dash + 1));
}

}  // namespace

// The factory keeps `body` and copies it into a new fixture for each run; googletest deletes the
// fixture. Returning TestBase* gives all these tests one fixture class, which googletest requires
// within a suite.
bool RegisterTestCase(const char* suite, const char* name, const char* file, int line,
                      std::function<void()> body) {
  ::testing::RegisterTest(suite, name, nullptr, nullptr, file, line,
                          [body = std::move(body)]() -> TestBase* { return new FunctionTest(body); });
  return true;
}

std::vector<std::string> ListTests() {
  std::vector<std::string> names;
  auto* unit = ::testing::UnitTest::GetInstance();
  for (int s = 0; s < unit->total_test_suite_count(); ++s) {
    const auto* suite = unit->GetTestSuite(s);
    for (int t = 0; t < suite->total_test_count(); ++t) {
      names.push_back(std::string(suite->name()) + "." + suite->GetTestInfo(t)->name());
    }
  }
  return names;
}

std::vector<std::string> MatchingTests(const std::string& selection) {
  const std::string filter = FilterFor(selection);
  std::vector<std::string> matching;
  for (auto& name : ListTests()) {
    if (FilterMatches(name, filter)) matching.push_back(std::move(name));
  }
  return matching;
}

RunResult RunTests(const std::string& selection) {
  std::lock_guard<std::mutex> lock(sRunMutex);
  EnsureInitialized();
  GTEST_FLAG_SET(filter, FilterFor(selection));
  const int status = RUN_ALL_TESTS();
  auto* unit = ::testing::UnitTest::GetInstance();
  RunResult result;
  result.ran = unit->test_to_run_count();
  // A run can fail without a failed test, for example in a global environment's setup; that counts
  // as one failure.
  result.failed = unit->failed_test_count() + (status != 0 && unit->failed_test_count() == 0 ? 1 : 0);
  result.anyRun = true;
  sCombined.ran += result.ran;
  sCombined.failed += result.failed;
  sCombined.anyRun = true;
  return result;
}

RunResult CombinedResult() {
  std::lock_guard<std::mutex> lock(sRunMutex);
  return sCombined;
}

}  // namespace utest
