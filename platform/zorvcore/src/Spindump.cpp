/*
 * Writes a text file with the call stacks of the process's threads. CreateSpindump lists the
 * threads and the writable memory ranges, Collect signals the other threads, and the signal
 * handler in each walks that thread's frame pointers into a slot allocated beforehand. Requester
 * and handlers share the slot states, the request pointer and a count of running handlers, all
 * atomic, which settle who may write a slot and when it may be freed. Formatting and file output
 * come after the handlers are finished, since a handler must not allocate.
 */
#include <zorvcore/Spindump.h>

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <zorvcore/Callstack.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Folders.h>
#include <zorvcore/HangMonitor.h>
#include <zorvcore/ThreadName.h>

namespace zorvcore::debug {
namespace {

namespace fs = std::filesystem;

// The arrays have a fixed size because the handler cannot allocate; deeper stacks are cut off at
// this depth.
constexpr std::size_t kMaxSpindumpFrames = 128;

// A slot starts as kAsked, and kCaptured, kNoAnswer and kEnded are final. In kCapturing the
// handler owns the slot and the requester has to wait.
enum SlotState : int { kAsked, kCapturing, kCaptured, kNoAnswer, kEnded };

// One thread's answer. The handler writes frames and count only after winning kAsked -> kCapturing, and
// publishes them with kCaptured; the requester gives up on a slot by winning kAsked -> kNoAnswer.
struct ThreadSlot {
  pid_t tid = 0;
  std::atomic<int> state{kAsked};
  std::size_t count = 0;
  void* frames[kMaxSpindumpFrames] = {};
};

// A readable, writable mapping of the process: a thread's stack lies in one of them.
struct MemoryRange {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
};

struct SpindumpRequest {
  // A slot holds an atomic and so cannot be copied or moved, which is why this is an array made
  // once at its full size.
  std::unique_ptr<ThreadSlot[]> slots;
  std::size_t slotCount = 0;
  std::vector<MemoryRange> ranges;  // sorted by address
};

// The request the handler serves (null between dumps) and the handlers running now. The requester clears the
// request and then waits for the count to reach 0 before it frees the slots, so a late signal finds nothing.
std::atomic<SpindumpRequest*> gRequest{nullptr};
std::atomic<int> gHandlersActive{0};
// An atomic built on a lock could deadlock if the signal interrupted a thread that was holding
// that lock.
static_assert(std::atomic<SpindumpRequest*>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// A function and not a constant, because the C library works out SIGRTMAX at run time.
int SpindumpSignal() { return SIGRTMAX - 3; }

// Async-signal-safe: only reads of the live stack within its mapping, checked before each read.
__attribute__((no_sanitize("address", "thread", "undefined"))) std::size_t WalkInterruptedStack(
    const SpindumpRequest& request, std::uintptr_t pc, std::uintptr_t frame, std::uintptr_t sp, void** out) {
  std::size_t count = 0;
  if (pc != 0) out[count++] = reinterpret_cast<void*>(pc);
  // The stack is found from the stack pointer, since the frame pointer register can hold any value
  // in code built without frame pointers.
  const MemoryRange* stack = nullptr;
  for (const MemoryRange& range : request.ranges) {
    if (sp >= range.low && sp < range.high) {
      stack = &range;
      break;
    }
  }
  if (stack == nullptr) return count;
  std::uintptr_t low = sp;
  // The highest address at which a whole record of two pointers still fits. With 8-byte pointers
  // and a mapping that ends at 0x8000 this is 0x7FF0.
  const std::uintptr_t highest = stack->high - 2 * sizeof(void*);
  while (count < kMaxSpindumpFrames) {
    // Frames must lie inside the mapping, be aligned and move strictly upwards, so a damaged chain
    // can neither leave the mapping nor loop.
    if (frame < low || frame > highest || frame % 16 != 0) break;
    // A frame record is two words: the caller's frame pointer, then the return address. A zero in
    // either one ends the walk.
    const auto* record = reinterpret_cast<const std::uintptr_t*>(frame);
    if (record[1] == 0) break;
    out[count++] = reinterpret_cast<void*>(record[1]);
    if (record[0] == 0) break;
    // The next record must start beyond this one: after a record at 0x7000, with 8-byte pointers,
    // nothing below 0x7010 is accepted.
    low = frame + 2 * sizeof(void*);
    frame = record[0];
  }
  return count;
}

void OnSpindumpSignal(int, siginfo_t* info, void* context) {
  // The interrupted code may be about to read errno, which the system calls below can change.
  const int savedErrno = errno;
  // Must come before gRequest is read. The requester clears the pointer and then waits for the
  // count, so a handler either finds null or is waited for.
  gHandlersActive.fetch_add(1);
  const SpindumpRequest* request = gRequest.load();
  // SI_TKILL together with the process's own id admits signals sent by tgkill from within this
  // process and ignores the same signal from elsewhere.
  if (request != nullptr && info->si_code == SI_TKILL && info->si_pid == ::getpid()) {
    const auto self = static_cast<pid_t>(::syscall(SYS_gettid));
    for (std::size_t i = 0; i < request->slotCount; ++i) {
      ThreadSlot& slot = request->slots[i];
      if (slot.tid != self) continue;
      int expected = kAsked;
      // Losing this exchange means the slot was already settled, for instance because the
      // requester gave up, so it must not be written.
      if (slot.state.compare_exchange_strong(expected, kCapturing)) {
        // These are the registers at the point of interruption, so the walk starts in the
        // interrupted code and not in this handler.
        const mcontext_t& registers = static_cast<const ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
        const auto pc = static_cast<std::uintptr_t>(registers.gregs[REG_RIP]);
        const auto frame = static_cast<std::uintptr_t>(registers.gregs[REG_RBP]);
        const auto sp = static_cast<std::uintptr_t>(registers.gregs[REG_RSP]);
#elif defined(__aarch64__)
        const auto pc = static_cast<std::uintptr_t>(registers.pc);
        const auto frame = static_cast<std::uintptr_t>(registers.regs[29]);
        const auto sp = static_cast<std::uintptr_t>(registers.sp);
#else
        const std::uintptr_t pc = 0, frame = 0, sp = 0;
#endif
        slot.count = WalkInterruptedStack(*request, pc, frame, sp, slot.frames);
        // Has to follow the writes of the frames and the count, because the requester reads them
        // once it sees this state.
        slot.state.store(kCaptured);
      }
      break;
    }
  }
  gHandlersActive.fetch_sub(1);
  errno = savedErrno;
}

bool InstallHandler() {
  // Runs once even with several callers, and a failure is remembered as well. The handler stays
  // installed after a dump, when a null gRequest makes it do nothing.
  static const bool sInstalled = [] {
    struct sigaction action {};
    action.sa_sigaction = &OnSpindumpSignal;
    // SA_SIGINFO supplies the sender details and registers the handler uses; SA_RESTART lets many
    // interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SpindumpSignal(), &action, nullptr) == 0;
  }();
  return sInstalled;
}

std::vector<pid_t> ListThreads() {
  std::vector<pid_t> threads;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/self/task", error)) {
    try {
      // std::stol throws on a name that is not a number, and such an entry is skipped.
      threads.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    } catch (const std::exception&) {
    }
  }
  return threads;
}

std::string ThreadNameOf(pid_t tid) {
  // If the thread has ended, the file cannot be opened and the name comes out empty.
  std::ifstream comm(fmt::format("/proc/self/task/{}/comm", tid));
  std::string name;
  std::getline(comm, name);
  return name;
}

std::vector<MemoryRange> WritableRanges() {
  std::vector<MemoryRange> ranges;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  // A line that begins "7f00-7f80 rw-p" gives low 0x7f00 and high 0x7f80, with high exclusive.
  // Mappings that are not both readable and writable are dropped.
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string span, permissions;
    fields >> span >> permissions;
    const auto dash = span.find('-');
    if (dash == std::string::npos || permissions.size() < 2 || permissions[0] != 'r' || permissions[1] != 'w') {
      continue;
    }
    try {
      ranges.push_back({static_cast<std::uintptr_t>(std::stoull(span.substr(0, dash), nullptr, 16)),
                        static_cast<std::uintptr_t>(std::stoull(span.substr(dash + 1), nullptr, 16))});
    } catch (const std::exception&) {
    }
  }
  return ranges;
}

// Signals every other thread and waits for the answers; afterwards no slot changes any more. Kept out of line
// so that the dumping thread's own stack starts at CreateSpindump.
__attribute__((noinline)) void Collect(SpindumpRequest& request, pid_t self, std::chrono::milliseconds answerLimit) {
  // Published before the first signal goes out, or a quick handler would find no request and leave
  // its slot unanswered.
  gRequest.store(&request);
  const pid_t process = ::getpid();
  for (std::size_t i = 0; i < request.slotCount; ++i) {
    ThreadSlot& slot = request.slots[i];
    if (slot.tid == self) {
      // The dumping thread records itself with an ordinary call, as it needs no signal.
      const Callstack own = GenerateCallstack(kMaxSpindumpFrames, 1);
      slot.count = own.size();
      std::copy(own.begin(), own.end(), slot.frames);
      slot.state.store(kCaptured);
    } else if (::syscall(SYS_tgkill, process, slot.tid, SpindumpSignal()) != 0) {
      // A thread that ended after the listing makes tgkill fail, and its slot is closed at once so
      // that the wait below does not count on it.
      int expected = kAsked;
      slot.state.compare_exchange_strong(expected, kEnded);
    }
  }
  // One deadline for all threads together, counted from the moment the last signal was sent.
  const auto deadline = std::chrono::steady_clock::now() + answerLimit;
  const auto answered = [&request] {
    for (std::size_t i = 0; i < request.slotCount; ++i) {
      if (request.slots[i].state.load() == kAsked || request.slots[i].state.load() == kCapturing) return false;
    }
    return true;
  };
  while (!answered() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (std::size_t i = 0; i < request.slotCount; ++i) {
    // Closes slots that are still unanswered. A handler that arrives later fails its own exchange,
    // while one already capturing is waited for even past the deadline, because it is writing into
    // the slot.
    int expected = kAsked;
    if (!request.slots[i].state.compare_exchange_strong(expected, kNoAnswer)) {
      while (request.slots[i].state.load() == kCapturing) std::this_thread::yield();  // a walk is short
    }
  }
  // The request is a local variable of CreateSpindump, so this function must not return while a
  // handler could still be using it.
  gRequest.store(nullptr);
  while (gHandlersActive.load() != 0) std::this_thread::yield();
}

std::string FormatDump(const SpindumpRequest& request, pid_t self, std::chrono::milliseconds answerLimit) {
  const auto mainThread = static_cast<pid_t>(threads::GetCurrentMainThreadID());
  std::string text = fmt::format("Spin dump of process {}, {} threads\n", ::getpid(), request.slotCount);
  for (std::size_t i = 0; i < request.slotCount; ++i) {
    const ThreadSlot& slot = request.slots[i];
    text += fmt::format("\nThread {} \"{}\"{}{}\n", slot.tid, ThreadNameOf(slot.tid),
                        slot.tid == mainThread ? " (main thread)" : "", slot.tid == self ? " (dumping)" : "");
    switch (slot.state.load()) {
      case kCaptured:
        for (std::size_t frame = 0; frame < slot.count; ++frame) {
          const std::string description = DefaultStringStackFrameDescription(slot.frames[frame]);
          // Frames without a description are shown by their raw address.
          text += "  " + (description.empty() ? fmt::format("??? <{}>", slot.frames[frame]) : description) + '\n';
        }
        break;
      case kEnded:
        text += "  ended before it was asked\n";
        break;
      default:
        text += fmt::format("  did not answer within {} ms\n", answerLimit.count());
        break;
    }
  }
  return text;
}

fs::path DumpFolder() {
  const std::string setting = DebugDatabase::Instance().GetEntry(kSpindumpFolderSetting);
  if (!setting.empty()) return fs::path(setting);
  return filesupport::commondirs::GetCommonFolderPath(filesupport::commondirs::CommonFolder::kPrefs) / "SpinDumps";
}

// A new file in the dumps folder; empty when it cannot be written.
UTF8String WriteDump(const std::string& text) {
  static std::atomic<unsigned> sDumpCount{0};
  const fs::path folder = DumpFolder();
  std::error_code error;
  fs::create_directories(folder, error);
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32] = {};
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  // Process id, time in seconds and a counter make up the name, so two dumps within the same
  // second end in -1.txt and -2.txt, for example.
  const fs::path path = folder / fmt::format("spindump-{}-{}-{}.txt", ::getpid(), stamp, ++sDumpCount);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  // Closing before the check brings out write errors that buffering had held back; a partly
  // written file is then removed.
  file.close();
  if (!file) {
    fs::remove(path, error);
    return {};
  }
  return Std8ToUTF8String(path.string());
}

}  // namespace

UTF8String CreateSpindump(std::chrono::milliseconds answerLimit) {
  try {
    static std::mutex sOneAtATime;
    // gRequest has room for a single request, so a second caller waits until the first dump is
    // written.
    const std::lock_guard<std::mutex> lock(sOneAtATime);
    const auto self = static_cast<pid_t>(threads::GetCurrentThreadID());
    SpindumpRequest request;
    const std::vector<pid_t> tids = ListThreads();
    request.slotCount = tids.size();
    request.slots = std::make_unique<ThreadSlot[]>(tids.size());
    // The list is fixed here; threads started later do not appear in the dump.
    for (std::size_t i = 0; i < tids.size(); ++i) request.slots[i].tid = tids[i];
    request.ranges = WritableRanges();
    if (InstallHandler()) {
      Collect(request, self, answerLimit);
    } else {
      // Nothing is signalled without the handler, because the default action of a real-time signal
      // ends the process.
      for (std::size_t i = 0; i < request.slotCount; ++i) request.slots[i].state.store(kNoAnswer);
    }
    return WriteDump(FormatDump(request, self, answerLimit));
  } catch (const std::exception&) {
    // Failures such as running out of memory give the same empty result as a file that cannot be
    // written.
    return {};
  }
}

}  // namespace zorvcore::debug
