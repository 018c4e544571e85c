// Folder loads of 16 files and more read on the CPU-bound executor; validations run side by side.
#include <gtest/gtest.h>
#include <zorvcore/Assert.h>

#include <string>
#include <thread>
#include <vector>

#include "../analytics_validation/DictionaryFolder.h"
#include "zorvappsupport/analytics/SDMDictionaryLoadError.h"
#include "zorvappsupport/analytics/SDMValidator.h"

namespace zorvappsupport::analytics {
namespace {

using zorvtest::DictionaryFolder;
using zorvtest::GeneratedDictionary;

// File names that list in the order of their index.
std::string FileName(int index) {
  std::string number = std::to_string(index);
  return std::string(4 - number.size(), '0') + number + ".ddj";
}

// The same texts parsed one after another on this thread.
SDMValidator SerialTable(const std::vector<std::string>& texts) {
  SDMValidator validator;
  for (const auto& text : texts) validator.ParseTaxonomyInPlace(text.c_str());
  return validator;
}

TEST(ParallelDictionaryLoad, GivesTheTableOfASerialLoad) {
  for (const int fileCount : {16, 19, 67}) {  // whole tasks only, and tasks with files left for the caller
    SCOPED_TRACE(fileCount);
    DictionaryFolder folder;
    std::vector<std::string> texts;
    for (int i = 0; i < fileCount; ++i) {
      // Every fifth file repeats a path of the one before it: the earlier file must keep it.
      texts.push_back(i % 5 == 4 ? GeneratedDictionary(i - 1, 3) : GeneratedDictionary(i, 20 + i));
      folder.Write(FileName(i), texts.back());
    }
    zorvcore::debug::ScAssertCapture serialAsserts;
    const SDMValidator serial = SerialTable(texts);
    const std::size_t duplicateReports = serialAsserts.Count();
    ASSERT_GT(duplicateReports, 0u);
    serialAsserts.Clear();

    SDMValidator parallel;
    const LoadPerfData perfData = parallel.LoadDirectory(folder.Dir());
    EXPECT_EQ(perfData.mNumberOfFilesLoaded, static_cast<std::uint64_t>(fileCount));
    EXPECT_EQ(parallel.GetRules(), serial.GetRules());
    EXPECT_EQ(serialAsserts.Count(), duplicateReports);
  }
}

TEST(ParallelDictionaryLoad, BadFilesAmongManyFailAloneWhereverTheyRun) {
  DictionaryFolder folder;
  std::vector<std::string> goodTexts;
  for (int i = 0; i < 33; ++i) {
    if (i == 2 || i == 17 || i == 32) {  // in a task, in another task, and in the caller's share
      folder.Write(FileName(i), R"({"Events": [{"workflow": "BAD", "data": {}}]})");
      continue;
    }
    goodTexts.push_back(GeneratedDictionary(i, 10));
    folder.Write(FileName(i), goodTexts.back());
  }
  const SDMValidator serial = SerialTable(goodTexts);

  zorvcore::debug::ScAssertCapture asserts;
  SDMValidator parallel;
  const auto error = zorvtest::LoadFailure(parallel, folder.Dir());
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(zorvtest::FailedFileNames(*error), (std::vector<std::string>{FileName(2), FileName(17), FileName(32)}));
  EXPECT_EQ(asserts.Count(), 3u);
  EXPECT_EQ(parallel.GetRules(), serial.GetRules());
}

TEST(ConcurrentValidation, ManyThreadsGetTheAnswersOfOne) {
  SDMValidator validator;
  for (int i = 0; i < 8; ++i) validator.ParseTaxonomyInPlace(GeneratedDictionary(i, 50).c_str());

  // Events with both, one or none of their rule's keys, and one without a rule.
  std::vector<SDMEvent> events;
  for (int i = 0; i < 64; ++i) {
    const std::string workflow = "GEN" + std::to_string(i % 9);
    const std::string subtype = "subtype-" + std::to_string(i);
    SDMEvent event(workflow.c_str(), "Generated", "event", subtype.c_str());
    if (i % 3 != 0) event.AddSDMData("gen", "count", zorvcore::Std8ToUTF8String("1"));
    if (i % 2 == 0) event.AddSDMData("gen", ("name_" + std::to_string(i)).c_str(), zorvcore::Std8ToUTF8String("x"));
    if (i % 4 == 0) event.AddSDMData("fred", "extra", zorvcore::Std8ToUTF8String("x"));
    events.push_back(std::move(event));
  }
  std::vector<ValidationResults> expected;
  for (const auto& event : events) expected.push_back(validator.Validate(event));

  std::vector<std::vector<ValidationResults>> seen(8);
  std::vector<std::thread> threads;
  for (auto& results : seen) {
    threads.emplace_back([&validator, &events, &results] {
      for (int round = 0; round < 20; ++round) {
        for (const auto& event : events) results.push_back(validator.Validate(event));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& results : seen) {
    ASSERT_EQ(results.size(), expected.size() * 20);
    for (std::size_t i = 0; i < results.size(); ++i) ASSERT_EQ(results[i], expected[i % expected.size()]);
  }
}

}  // namespace
}  // namespace zorvappsupport::analytics
