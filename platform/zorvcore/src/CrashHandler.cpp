#include <zorvcore/CrashHandler.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>

#include <zorvcore/DebugReport.h>
#include <zorvcore/FailFast.h>
#include <zorvcore/ThreadName.h>
#include <zorvcore/Trail.h>

#include "CrashSignals.h"

namespace zorvcore::debug {
namespace {

constexpr std::array<int, 5> kCrashSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kAlternateStackSize = 256 * 1024;
constexpr std::size_t kMaxFrames = 128;
constexpr std::size_t kTrailLines = 20;
constexpr std::size_t kTrailLineSize = 512;

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "SIGNAL";
  }
}

// --- Text that stays on its line ---

// Turns control characters into blanks and drops trailing white space; a line that would then end like a
// frame line (")" or "),") gets a ";". `text` has room for `capacity` bytes; returns the new length.
std::size_t KeepOffFrameForm(char* text, std::size_t length, std::size_t capacity) {
  for (std::size_t i = 0; i < length; ++i) {
    if (static_cast<unsigned char>(text[i]) < 0x20 || text[i] == 0x7f) text[i] = ' ';
  }
  while (length > 0 && text[length - 1] == ' ') --length;
  const bool frameLike = (length > 0 && text[length - 1] == ')') ||
                         (length > 1 && text[length - 1] == ',' && text[length - 2] == ')');
  if (frameLike) {
    if (length < capacity) {
      text[length++] = ';';
    } else {
      text[length - 1] = ';';
    }
  }
  return length;
}

std::string KeepOffFrameForm(std::string text) {
  text.push_back('\0');  // room for the ";"
  text.resize(KeepOffFrameForm(text.data(), text.size() - 1, text.size()));
  return text;
}

// --- The report file, written with nothing but write(2) ---

// A number's digits, terminated, made without allocating.
struct NumberText {
  NumberText(std::uint64_t value, unsigned base) {
    digits[sizeof digits - 1] = '\0';
    do {
      digits[sizeof digits - 2 - length++] = "0123456789abcdef"[value % base];
      value /= base;
    } while (value != 0);
    data = digits + sizeof digits - 1 - length;
  }
  char digits[24];
  std::size_t length = 0;
  const char* data = nullptr;
};

class ReportWriter {
 public:
  explicit ReportWriter(int fd) : mFd(fd) {}
  ReportWriter& Text(const char* text, std::size_t length) {
    while (mFd >= 0 && length > 0) {
      const ssize_t written = ::write(mFd, text, length);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return *this;
      text += written;
      length -= static_cast<std::size_t>(written);
    }
    return *this;
  }
  ReportWriter& Text(const char* text) { return Text(text, std::strlen(text)); }
  ReportWriter& Text(const std::string& text) { return Text(text.data(), text.size()); }
  ReportWriter& Number(std::uint64_t value, unsigned base = 10) {
    const NumberText text(value, base);
    return Text(text.data, text.length);
  }

 private:
  int mFd;
};

// --- The last trail entries, kept as report lines ---

// Connected to the trail channel for the life of the process. The channel hands each entry over
// synchronously (under its own lock), so the entries left on the crashing thread just before the report is
// written are here too.
class CrashTrailRecorder final : public trovel::TrailReceiver {
 public:
  void DeliverQueued() override {}  // every entry is kept as it is left: nothing waits

  // Copies the kept lines, oldest first, to the report; false when the lines are being written by a thread
  // that does not let go (the crashing one, perhaps).
  bool WriteTo(ReportWriter& writer) {
    bool locked = false;
    for (int attempt = 0; attempt < 50 && !(locked = mMutex.try_lock()); ++attempt) {
      const timespec pause{0, 2'000'000};
      ::nanosleep(&pause, nullptr);
    }
    if (!locked) return false;
    const std::size_t kept = mCount < kTrailLines ? mCount : kTrailLines;
    for (std::size_t i = mCount - kept; i < mCount; ++i) {
      const Line& line = mLines[i % kTrailLines];
      writer.Text("  ").Text(line.text, line.length).Text("\n");
    }
    mMutex.unlock();
    return true;
  }

 private:
  struct Line {
    char text[kTrailLineSize];
    std::size_t length = 0;
  };

  static std::string Describe(const trovel::TrailEntry& entry) {
    const auto text = [&](std::string_view key) {
      const utility::DictionaryValue* value = entry.mData.Find(utility::Dictionary::MakeKey(key));
      return value != nullptr ? UTF8ToStd8String(value->AsUTF8String()) : std::string();
    };
    std::string line = std::to_string(entry.mSequence) + " " + text(trovel::kCheckpointLevel);
    if (const std::string category = text(trovel::kCheckpointCategory); !category.empty()) line += " " + category;
    line += ":";
    const std::size_t bare = line.size();
    for (const std::string_view key : {std::string_view(trovel::kCheckpointName), kDebugMessage,
                                       std::string_view(trovel::kCheckpointAssertMessage),
                                       std::string_view(trovel::kCheckpointValue)}) {
      const std::string value = text(key);
      if (!value.empty()) line += " " + value;
    }
    // An entry with neither name nor message (a panic's, say) is named by the function that left it.
    if (line.size() == bare) line += " " + text(kDebugSourceFunction);
    return line;
  }

  bool Queue(const trovel::TrailEntry& entry) override {
    try {
      const std::string line = Describe(entry);
      const std::lock_guard lock(mMutex);
      Line& slot = mLines[mCount++ % kTrailLines];
      slot.length = std::min(line.size(), kTrailLineSize - 1);
      std::memcpy(slot.text, line.data(), slot.length);
      slot.length = KeepOffFrameForm(slot.text, slot.length, kTrailLineSize);
    } catch (...) {
      // Out of memory: the entry is missing from a later report, nothing worse.
    }
    return false;  // nothing to deliver later
  }
  void ScheduleDelivery() override {}

  std::mutex mMutex;
  std::array<Line, kTrailLines> mLines{};
  std::size_t mCount = 0;
};

// --- Process-wide state, made at install time and never destroyed ---

std::mutex sInstallMutex;
std::atomic<const char*> sReportFolder{nullptr};  // null: no report
std::atomic<long> sReportTimeoutMs{10'000};
std::atomic<pid_t> sCrashingThread{0};
std::atomic<int> sCrashSignal{0};
CrashTrailRecorder* sTrailRecorder = nullptr;
sem_t sCrashStarted;
pid_t sWatchdogProcess = 0;  // the process the watchdog runs in (none survives fork)

// Waits for a crash; when its report is not done within the time-out, ends the process by its signal.
void* Watchdog(void*) {
  while (::sem_wait(&sCrashStarted) != 0) {
  }
  const long ms = sReportTimeoutMs.load();
  timespec wait{ms / 1000, (ms % 1000) * 1'000'000};
  while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
  EndProcessBySignal(sCrashSignal.load());
}

bool WatchdogRuns() { return sWatchdogProcess == ::getpid(); }

void StartWatchdog() {
  if (WatchdogRuns()) return;
  ::sem_init(&sCrashStarted, 0, 0);
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  // Every signal blocked: process-directed signals go to the threads that wait for them.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_t thread;
  const bool started = ::pthread_create(&thread, &attributes, &Watchdog, nullptr) == 0;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::pthread_attr_destroy(&attributes);
  if (!started) return;
  ::pthread_setname_np(thread, "crash watchdog");
  sWatchdogProcess = ::getpid();
}

void GiveThreadAlternateStack() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
  void* memory = ::mmap(nullptr, kAlternateStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kAlternateStackSize;
  if (::sigaltstack(&stack, nullptr) != 0) ::munmap(memory, kAlternateStackSize);
}

// --- The crashing thread's stack ---

struct FrameCollection {
  void* frames[kMaxFrames];
  std::size_t count = 0;
};
FrameCollection sFrames;  // used by the one crashing thread only

_Unwind_Reason_Code CollectFrame(_Unwind_Context* context, void* argument) {
  auto& collection = *static_cast<FrameCollection*>(argument);
  const _Unwind_Ptr address = _Unwind_GetIP(context);
  if (address == 0) return _URC_END_OF_STACK;
  collection.frames[collection.count++] = reinterpret_cast<void*>(address);
  return collection.count >= kMaxFrames ? _URC_END_OF_STACK : _URC_NO_REASON;
}

void* FaultAddressOf(void* context) {
  if (context == nullptr) return nullptr;
  const auto* machine = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return reinterpret_cast<void*>(machine->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<void*>(machine->uc_mcontext.pc);
#else
  (void)machine;
  return nullptr;
#endif
}

void WriteFrame(ReportWriter& writer, std::size_t index, void* address) {
  writer.Text("  #").Number(index).Text(" ");
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
    writer.Text("0x").Number(reinterpret_cast<std::uintptr_t>(address), 16).Text(" in no known module\n");
    return;
  }
  const char* file = std::strrchr(info.dli_fname, '/');
  file = file != nullptr ? file + 1 : info.dli_fname;
  const auto offset = reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  writer.Text("(").Text(file).Text("+0x").Number(offset, 16).Text(")\n");
}

// The frames from the faulting instruction outwards (the handler's own frames left out when the unwinder
// finds that instruction; otherwise it comes first, followed by everything the unwinder saw).
__attribute__((noinline)) void WriteStack(ReportWriter& writer, void* context) {
  sFrames.count = 0;
  _Unwind_Backtrace(&CollectFrame, &sFrames);
  void* const fault = FaultAddressOf(context);
  std::size_t first = 0;
  for (std::size_t i = 0; i < sFrames.count; ++i) {
    if (fault != nullptr && sFrames.frames[i] == fault) {
      first = i;
      break;
    }
  }
  std::size_t index = 0;
  if (fault != nullptr && (sFrames.count == 0 || sFrames.frames[first] != fault)) WriteFrame(writer, index++, fault);
  for (std::size_t i = first; i < sFrames.count; ++i) WriteFrame(writer, index++, sFrames.frames[i]);
}

void WriteContexts(ReportWriter& writer) {
  std::size_t number = 0;
  detail::VisitCrashContextsForCurrentThread([&](const utility::Dictionary& dictionary) {
    writer.Text("context ").Number(++number).Text(":\n");
    for (const auto& [key, value] : dictionary) {
      writer.Text(KeepOffFrameForm("  " + std::string(key.AsStringView()) + ": " +
                                   UTF8ToStd8String(value.AsUTF8String())))
          .Text("\n");
    }
  });
}

void WriteReport(int signal, void* context, const char* folder) {
  char path[4096];
  const std::size_t folderLength = std::strlen(folder);
  if (folderLength + 40 >= sizeof path) return;
  std::memcpy(path, folder, folderLength);
  std::size_t length = folderLength;
  const auto append = [&](const char* text) {
    const std::size_t size = std::strlen(text);
    std::memcpy(path + length, text, size);
    length += size;
  };
  append("/crash-");
  append(NumberText(static_cast<std::uint64_t>(::getpid()), 10).data);
  append(".txt");
  path[length] = '\0';
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ReportWriter writer(fd);

  writer.Text("signal: ").Text(SignalName(signal)).Text(" ").Number(static_cast<std::uint64_t>(signal)).Text("\n");
  char name[256];
  const std::size_t nameLength = threads::CopyCurrentThreadName(name, sizeof name - 1);
  writer.Text("thread: ").Text(name, KeepOffFrameForm(name, nameLength, sizeof name - 1)).Text("\n");
  writer.Text("stack:\n");
  WriteStack(writer, context);

  // From here on the platform's own code runs, which may allocate: best effort, under the watchdog.
  try {
    config::CallCrashAttributionFunction();
  } catch (...) {
    writer.Text("attribution: the function threw\n");
  }
  try {
    WriteContexts(writer);
  } catch (...) {
    writer.Text("contexts: a context threw\n");
  }
  writer.Text("trail:\n");
  if (sTrailRecorder != nullptr && !sTrailRecorder->WriteTo(writer)) writer.Text("  (entries not readable);\n");
  ::close(fd);
}

void OnCrashSignal(int signal, siginfo_t*, void* context) {
  const int savedErrno = errno;
  const std::uint32_t code = utility::exceptions::MachineExceptionCodeOfSignal(signal);
  crash::GuardFrame* const guard = crash::CurrentGuard();
  if (code != 0 && guard != nullptr) {
    // A fault inside the filter goes past this guard, to the next one or to the crash report.
    crash::CurrentGuard() = guard->outer;
    bool handled = false;
    try {
      handled = guard->filter != nullptr && *guard->filter &&
                (*guard->filter)(code) == utility::exceptions::kMachineExceptionExecuteHandler;
    } catch (...) {
    }
    if (handled) ::siglongjmp(guard->resume, 1);
  }

  const auto self = static_cast<pid_t>(::syscall(SYS_gettid));
  pid_t none = 0;
  if (!sCrashingThread.compare_exchange_strong(none, self)) {
    if (none == self) EndProcessBySignal(signal);  // a crash while reporting the crash
    for (;;) ::pause();                      // the first crashing thread ends the process
  }
  const char* folder = sReportFolder.load();
  if (folder != nullptr) {
    sCrashSignal.store(signal);
    if (WatchdogRuns()) ::sem_post(&sCrashStarted);
    WriteReport(signal, context, folder);
  }
  errno = savedErrno;
  EndProcessBySignal(signal);
}

}  // namespace

namespace crash {

GuardFrame*& CurrentGuard() {
  __attribute__((tls_model("initial-exec"))) static thread_local GuardFrame* tGuard = nullptr;
  return tGuard;
}

void EnsureSignalHandlers() {
  static std::once_flag sOnce;
  std::call_once(sOnce, [] {
    struct sigaction action {};
    action.sa_sigaction = &OnCrashSignal;
    // Not deferred: a fault inside a guard's filter or a crash context comes back here, where it is reported
    // (past the guard) or ends the process at once (while reporting).
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (const int signal : kCrashSignals) ::sigaction(signal, &action, nullptr);
  });
}

}  // namespace crash

bool InstallCrashHandler(const std::filesystem::path& folder, std::chrono::milliseconds reportTimeout) {
  const std::lock_guard lock(sInstallMutex);
  sReportTimeoutMs.store(static_cast<long>(std::max<std::chrono::milliseconds::rep>(reportTimeout.count(), 1)));
  if (sTrailRecorder == nullptr) {
    static auto* const sRecorder = new std::shared_ptr<CrashTrailRecorder>(std::make_shared<CrashTrailRecorder>());
    sTrailRecorder = sRecorder->get();
    trovel::GetTrailChannel().Connect(*sRecorder);
  }
  StartWatchdog();
  GiveThreadAlternateStack();
  crash::EnsureSignalHandlers();

  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
  bool usable = !folder.empty() && !error;
  if (usable) {
    std::filesystem::create_directories(absolute, error);
    usable = !error && std::filesystem::is_directory(absolute, error) && ::access(absolute.c_str(), W_OK | X_OK) == 0;
  }
  // Every folder ever named stays here, never destroyed: a crash may be reading the one replaced.
  static auto* const sFolders = new std::deque<std::string>();
  if (usable) {
    sFolders->push_back(absolute.string());
    sReportFolder.store(sFolders->back().c_str());
  } else {
    sReportFolder.store(nullptr);
  }
  return usable;
}

std::filesystem::path CrashReportPath() {
  const char* folder = sReportFolder.load();
  if (folder == nullptr) return {};
  return std::filesystem::path(folder) / ("crash-" + std::to_string(::getpid()) + ".txt");
}

}  // namespace zorvcore::debug
