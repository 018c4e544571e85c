// The "Spellcheck" object from a script file run by the sample host (zorvhost --script), with the host's
// dictionary folder and preferences in the test's own folders.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "TestDictionary.h"
#include "TestEnvironment.h"

namespace {

namespace fs = std::filesystem;

// Runs one script in a separate host process and judges it by the lines it prints. RunScript
// writes the settings and the script into a folder, starts the host through the shell with both
// output streams sent to files, and returns the exit status with the two texts. The script prints
// from promise callbacks, so the tests look for each line anywhere in the output and not for an
// order. Runs that are given the same folder share its preferences, which is how a second process
// can know a word added by the first.
constexpr const char* kScript = R"(var Spellcheck = zorvappsupport.Spellcheck;
var text = "Ths is wrnog";
print("supported: " + Spellcheck.spellcheckSupported());
Spellcheck.checkSpelling(text, "en_US").then(function (ranges) {
  print("ranges: " + JSON.stringify(ranges));
  if (ranges.length == 2) {
    print("second word: " + text.substring(ranges[1].start, ranges[1].end));
    print("has wrong: " + (Spellcheck.getCandidates(text, ranges[1], "en_US").indexOf("wrong") >= 0));
  }
  print("without start: " + JSON.stringify(Spellcheck.getCandidates(text, {end: 12}, "en_US")));
});
Spellcheck.checkSpelling("Zorvish", "xx_XX").then(function (ranges) {
  print("Zorvish before: " + JSON.stringify(ranges));
  print("added: " + Spellcheck.addWord("Zorvish", "en_US"));
  Spellcheck.checkSpelling("Zorvish", "en_US").then(function (after) {
    print("Zorvish after: " + JSON.stringify(after));
  });
});
)";

struct HostRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

HostRun RunScript(const fs::path& folder, const fs::path& dictionaries) {
  fs::create_directories(folder / "config");
  // Each stream is a temporary, so its file is flushed and closed at the end of the statement,
  // before the host starts. The language is de_DE although the test dictionary is en_US, so the
  // first test also needs the fallback to English.
  std::ofstream(folder / "host.settings") << "[identity]\nshort_name=zorvhost\ncompany=Morvex\nlanguage=de_DE\n"
                                          << "[debug]\nzorvcore.spellcheck.dictionaries=" << dictionaries.string()
                                          << "\n";
  std::ofstream(folder / "spellcheck.js") << kScript;
  const char* bin = std::getenv("ZORV_TEST_BIN_DIR");
  // The configuration folder lies inside the test's folder, which keeps the user's own preferences
  // out of the run. The paths stand in single quotes, so they may hold spaces but no single quote.
  const std::string command = "XDG_CONFIG_HOME='" + (folder / "config").string() + "' '" +
                              (bin != nullptr ? bin : ".") + "/zorvhost' '--settings=" +
                              (folder / "host.settings").string() + "' '--script=" +
                              (folder / "spellcheck.js").string() + "' >'" + (folder / "out").string() + "' 2>'" +
                              (folder / "err").string() + "'";
  const int raw = std::system(command.c_str());
  // The value from system is a wait status and has to be decoded. Anything but a normal exit
  // becomes -1, which the tests' comparison with 0 refuses.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(folder / "out"), ReadFile(folder / "err")};
}

TEST(SpellcheckScriptFile, ChecksCandidatesAndAddedWordsFromAScript) {
  const fs::path folder = zorvtest::TestEnvironment::Root() / "script-file";
  zorvtest::WriteTestDictionary(folder / "dictionaries");
  const auto run = RunScript(folder, folder / "dictionaries");
  ASSERT_EQ(run.status, 0) << run.err;
  // In the text, "Ths" covers units 0 to 3 and "wrnog" 7 to 12, with the end exclusive. The line
  // for the missing start shows that an incomplete range gives an empty list and does not stop the
  // script.
  for (const char* line : {"supported: true\n", "ranges: [{\"end\":3,\"start\":0},{\"end\":12,\"start\":7}]\n",
                           "second word: wrnog\n", "has wrong: true\n", "without start: []\n",
                           "Zorvish before: [{\"end\":7,\"start\":0}]\n", "added: true\n", "Zorvish after: []\n"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out << run.err;
  }
  // The word list lives in the host's preferences: a new process knows the word.
  const auto again = RunScript(folder, folder / "dictionaries");
  EXPECT_NE(again.out.find("Zorvish before: []\n"), std::string::npos) << again.out << again.err;
}

TEST(SpellcheckScriptFile, WithAnEmptyDictionaryFolderNothingIsSupported) {
  const fs::path folder = zorvtest::TestEnvironment::Root() / "script-file-empty";
  fs::create_directories(folder / "dictionaries");
  const auto run = RunScript(folder, folder / "dictionaries");
  ASSERT_EQ(run.status, 0) << run.err;
  // No ranges means the script skips its branch for two ranges, so no line about a second word is
  // expected here.
  for (const char* line : {"supported: false\n", "ranges: []\n", "without start: []\n", "Zorvish before: []\n",
                           "added: false\n"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out << run.err;
  }
}

}  // namespace
