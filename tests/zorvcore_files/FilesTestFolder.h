/*
 * Creates a numbered directory in the fixture's constructor, so it exists before a test body runs,
 * and offers helpers that write and read text as unchanged bytes.
 */
#pragma once
// A fresh folder per test inside the process's private test root.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "TestEnvironment.h"

namespace zorvtest {

class FilesTestFolder : public ::testing::Test {
 protected:
  FilesTestFolder() {
    // One counter serves all fixtures derived from this class, so names run files-1, files-2 and
    // so on across suites.
    static std::atomic<int> sCount{0};
    mFolder = TestEnvironment::Root() / ("files-" + std::to_string(++sCount));
    std::filesystem::create_directories(mFolder);
  }

  static void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string ReadText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

  std::filesystem::path mFolder;
};

}  // namespace zorvtest
