#pragma once
// The function symbols of one loaded ELF module, read once from its file: the full symbol table (static and
// hidden functions included) when the file keeps one, else its dynamic symbols. Lookups are a binary search;
// each symbol's name is demangled on its first lookup and kept. Thread-safe; the table never changes after
// construction.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zorvcore::debug {

// The demangled form of a symbol name; the name itself when it is not a mangled one.
std::string DemangledName(const char* symbol);

class ModuleSymbols {
 public:
  // Reads the file at `path`, whose addresses the loader moved by `bias`. A file that cannot be read or is not
  // a well-formed ELF file of this machine gives a table without symbols.
  ModuleSymbols(const std::string& path, std::uintptr_t bias);
  ModuleSymbols(const ModuleSymbols&) = delete;
  ModuleSymbols& operator=(const ModuleSymbols&) = delete;

  struct Match {
    std::string name;         // demangled when it is a mangled name
    std::uintptr_t offset = 0;  // from the function's start
  };
  // The function whose code holds `address` (a run-time address), if the table knows one.
  std::optional<Match> Lookup(std::uintptr_t address) const;
  std::size_t Size() const { return mSymbols.size(); }

 private:
  struct Symbol {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    std::uint32_t name = 0;  // offset of the mangled name in mNames
    int rank = 0;            // prefers global names among symbols of one address
  };
  void Read(const unsigned char* file, std::size_t size, std::uintptr_t bias);

  std::vector<Symbol> mSymbols;  // by start, one per start
  std::string mNames;            // the mangled names, each terminated
  mutable std::mutex mDemangledMutex;
  mutable std::vector<std::optional<std::string>> mDemangled;  // by symbol index
};

}  // namespace zorvcore::debug
