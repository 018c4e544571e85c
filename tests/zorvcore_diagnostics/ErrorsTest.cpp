// Result codes, fault injection of results, the null-reference error and the exception classes.

#include <gtest/gtest.h>

#include <vector>

#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Errors.h>
#include <zorvcore/File.h>
#include <zorvcore/TypeName.h>

namespace diagnostics_test {
// Covers result codes, the injection of faults into successful results, and the exceptions that
// carry such codes. Injection is driven either by a scope object or by a debug database entry, and
// both act on ResultSucceededWithFaultInjection; the tests check that normal answers return once
// the scope ends. The exception tests check the texts and codes that can be read back. The empty
// type here serves only to give type names a known namespace and spelling.
struct Widget {};
}  // namespace diagnostics_test

namespace {

using namespace zorvcore;

TEST(Errors, ResultCodes) {
  EXPECT_TRUE(ResultSucceeded(kResultSuccess));
  EXPECT_TRUE(ResultSucceeded(1));
  EXPECT_TRUE(ResultFailed(MakeResult(0xA00F000Fu)));
  EXPECT_EQ(ResultToHexString(MakeResult(0xA00F000Fu)), "0xA00F000F");
  // Small codes are padded with zeros to eight hex digits.
  EXPECT_EQ(ResultToHexString(5), "0x00000005");
}

TEST(Errors, FaultInjectionIsOffByDefault) {
  EXPECT_TRUE(ResultSucceededWithFaultInjection(kResultSuccess));
  EXPECT_FALSE(ResultSucceededWithFaultInjection(kResultFailure));
}

TEST(Errors, FaultInjectionPlanPassesThenFailsThenPasses) {
  // The count goes on across tests, so the check below compares it with this starting value
  // instead of with 3.
  const std::uint64_t injectedBefore = InjectedResultFaultCount();
  std::vector<bool> answers;
  {
    // The plan lets 2 successes through and fails the next 3. Of seven calls, numbers 3 to 5 fail
    // and the last two pass again.
    ScResultFaultInjection injection(2, 3);
    for (int i = 0; i < 7; ++i) answers.push_back(ResultSucceededWithFaultInjection(kResultSuccess));
    // A failure is never counted as a step of the plan, nor turned into a success.
    EXPECT_FALSE(ResultSucceededWithFaultInjection(kResultFailure));
  }
  EXPECT_EQ(answers, (std::vector<bool>{true, true, false, false, false, true, true}));
  EXPECT_EQ(InjectedResultFaultCount(), injectedBefore + 3);
  EXPECT_TRUE(ResultSucceededWithFaultInjection(kResultSuccess));
}

TEST(Errors, FaultInjectionScopeFailsEverySuccessUntilItEnds) {
  {
    // Without arguments the scope has no passing steps and no limit on its failures.
    ScResultFaultInjection injection;
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(ResultSucceededWithFaultInjection(kResultSuccess));
  }
  EXPECT_TRUE(ResultSucceededWithFaultInjection(kResultSuccess));
}

TEST(Errors, FaultInjectionDebugSwitchIsOnOnlyForTrue) {
  struct Case {
    const char* entry;
    bool injects;
  };
  for (const Case& c : {Case{"true", true}, Case{"TRUE", false}, Case{"1", false}, Case{"false", false}}) {
    // The entry lives for one turn of the loop, so each case starts from the former state and
    // nothing is left for the check after the loop.
    debug::ScDebugEntry entry("zorvcore.FaultInjection", c.entry);
    EXPECT_EQ(ResultSucceededWithFaultInjection(kResultSuccess), !c.injects) << c.entry;
  }
  EXPECT_TRUE(ResultSucceededWithFaultInjection(kResultSuccess));
}

TEST(Errors, NullPointerErrorNamesTheType) {
  try {
    config::DoThrowNullPtrException(debug::GetTypeName<diagnostics_test::Widget>());
    FAIL() << "nothing thrown";
  } catch (const null_pointer_exception& error) {
    EXPECT_STREQ(error.what(), "Null reference of type diagnostics_test::Widget");
    EXPECT_EQ(error.GetTypeName(), "diagnostics_test::Widget");
    EXPECT_EQ(error.GetResult(), kResultNullPointer);
  }
}

TEST(Errors, TypeNamesAreDemangled) {
  EXPECT_EQ(debug::GetTypeName<int>(), "int"_u8);
  // The expected text includes the default allocator and the space between the closing brackets,
  // because the demangled name spells out both.
  EXPECT_EQ(debug::GetTypeName<std::vector<diagnostics_test::Widget>>(),
            "std::vector<diagnostics_test::Widget, std::allocator<diagnostics_test::Widget> >"_u8);
}

TEST(Errors, ResultOfAnException) {
  // Throws a copy of its argument and asks for the code inside the handler, where
  // current_exception refers to it. The parameter keeps its concrete type, so a zorv_exception
  // isn't sliced to a base class.
  const auto of = [](auto&& thrown) {
    try {
      throw thrown;
    } catch (...) {
      return config::ExtractResultFromException(std::current_exception());
    }
  };
  EXPECT_EQ(of(zorv_exception("x", MakeResult(0xA0630017u))), MakeResult(0xA0630017u));
  EXPECT_EQ(of(std::runtime_error("x")), kResultFailure);
  EXPECT_EQ(of(17), kResultFailure);
  // A null exception pointer means that nothing was thrown, hence success.
  EXPECT_EQ(config::ExtractResultFromException(nullptr), kResultSuccess);
}

TEST(Errors, FileAndFolderErrorsNameThePathAndCode) {
  const filesupport::file_exception fileError(filesupport::File(std::filesystem::path("/tmp/a.txt")),
                                              MakeResult(0xA0630017u));
  EXPECT_EQ(fileError.GetPath(), "/tmp/a.txt");
  EXPECT_EQ(fileError.GetResult(), MakeResult(0xA0630017u));
  EXPECT_STREQ(fileError.what(), "File error 0xA0630017: /tmp/a.txt");
  const filesupport::dir_exception dirError(std::filesystem::path("/tmp/d"), MakeResult(0xA0630018u));
  EXPECT_STREQ(dirError.what(), "Folder error 0xA0630018: /tmp/d");
}

TEST(Errors, AdditionalDataChains) {
  zorv_exception error("message", kResultFailure);
  // Each call returns the exception itself, so both pairs end up in the same object. The map sorts
  // them by key, whatever the order of the calls.
  error.AddAdditionalData("k", "1").AddAdditionalData("j", "3");
  EXPECT_EQ(error.GetAdditionalData(), (std::map<std::string, std::string>{{"j", "3"}, {"k", "1"}}));
}

}  // namespace
