// How reports name their site: the qualified function from a signature, and the source unit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zorvcore/Assert.h>
#include <zorvcore/DebugReport.h>
#include <zorvcore/Log.h>
#include <zorvcore/SourceSite.h>

namespace zorvcore::debug {
namespace {

// Checks how a report names the place it comes from. Compiler signatures are reduced to a
// qualified function name, and source paths to a unit without extension. The last test then
// confirms that debug dictionaries and log records apply the same reduction to what they are
// given. In the table, return types, parameters, qualifiers and template notes go, while template
// arguments, lambdas and operator symbols stay; the parentheses of operator() and the brackets of
// operator< belong to the name.
TEST(SourceSite, FunctionsAreNamedQualifiedFromTheirSignatures) {
  struct Case {
    const char* signature;
    const char* name;
  };
  const std::vector<Case> cases = {
      {"zorvcore::UTF8String zorvappsupport::feature::OverrideController::GetOverrideData(int) const",
       "zorvappsupport::feature::OverrideController::GetOverrideData"},
      {"static int n::{anonymous}::C::F(T, int) [with T = double]", "n::`anonymous-namespace'::C::F"},
      {"virtual void {anonymous}::Suite_Case_Test::TestBody()", "`anonymous-namespace'::Suite_Case_Test::TestBody"},
      {"n::{anonymous}::C::F<double>(double, int)::<lambda()>", "n::`anonymous-namespace'::C::F<double>::<lambda()>"},
      {"n::C::operator bool() const", "n::C::operator bool"},
      {"int n::C::operator()(int) const", "n::C::operator()"},
      {"bool n::operator<(const n::A&, const n::A&)", "n::operator<"},
      {"std::ostream& n::operator<<(std::ostream&, const n::A&)", "n::operator<<"},
      {"const std::map<int, std::string>& n::Table<std::pair<int, int> >::Get() const",
       "n::Table<std::pair<int, int> >::Get"},
      // Names already: kept, but for the compiler's spelling of an anonymous namespace.
      {"zorvappsupport::commands::Require::Execute", "zorvappsupport::commands::Require::Execute"},
      {"`anonymous-namespace'::SendIngestEvent", "`anonymous-namespace'::SendIngestEvent"},
      {"zorvappsupport::analytics::DistributionSampler<unsigned int,101>::GetQuantiles",
       "zorvappsupport::analytics::DistributionSampler<unsigned int,101>::GetQuantiles"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // Adds the signature to any failure message, since the loop would otherwise not show which
    // case failed.
    SCOPED_TRACE(c.signature);
    EXPECT_EQ(QualifiedFunctionName(c.signature), c.name);
  }
}

TEST(SourceSite, TheUnitIsThePathWithoutItsExtension) {
  // The macro yields the path of the source it is expanded in, so moving or renaming that source
  // means changing the expected text here and in the last test.
  EXPECT_STREQ(ZORV_SOURCE_UNIT, "tests/zorvcore_diagnostics/SourceSiteTest");
  // The length counts everything before the extension's dot: "feature/src/" is 12 characters and
  // "OverrideData" another 12, which makes 24.
  EXPECT_EQ(detail::UnitLength("feature/src/OverrideData.cpp"), 24u);
  EXPECT_EQ(detail::UnitLength("presets/PresetCache.h"), 19u);
  EXPECT_EQ(detail::UnitLength("a.dir/Makefile"), 14u);  // no extension: the dot is the folder's
  // A dot that opens the file name starts no extension, so all 11 characters count.
  EXPECT_EQ(detail::UnitLength("src/.hidden"), 11u);
}

TEST(SourceSite, DictionariesAndLogRecordsNameTheQualifiedFunction) {
  // The full signature goes in, and the lookup below must find only the qualified name.
  const utility::Dictionary dictionary =
      CreateDebugDictionary(ZORV_SOURCE_UNIT, 7, "void zorvcore::debug::Site::Report(int)");
  EXPECT_EQ(dictionary.Find(utility::Dictionary::MakeKey(kDebugSourceFunction))->AsUTF8String(),
            Std8ToUTF8String("zorvcore::debug::Site::Report"));
  EXPECT_EQ(dictionary.Find(utility::Dictionary::MakeKey(kDebugSourceFile))->AsUTF8String(),
            Std8ToUTF8String("tests/zorvcore_diagnostics/SourceSiteTest"));
  // __PRETTY_FUNCTION__ is evaluated in the body of the test, which GoogleTest turns into the
  // TestBody method of a class named after suite and test. Renaming the test therefore changes the
  // expected function name.
  const logging::LogMessage record(logging::kLogLevelError, ZORV_SOURCE_UNIT, 9, __PRETTY_FUNCTION__, "channel", "m");
  EXPECT_EQ(record.sourceFunction,
            "zorvcore::debug::`anonymous-namespace'::"
            "SourceSite_DictionariesAndLogRecordsNameTheQualifiedFunction_Test::TestBody");
  EXPECT_EQ(record.sourceFile, "tests/zorvcore_diagnostics/SourceSiteTest");
}

}  // namespace
}  // namespace zorvcore::debug
