/*
 * Keeps one shared snapshot of the process's modules and maps addresses to them. Current()
 * compares the loader's load and unload counts with those stored beside the snapshot and rebuilds
 * it when they differ. The constructor walks the loader's list, reuses matching modules together
 * with any symbols already read, and sorts the segments for the search in Find(). Callers hold a
 * snapshot by shared pointer, so an older one stays valid after it is replaced.
 */
#include "LoadedModules.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>

namespace zorvcore::debug {
namespace {

struct LoadCounts {
  unsigned long long loaded = 0;
  unsigned long long unloaded = 0;
  bool operator==(const LoadCounts&) const = default;
};

// How many modules the loader has loaded and unloaded so far in this process.
LoadCounts CurrentLoadCounts() {
  LoadCounts counts;
  ::dl_iterate_phdr(
      [](dl_phdr_info* module, std::size_t size, void* data) {
        // The loader passes the size of its own structure; one too small to hold the counts leaves
        // both at 0.
        if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof module->dlpi_subs) {
          *static_cast<LoadCounts*>(data) = {module->dlpi_adds, module->dlpi_subs};
        }
        // The counts are process-wide, so a nonzero answer ends the walk after the first module.
        return 1;
      },
      &counts);
  return counts;
}

}  // namespace

const ModuleSymbols& LoadedModules::Module::Symbols() const {
  // Threads that ask at the same time wait for a single read; later calls return the same object.
  std::call_once(mRead, [this] { mSymbols = std::make_unique<const ModuleSymbols>(file, bias); });
  return *mSymbols;
}

std::shared_ptr<const LoadedModules> LoadedModules::Current() {
  static std::mutex sMutex;
  static auto* const sCurrent = new std::shared_ptr<const LoadedModules>();  // never destroyed
  static LoadCounts sCounts;
  // Taken before the walk: a module loaded in between leaves the older counts stored, so the next
  // call rebuilds.
  const LoadCounts counts = CurrentLoadCounts();
  const std::lock_guard lock(sMutex);
  if (!*sCurrent || !(counts == sCounts)) {
    const bool unloaded = *sCurrent && counts.unloaded != sCounts.unloaded;
    *sCurrent = std::shared_ptr<const LoadedModules>(new LoadedModules(unloaded ? nullptr : sCurrent->get()));
    sCounts = counts;
  }
  return *sCurrent;
}

LoadedModules::LoadedModules(const LoadedModules* previous) {
  struct Walk {
    LoadedModules* modules;
    const LoadedModules* previous;
  } walk{this, previous};
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto& [modules, previous] = *static_cast<Walk*>(data);
        const ElfW(Phdr)* first = nullptr;
        for (ElfW(Half) i = 0; i < info->dlpi_phnum && first == nullptr; ++i) {
          if (info->dlpi_phdr[i].p_type == PT_LOAD) first = &info->dlpi_phdr[i];
        }
        if (first == nullptr) return 0;
        // The module as dladdr names it, through an address inside its first loaded segment.
        Dl_info named{};
        const auto* inside = reinterpret_cast<const void*>(info->dlpi_addr + first->p_vaddr);
        if (::dladdr(inside, &named) == 0 || named.dli_fname == nullptr) return 0;
        auto module = std::make_shared<Module>();
        module->name = std::filesystem::path(named.dli_fname).filename().string();
        // The program itself has no file name in the loader's list.
        module->file = info->dlpi_name != nullptr && info->dlpi_name[0] != '\0' ? info->dlpi_name : "/proc/self/exe";
        module->bias = info->dlpi_addr;
        module->base = reinterpret_cast<std::uintptr_t>(named.dli_fbase);
        std::shared_ptr<const Module> kept = module;
        if (previous != nullptr) {
          for (const auto& earlier : previous->mModules) {
            // All three must agree, because the symbols were read for one file at one bias.
            if (earlier->file == module->file && earlier->bias == module->bias && earlier->base == module->base) {
              kept = earlier;
              break;
            }
          }
        }
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD || segment.p_memsz == 0) continue;
          // With a bias of 0x7000, p_vaddr 0x1000 and p_memsz 0x500, the range runs from 0x8000 up
          // to but not including 0x8500.
          const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
          modules->mSegments.push_back({start, start + segment.p_memsz, kept.get()});
        }
        // The segments hold plain pointers, which stay valid because this list owns the modules
        // for the snapshot's lifetime.
        modules->mModules.push_back(std::move(kept));
        return 0;
      },
      &walk);
  std::sort(mSegments.begin(), mSegments.end(), [](const Segment& a, const Segment& b) { return a.start < b.start; });
}

const LoadedModules::Module* LoadedModules::Find(std::uintptr_t address) const {
  // Finds the first segment that starts after the address, so the one before it is the only
  // candidate. With segments 0x1000-0x2000 and 0x3000-0x4000, address 0x2800 steps back to the
  // first, whose end rules it out, and the result is null.
  auto after = std::upper_bound(mSegments.begin(), mSegments.end(), address,
                                [](std::uintptr_t at, const Segment& segment) { return at < segment.start; });
  if (after == mSegments.begin()) return nullptr;
  --after;
  return address < after->end ? after->module : nullptr;
}

ModuleBases LoadedModules::Bases() const {
  ModuleBases bases;
  for (const auto& module : mModules) bases.emplace(module->name, module->base);
  return bases;
}

}  // namespace zorvcore::debug
