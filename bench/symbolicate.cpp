// Stack symbolication: the description of one frame once its module's symbols are kept, and fault.symbolicate
// on a saved stack of frame lines with a line that is none after every eighth, per line read.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <zorvcore/Callstack.h>
#include <zorvcore/Streams.h>

#include "zorvappsupport/commands/FaultInjectionCommands.h"

namespace {

const void* LibraryAddress() { return reinterpret_cast<const void*>(&zorvcore::debug::GetDefaultCallstackDepth); }

void BM_DescribeFrame(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(zorvcore::debug::DefaultStringStackFrameDescription(LibraryAddress()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DescribeFrame);

// A saved stack of `lines` lines in a fresh file.
std::filesystem::path SavedStack(std::int64_t lines) {
  std::string folder = (std::filesystem::temp_directory_path() / "zorv-bench-symbolicate-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return {};
  Dl_info info{};
  ::dladdr(LibraryAddress(), &info);
  std::ostringstream frame;
  frame << "  #1 (" << std::filesystem::path(info.dli_fname).filename().string() << "+0x" << std::hex
        << (reinterpret_cast<std::uintptr_t>(LibraryAddress()) - reinterpret_cast<std::uintptr_t>(info.dli_fbase))
        << ")\n";
  const auto path = std::filesystem::path(folder) / "stack.txt";
  std::ofstream file(path);
  for (std::int64_t i = 0; i < lines; ++i) file << (i % 8 == 7 ? "a line that is no frame (((\n" : frame.str());
  return path;
}

void BM_SymbolicateLine(benchmark::State& state) {
  const auto path = SavedStack(state.range(0));
  const auto argument = zorvcore::Std8ToUTF16String(path.string());
  for (auto _ : state) {
    zorvcore::UTF16StringOutputStream output;
    zorvappsupport::commands::Symbolicate(u"fault.symbolicate", u"").Execute(argument, output);
    benchmark::DoNotOptimize(output.str());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  std::filesystem::remove_all(path.parent_path());
}
BENCHMARK(BM_SymbolicateLine)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
