// Spell checking through the core library's checker beside a bare Hunspell spell loop over the same words
// and dictionary (BM_CheckerVersusHunspell reports both rates and their ratio), and the round trip of an
// update-available request through the in-process broker, answered on the sending thread or on the
// broker's delivery thread.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <hunspell.hxx>

#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Spellcheck.h>
#include <zorvtessorsupport/TestPeer.h>

#include "PrivatePrefsFolder.h"
#include "zorvappsupport/tessor/UpdateAvailable.h"

namespace {

namespace fs = std::filesystem;

// A dictionary of 5000 made-up words and a text of 1000 of them, one in ten misspelled.
struct BenchDictionary {
  BenchDictionary() {
    std::string pattern = (fs::temp_directory_path() / "zorvspell-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) folder = pattern;
    // The fixed seed makes every run build the same dictionary and text. The standard defines this
    // engine's output, and plain remainders are used below because the library distributions may
    // differ between implementations.
    std::mt19937 random(7);
    std::vector<std::string> dictionary;
    for (int i = 0; i < 5000; ++i) {
      std::string word;
      // The remainder is 0 to 7, so words have 3 to 10 letters.
      const int length = 3 + static_cast<int>(random() % 8);
      for (int k = 0; k < length; ++k) word += static_cast<char>('a' + random() % 26);
      dictionary.push_back(word);
    }
    std::ofstream(folder / "en_US.aff") << "SET UTF-8\nTRY esianrtolcdugmphbyfvkwz\n";
    std::ofstream dic(folder / "en_US.dic");
    // Hunspell expects the first line of a .dic file to give the number of entries, before the
    // words themselves.
    dic << dictionary.size() << "\n";
    for (const auto& word : dictionary) dic << word << "\n";
    // Closing flushes the word list, so it is complete on disk before the setting below names its
    // folder.
    dic.close();
    for (int i = 0; i < 1000; ++i) {
      std::string word = dictionary[random() % dictionary.size()];
      // Indexes 0, 10, 20 and so on get the suffix, 100 of the 1000 words; "abc" becomes "abcqx".
      if (i % 10 == 0) word += "qx";
      words.push_back(word);
      // The text repeats the word list in the same order, so both sides of the comparison check
      // the same words.
      text += word + " ";
    }
    zorvcore::debug::DebugDatabase::Instance().SetEntry(zorvcore::string::spellcheck::kDictionaryFolderSetting,
                                                        folder.string());
  }
  // The error_code overload reports a failed removal instead of throwing, which would end the
  // program from a destructor.
  ~BenchDictionary() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  fs::path folder;
  std::vector<std::string> words;
  std::string text;
};

// Built on the first call and then kept until exit, so repeated runs of the benchmark function
// share one set of files.
BenchDictionary& Dictionary() {
  static BenchDictionary dictionary;
  return dictionary;
}

// The library's own time per iteration covers both checkers together; the separate rates come from
// the two clocks kept here.
void BM_CheckerVersusHunspell(benchmark::State& state) {
  zorvbench::ScPrivatePrefsFolder prefs;
  auto& dictionary = Dictionary();
  const auto checker = zorvcore::string::spellcheck::CreateSpellChecker();
  Hunspell bare((dictionary.folder / "en_US.aff").c_str(), (dictionary.folder / "en_US.dic").c_str());
  if (!checker) {
    state.SkipWithError("no dictionary");
    return;
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration checkerTime{};
  Clock::duration bareTime{};
  std::size_t misspelled = 0;
  for (auto _ : state) {
    // The middle reading ends the first interval and starts the second, so no time falls between
    // them.
    const auto start = Clock::now();
    misspelled += checker->CheckSpelling(zorvcore::AsUTF8View(dictionary.text)).size();
    const auto middle = Clock::now();
    for (const auto& word : dictionary.words) misspelled += bare.spell(word) ? 0 : 1;
    checkerTime += middle - start;
    bareTime += Clock::now() - middle;
  }
  // Using the sum of both counts keeps the compiler from dropping the checks.
  benchmark::DoNotOptimize(misspelled);
  const double words = static_cast<double>(state.iterations() * dictionary.words.size());
  const double checkerRate = words / std::chrono::duration<double>(checkerTime).count();
  const double bareRate = words / std::chrono::duration<double>(bareTime).count();
  state.counters["checker_words_per_s"] = checkerRate;
  state.counters["hunspell_words_per_s"] = bareRate;
  // Both rates share the same word count, so this equals bare time over checker time: 2 s against
  // 1 s gives 2.0, and above 1 the checker is faster.
  state.counters["checker_over_hunspell"] = checkerRate / bareRate;
}
BENCHMARK(BM_CheckerVersusHunspell)->Unit(benchmark::kMillisecond);

// One check, answered by the peer, until its completion has run; the time per iteration is the round trip.
void BM_UpdateRequestRoundTrip(benchmark::State& state) {
  using zorvtessorsupport::TestAnswer;
  zorvtessorsupport::TestPeer peer(
      zorvcore::utility::ImmutableString("tessor.SuiteMessage.bnox.apps.checkForAppUpdate"));
  const auto thread = state.range(0) == 0 ? TestAnswer::Thread::kSendingThread : TestAnswer::Thread::kDeliveryThread;
  // Atomic because the completion may run on the delivery thread while this one polls.
  std::atomic<bool> done{false};
  for (auto _ : state) {
    TestAnswer answer;
    answer.thread = thread;
    answer.parametersJSON = zorvcore::Std8ToUTF8String(
        R"({"update-available":"yes","update-durur-version":"2.1","update-build-version":"45"})");
    // The flag must be cleared before the request goes out: an answer on the sending thread can
    // complete inside the call, and a later reset would erase it and leave the loop below
    // spinning.
    state.PauseTiming();
    peer.Script(answer);
    done = false;
    state.ResumeTiming();
    const bool sent = zorvappsupport::updateavailable::CheckUpdateAvailable(
        [&](bool, const zorvcore::utility::ImmutableString&, const zorvcore::utility::ImmutableString&) {
          done.store(true, std::memory_order_release);
        });
    // Leave before the wait, since a request that was not sent may never run the completion.
    if (!sent) {
      state.SkipWithError("not sent");
      break;
    }
    // Spinning keeps the wake-up delay of a blocking wait out of the measured round trip. The
    // acquire load pairs with the release store in the completion.
    while (!done.load(std::memory_order_acquire)) {
    }
  }
  state.SetLabel(state.range(0) == 0 ? "answered on the sending thread" : "answered on the delivery thread");
}
BENCHMARK(BM_UpdateRequestRoundTrip)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
