/*
 * Starts child processes with posix_spawn and reports how they ended. LaunchProcess converts the
 * arguments, prepares attributes and file actions, spawns the child and passes its id to
 * ReapWhenDone. That polls waitpid until the child has ended and then calls onExit, so the caller
 * does not wait for the child.
 */
#include <zorvcore/Process.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <zorvcore/Executors.h>

extern char** environ;

namespace zorvcore::threads {

std::uint32_t GetCurrentProcessID() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace zorvcore::threads

namespace zorvcore::utility {
namespace {

// How often the end of a started child is looked for.
constexpr std::chrono::milliseconds kReapInterval{50};

class SpawnAttributes {
 public:
  explicit SpawnAttributes(bool ownSession) {
    mValid = ::posix_spawnattr_init(&mAttributes) == 0;
    if (!mValid) return;
    // Blocked and ignored signals are inherited across exec. An empty mask and default handling
    // for all signals keep this process's settings out of the child.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (ownSession) flags |= POSIX_SPAWN_SETSID;
    mValid = ::posix_spawnattr_setsigmask(&mAttributes, &none) == 0 &&
             ::posix_spawnattr_setsigdefault(&mAttributes, &all) == 0 &&
             ::posix_spawnattr_setflags(&mAttributes, flags) == 0;
  }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&mAttributes); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  bool Valid() const { return mValid; }
  const posix_spawnattr_t* Get() const { return &mAttributes; }

 private:
  posix_spawnattr_t mAttributes;
  bool mValid = false;
};

class SpawnFileActions {
 public:
  SpawnFileActions() {
    // Closes descriptors 3 and up in the child, which leaves it standard input, output and error.
    mValid = ::posix_spawn_file_actions_init(&mActions) == 0 &&
             ::posix_spawn_file_actions_addclosefrom_np(&mActions, 3) == 0;
  }
  ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&mActions); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;

  bool Valid() const { return mValid; }
  const posix_spawn_file_actions_t* Get() const { return &mActions; }

 private:
  posix_spawn_file_actions_t mActions;
  bool mValid = false;
};

// An exit code is passed on as it is; a signal is added to 128 as shells do, so a child killed by
// SIGKILL (9) gives 137.
int ExitStatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Polls for the child's end on the IO-bound executor; a blocking wait there would hold up the shut-down.
void ReapWhenDone(pid_t child, std::function<void(int)> onExit) {
  threads::CallConditionalRepeatDelayFunctionAsynchronously(
      threads::GetIOBoundExecutor(),
      [child, onExit = std::move(onExit)] {
        int status = 0;
        const pid_t result = ::waitpid(child, &status, WNOHANG);
        // True asks for another poll: zero means the child still runs, and an interrupted call
        // says nothing. Other errors end the polling without calling onExit.
        if (result == 0 || (result < 0 && errno == EINTR)) return true;
        if (result == child && onExit) onExit(ExitStatusOf(status));
        return false;
      },
      kReapInterval);
}

}  // namespace

bool LaunchProcess(std::u16string_view executable, const std::vector<UTF16String>& arguments, bool ownSession,
                   LaunchPreference, std::function<void(int)> onExit) {
  if (executable.empty()) return false;
  const std::string path = UTF16ToStd8String(executable);
  std::vector<std::string> texts;
  texts.reserve(arguments.size() + 1);
  texts.push_back(path);
  for (const UTF16String& argument : arguments) texts.push_back(UTF16ToStd8String(argument));
  std::vector<char*> argv;
  argv.reserve(texts.size() + 1);
  // argv points into the strings of texts, so texts must be complete before this loop and stay
  // unchanged until the spawn.
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  const SpawnAttributes attributes(ownSession);
  const SpawnFileActions actions;
  if (!attributes.Valid() || !actions.Valid()) return false;
  pid_t child = -1;
  // posix_spawn reports a failed exec as its result, so a false answer means nothing runs.
  if (::posix_spawn(&child, path.c_str(), actions.Get(), attributes.Get(), argv.data(), environ) != 0) return false;
  // Needed even when onExit is empty: a child nobody waits for stays behind as a zombie.
  ReapWhenDone(child, std::move(onExit));
  return true;
}

}  // namespace zorvcore::utility
