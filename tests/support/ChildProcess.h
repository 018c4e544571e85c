#pragma once
// Runs test code in forked child processes: each child is a fresh process as far as the library's
// process-wide values are concerned. A child sends back one text; the parent checks it.

#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorvtest {

class ChildProcesses {
 public:
  // Forks `count` children that wait until Release(), then each runs `body` and sends back its answer.
  ChildProcesses(int count, const std::function<std::string()>& body) {
    int release[2];
    if (::pipe(release) != 0) throw std::runtime_error("pipe");
    for (int i = 0; i < count; ++i) {
      int answer[2];
      if (::pipe(answer) != 0) throw std::runtime_error("pipe");
      const pid_t pid = ::fork();
      if (pid < 0) throw std::runtime_error("fork");
      if (pid == 0) {
        ::close(release[1]);
        ::close(answer[0]);
        char ignored;
        (void)::read(release[0], &ignored, 1);  // returns at end of file, when the parent releases
        std::string text;
        int status = 0;
        try {
          text = body();
        } catch (const std::exception& error) {
          text = std::string("exception: ") + error.what();
          status = 1;
        }
        for (std::size_t written = 0; written < text.size();) {
          const ssize_t count = ::write(answer[1], text.data() + written, text.size() - written);
          if (count <= 0) ::_exit(2);
          written += static_cast<std::size_t>(count);
        }
        ::_exit(status);
      }
      ::close(answer[1]);
      mChildren.push_back({pid, answer[0]});
    }
    ::close(release[0]);
    mRelease = release[1];
  }
  ~ChildProcesses() {
    Release();
    if (!mCollected) Answers();
  }
  ChildProcesses(const ChildProcesses&) = delete;
  ChildProcesses& operator=(const ChildProcesses&) = delete;

  // Lets every child go at the same moment.
  void Release() {
    if (mRelease >= 0) ::close(mRelease);
    mRelease = -1;
  }

  // Releases the children, waits for them and returns their answers; a child that failed answers with
  // "exit status N: " before its text.
  std::vector<std::string> Answers() {
    Release();
    mCollected = true;
    std::vector<std::string> answers;
    for (const Child& child : mChildren) {
      std::string text;
      char buffer[256];
      for (ssize_t count; (count = ::read(child.answer, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(count));
      }
      ::close(child.answer);
      int status = 0;
      ::waitpid(child.pid, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        text = "exit status " + std::to_string(status) + ": " + text;
      }
      answers.push_back(text);
    }
    return answers;
  }

 private:
  struct Child {
    pid_t pid;
    int answer;
  };
  std::vector<Child> mChildren;
  int mRelease = -1;
  bool mCollected = false;
};

// Runs `body` once in a fresh child process and returns its answer.
inline std::string RunInChild(const std::function<std::string()>& body) {
  return ChildProcesses(1, body).Answers().front();
}

}  // namespace zorvtest
