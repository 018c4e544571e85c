// zorvhost: a sample host application. It loads libzorvappsupport.so at run time, as a real host does.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include <utest/utest.h>

namespace {

std::filesystem::path LibraryPath(const char* argv0) {
  const auto exe = std::filesystem::canonical(std::filesystem::path("/proc/self/exe"));
  (void)argv0;
  return exe.parent_path().parent_path() / "lib" / "libzorvappsupport.so";
}

}  // namespace

int main(int argc, char** argv) {
  const auto libraryPath = LibraryPath(argv[0]);
  void* library = ::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (library == nullptr) {
    std::fprintf(stderr, "zorvhost: cannot load %s: %s\n", libraryPath.c_str(), ::dlerror());
    return 2;
  }
  using VersionFunction = const char* (*)();
  auto version = reinterpret_cast<VersionFunction>(::dlsym(library, "zorvappsupport_Version"));
  std::printf("zorvhost: loaded zorvappsupport %s\n", version ? version() : "(unknown)");

  int exitCode = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "test.list") {
      for (const auto& name : utest::ListTests()) std::printf("%s\n", name.c_str());
    } else if (arg.rfind("test.run=", 0) == 0) {
      const auto result = utest::RunTests(std::string(arg.substr(9)));
      exitCode = result.failed == 0 ? 0 : 1;
    }
  }
  ::dlclose(library);
  return exitCode;
}
