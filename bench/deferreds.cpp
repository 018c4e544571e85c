// The deferred kit beside Python Twisted (bench/twisted_chains.py under /usr/bin/python3), with the audit on as
// it runs in the library, in five shapes: a 10-callback chain made and fired, one deferred with 100,000
// callbacks, 100,000 nested deferreds fired innermost last, a deferred list of 1,000 members, and a
// semaphore of one token with 10,000 waiters served one after another. Each shape runs as a user runs it:
// straight from main, and again from 8 frames deeper. Rounds alternate between Twisted and ours; each round
// compares the two outputs before its time counts (processor time of the running thread on both sides), and
// each shape prints Twisted's time over ours (the median of the rounds' ratios, with their range). Then
// Google Benchmark times one audit stack capture outside any walk.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "RoundOptions.h"
#include "zorvappsupport/twisted/defer_list.h"
#include "zorvappsupport/twisted/defer_semaphore.h"

extern char** environ;

namespace {

using namespace twisted;
using Clock = std::chrono::steady_clock;

constexpr int kDepth = 100000;
constexpr int kListMembers = 1000;
constexpr int kSemaphoreWaiters = 10000;

result_ptr Int(int n) { return any_value::create(n); }
int IntOf(const result_ptr& r) { return boost::any_cast<int>(boost::static_pointer_cast<any_value>(r)->data); }
result_ptr AddOne(const result_ptr& r) { return Int(IntOf(r) + 1); }

// --- the shapes, each returning the output Twisted's version prints -----------------------------------------

std::string TenCallbacks() {
  defer_ptr d = boost::make_shared<defer>();
  for (int i = 0; i < 10; ++i) d->addCallback("add", &AddOne);
  d->callback(Int(0));
  return std::to_string(IntOf(d->get_result()));
}

std::string Wide() {
  defer_ptr d = boost::make_shared<defer>();
  for (int i = 0; i < kDepth; ++i) d->addCallback("add", &AddOne);
  d->callback(Int(0));
  return std::to_string(IntOf(d->get_result()));
}

std::string Nested() {
  std::vector<defer_ptr> chain(kDepth);
  for (auto& d : chain) d = boost::make_shared<defer>();
  for (int i = 0; i + 1 < kDepth; ++i) {
    chain[i]->addCallback("next", [next = chain[i + 1]](const result_ptr&) -> result_ptr { return next; });
  }
  chain.back()->addCallback("double", [](const result_ptr& r) { return Int(IntOf(r) * 2); });
  for (auto& d : chain) d->callback(Int(21));
  return std::to_string(IntOf(chain.front()->get_result()));
}

std::string DeferredList() {
  std::vector<defer_ptr> members(kListMembers);
  for (auto& d : members) d = boost::make_shared<defer>();
  const auto joined = defer_list::create(members);
  for (int i = 0; i < kListMembers; ++i) members[i]->callback(Int(i));
  const auto& pairs = boost::static_pointer_cast<defer_list_value>(joined->get_result())->results;
  long succeeded = 0;
  long sum = 0;
  for (const auto& [ok, value] : pairs) {
    succeeded += ok ? 1 : 0;
    sum += IntOf(value);
  }
  return std::to_string(pairs.size()) + " " + std::to_string(succeeded) + " " + std::to_string(sum);
}

// One token: the first job runs at once, the other kSemaphoreWaiters wait; finishing each job's work hands
// the token to the next waiter.
std::string Semaphore() {
  const auto semaphore = boost::make_shared<DeferredSemaphore>(1);
  std::vector<defer_ptr> work(kSemaphoreWaiters + 1);
  for (auto& d : work) d = boost::make_shared<defer>();
  std::vector<int> finished;
  for (const defer_ptr& d : work) {
    semaphore->run([d]() -> result_ptr { return d; })->addCallback("finished", [&finished](const result_ptr& r) {
      finished.push_back(IntOf(r));
      return r;
    });
  }
  const std::size_t waiting = semaphore->get_waiting_count();
  for (int i = 0; i <= kSemaphoreWaiters; ++i) work[i]->callback(Int(i));
  bool inOrder = true;
  for (std::size_t i = 0; i < finished.size(); ++i) inOrder = inOrder && finished[i] == static_cast<int>(i);
  return std::to_string(waiting) + " " + std::to_string(finished.size()) + " " + std::to_string(inOrder ? 1 : 0) +
         " " + std::to_string(semaphore->get_tokens());
}

struct Shape {
  const char* name;  // Twisted's name for it
  std::string (*run)();
  int runs;  // runs a round times
};

const Shape kShapes[] = {
    {"ten_callbacks", &TenCallbacks, 20000}, {"wide", &Wide, 1},           {"nested", &Nested, 1},
    {"deferred_list", &DeferredList, 50},    {"semaphore", &Semaphore, 5},
};

// --- timing ---------------------------------------------------------------------------------------------------

struct Timed {
  double seconds;  // of the processor, per run
  std::string output;
};

// CPU seconds of the calling thread: the time the work took, not the time other processes on a busy machine
// held the processor (Twisted's rounds count the same way).
double ThreadSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

Timed RunRound(const Shape& shape, int runs) {
  std::string output;
  const double start = ThreadSeconds();
  for (int i = 0; i < runs; ++i) output = shape.run();
  return {(ThreadSeconds() - start) / runs, output};
}

// RunRound `levels` frames further from main; each level is a real frame (no inlining, no tail call).
template <int levels>
__attribute__((noinline)) Timed RunRoundBelow(const Shape& shape, int runs) {
  if constexpr (levels == 0) {
    return RunRound(shape, runs);
  } else {
    Timed timed = RunRoundBelow<levels - 1>(shape, runs);
    asm volatile("" ::: "memory");
    return timed;
  }
}

// bench/twisted_chains.py as a child answering one round per request.
class TwistedPeer {
 public:
  TwistedPeer() {
    const auto script = std::filesystem::path(__FILE__).parent_path() / "twisted_chains.py";
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::string python = "/usr/bin/python3";
    std::string path = script.string();
    char* arguments[] = {python.data(), path.data(), nullptr};
    const bool spawned = ::posix_spawn(&mPid, python.c_str(), &actions, nullptr, arguments, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (!spawned) {
      ::close(toChild[1]);
      ::close(fromChild[0]);
      mPid = -1;
      return;
    }
    mRequests = ::fdopen(toChild[1], "w");
    mAnswers = ::fdopen(fromChild[0], "r");
  }

  ~TwistedPeer() {
    if (mRequests != nullptr) std::fclose(mRequests);
    if (mAnswers != nullptr) std::fclose(mAnswers);
    if (mPid > 0) ::waitpid(mPid, nullptr, 0);
  }

  TwistedPeer(const TwistedPeer&) = delete;
  TwistedPeer& operator=(const TwistedPeer&) = delete;

  // One round of `shape`; false when the peer is gone (Twisted missing: the child said why on stderr).
  bool Round(const Shape& shape, int runs, Timed& timed) {
    if (mRequests == nullptr || mAnswers == nullptr) return false;
    std::fprintf(mRequests, "%s %d\n", shape.name, runs);
    std::fflush(mRequests);
    char line[512];
    if (std::fgets(line, sizeof line, mAnswers) == nullptr) return false;
    char* rest = nullptr;
    timed.seconds = std::strtod(line, &rest);
    timed.output = std::string(rest + (*rest == ' ' ? 1 : 0));
    while (!timed.output.empty() && timed.output.back() == '\n') timed.output.pop_back();
    return true;
  }

 private:
  pid_t mPid = -1;
  std::FILE* mRequests = nullptr;
  std::FILE* mAnswers = nullptr;
};

struct Comparison {
  std::vector<double> ours[2];  // seconds per run from main, from 8 frames deeper
  std::vector<double> twisted;
  std::vector<double> ratios[2];
};

void Print(const Shape& shape, const Comparison& c) {
  static const char* const kWhere[] = {"from main", "8 deeper"};
  for (int where = 0; where < 2; ++where) {
    const auto& ratios = c.ratios[where];
    if (c.ours[where].empty()) continue;
    std::printf("%-14s %-9s ours %12.3f us", shape.name, kWhere[where], zorvbench::Median(c.ours[where]) * 1e6);
    if (!ratios.empty()) {
      std::printf("   Twisted %12.3f us   Twisted/ours %6.2f x (median of %zu, range %.2f-%.2f)",
                  zorvbench::Median(c.twisted) * 1e6, zorvbench::Median(ratios), ratios.size(),
                  *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    }
    std::printf("\n");
  }
}

// Runs every shape (or only the one named `only`) for `rounds` rounds (a smoke run: one round of one run
// each). False when an output differs.
bool CompareWithTwisted(int rounds, bool smoke, const std::string& only) {
  TwistedPeer peer;
  bool withPeer = true;
  for (const Shape& shape : kShapes) {
    if (!only.empty() && only != shape.name) continue;
    const int runs = smoke ? 1 : shape.runs;
    Comparison c;
    for (int round = 0; round < rounds; ++round) {
      Timed twisted{};
      withPeer = withPeer && peer.Round(shape, runs, twisted);
      const Timed ours[2] = {RunRound(shape, runs), RunRoundBelow<8>(shape, runs)};
      for (int where = 0; where < 2; ++where) {
        if (withPeer && ours[where].output != twisted.output) {
          std::fprintf(stderr, "%s: ours gave \"%s\", Twisted \"%s\"\n", shape.name, ours[where].output.c_str(),
                       twisted.output.c_str());
          return false;
        }
        c.ours[where].push_back(ours[where].seconds);
        if (withPeer) c.ratios[where].push_back(twisted.seconds / ours[where].seconds);
      }
      if (withPeer) c.twisted.push_back(twisted.seconds);
    }
    Print(shape, c);
  }
  if (!withPeer) std::fprintf(stderr, "Python Twisted comparison skipped (see above)\n");
  return true;
}

// One capture as the audit takes it, `depth` frames below a recursion of known depth.
__attribute__((noinline)) std::size_t CaptureBelow(int levels) {
  if (levels > 0) {
    const std::size_t frames = CaptureBelow(levels - 1);
    benchmark::ClobberMemory();
    return frames;
  }
  return audit::frames::capture().size();
}

void BM_AuditStackCapture(benchmark::State& state) {
  std::size_t frames = 0;
  const auto start = Clock::now();
  for (auto _ : state) frames = CaptureBelow(static_cast<int>(state.range(0)));
  const double ns =
      std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(state.iterations());
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["ns_per_frame"] = frames > 0 ? ns / static_cast<double>(frames) : 0;
}
BENCHMARK(BM_AuditStackCapture)->Arg(8)->Arg(32)->Arg(64);

}  // namespace

int main(int argc, char** argv) {
  const zorvbench::RoundOptions options = zorvbench::TakeRoundOptions(argc, argv);
  ::signal(SIGPIPE, SIG_IGN);  // a peer that died is noticed by its answer, not by a signal
  if (!CompareWithTwisted(options.rounds, options.smoke, options.shape)) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
