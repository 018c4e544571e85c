#pragma once
// Per-process test controls: a private temporary folder that the platform's folders and registry point at,
// removed when the process ends.

#include <filesystem>

namespace zorvtest {

class TestEnvironment {
 public:
  TestEnvironment();
  ~TestEnvironment();
  TestEnvironment(const TestEnvironment&) = delete;
  TestEnvironment& operator=(const TestEnvironment&) = delete;

  static const std::filesystem::path& Root();

 private:
  std::filesystem::path mRoot;
};

}  // namespace zorvtest
