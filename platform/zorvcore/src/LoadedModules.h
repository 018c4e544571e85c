#pragma once
// The modules loaded in this process, as one snapshot: where each one's segments lie, the file it was loaded
// from and the base its "module+0x1234" offsets count from, with its symbols read on first use. Current()
// makes a new snapshot only when a module was loaded or unloaded since the last one, so finding the module of
// an address costs a binary search. Thread-safe; a snapshot never changes.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <zorvcore/Callstack.h>

#include "ModuleSymbols.h"

namespace zorvcore::debug {

class LoadedModules {
 public:
  struct Module {
    std::string name;  // the file name without folder, as the loader names the module
    std::string file;  // the file to read its symbols from
    std::uintptr_t bias = 0;  // what the loader added to the file's addresses
    std::uintptr_t base = 0;  // the address the module starts at
    // The module's symbols, read from its file on the first call.
    const ModuleSymbols& Symbols() const;

   private:
    mutable std::once_flag mRead;
    mutable std::unique_ptr<const ModuleSymbols> mSymbols;
  };

  // The snapshot of the modules loaded now. A module still loaded keeps the symbols read in an earlier
  // snapshot, unless a module was unloaded since (another file may have been loaded at its place).
  static std::shared_ptr<const LoadedModules> Current();

  // The module whose loaded segments hold `address`, or null.
  const Module* Find(std::uintptr_t address) const;
  // Every module's base by name (the first loaded of a name).
  ModuleBases Bases() const;

 private:
  struct Segment {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    const Module* module = nullptr;
  };
  // The modules loaded now, sharing those of `previous` that are the same.
  explicit LoadedModules(const LoadedModules* previous);

  std::vector<std::shared_ptr<const Module>> mModules;  // in load order
  std::vector<Segment> mSegments;                 // by start
};

}  // namespace zorvcore::debug
