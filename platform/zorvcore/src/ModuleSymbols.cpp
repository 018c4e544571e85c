/*
 * Builds a table of function symbols sorted by address from an ELF file and tells which function
 * holds a run-time address. The constructor maps the file, Read copies what it needs into mSymbols
 * and mNames, and the mapping is gone before the constructor returns. Read checks offsets and
 * counts taken from the file against its size before following them, and leaves the table empty
 * when the headers do not fit. Afterwards the table stays fixed, so Lookup takes its lock just for
 * the cache of demangled names.
 */
#include "ModuleSymbols.h"

#include <cxxabi.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace zorvcore::debug {
namespace {

using Header = ElfW(Ehdr);
using Section = ElfW(Shdr);
using Sym = ElfW(Sym);

#if __SIZEOF_POINTER__ == 8
constexpr unsigned char kElfClass = ELFCLASS64;
#else
constexpr unsigned char kElfClass = ELFCLASS32;
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kElfData = ELFDATA2LSB;
#else
constexpr unsigned char kElfData = ELFDATA2MSB;
#endif

// Whether [offset, offset + length) lies within a file of `size` bytes.
bool Within(std::uint64_t offset, std::uint64_t length, std::size_t size) {
  // Subtracting, not adding, keeps huge values from wrapping around: with size 100, offset 90 and
  // length 20 fail because 20 > 10.
  return offset <= size && length <= size - offset;
}

// A read-only mapping of a whole file, gone with the object.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat status {};
    // mmap rejects a length of zero, so an empty file leaves mData null, as an unreadable one
    // does.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
      // The mapping outlives the descriptor, which can therefore be closed right away.
      void* data = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (data != MAP_FAILED) {
        mData = static_cast<const unsigned char*>(data);
        mSize = static_cast<std::size_t>(status.st_size);
      }
    }
    ::close(fd);
  }
  ~MappedFile() {
    if (mData != nullptr) ::munmap(const_cast<unsigned char*>(mData), mSize);
  }
  // A copy would unmap the same range a second time.
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const unsigned char* Data() const { return mData; }
  std::size_t Size() const { return mSize; }

 private:
  const unsigned char* mData = nullptr;
  std::size_t mSize = 0;
};

}  // namespace

std::string DemangledName(const char* symbol) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence std::free as the deleter.
  std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(symbol, nullptr, nullptr, &status),
                                                        &std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(symbol);
}

ModuleSymbols::ModuleSymbols(const std::string& path, std::uintptr_t bias) {
  const MappedFile file(path);
  if (file.Data() != nullptr) Read(file.Data(), file.Size(), bias);
  // One empty slot per symbol, so that an index into mSymbols is valid here too.
  mDemangled.resize(mSymbols.size());
}

void ModuleSymbols::Read(const unsigned char* file, std::size_t size, std::uintptr_t bias) {
  // The size is tested first, since the other tests read from the header. Class and byte order
  // must match this build because the structures are copied in without conversion.
  if (size < sizeof(Header) || std::memcmp(file, ELFMAG, SELFMAG) != 0 || file[EI_CLASS] != kElfClass ||
      file[EI_DATA] != kElfData) {
    return;
  }
  Header header;
  // Copied rather than cast: offsets in the file need not be aligned for the structure.
  std::memcpy(&header, file, sizeof header);
  if (header.e_shentsize != sizeof(Section) || header.e_shoff == 0) return;
  std::uint64_t count = header.e_shnum;
  if (count == 0 && Within(header.e_shoff, sizeof(Section), size)) {  // more sections than the header holds
    Section first;
    std::memcpy(&first, file + header.e_shoff, sizeof first);
    // e_shnum is zero in that case and sh_size of section 0 carries the real count.
    count = first.sh_size;
  }
  // The division bounds count before it is multiplied, so the product cannot overflow.
  if (count == 0 || count > size / sizeof(Section) || !Within(header.e_shoff, count * sizeof(Section), size)) return;
  const auto section = [&](std::uint64_t index) {
    Section entry;
    std::memcpy(&entry, file + header.e_shoff + index * sizeof(Section), sizeof entry);
    return entry;
  };
  // The full symbol table when the file keeps one (it also names static functions), else the dynamic one.
  std::optional<Section> table;
  for (const std::uint32_t type : {SHT_SYMTAB, SHT_DYNSYM}) {
    for (std::uint64_t i = 0; i < count && !table; ++i) {
      if (section(i).sh_type == type) table = section(i);
    }
    if (table) break;
  }
  if (!table || table->sh_entsize != sizeof(Sym) || table->sh_link >= count ||
      !Within(table->sh_offset, table->sh_size, size)) {
    return;
  }
  const Section strings = section(table->sh_link);
  if (strings.sh_type != SHT_STRTAB || !Within(strings.sh_offset, strings.sh_size, size)) return;
  const char* names = reinterpret_cast<const char*>(file + strings.sh_offset);

  // A partial entry at the end is ignored: with 24-byte entries and sh_size 50, offsets 0 and 24
  // are read and 48 is not.
  for (std::uint64_t offset = 0; offset + sizeof(Sym) <= table->sh_size; offset += sizeof(Sym)) {
    Sym symbol;
    std::memcpy(&symbol, file + table->sh_offset + offset, sizeof symbol);
    const unsigned type = ELF64_ST_TYPE(symbol.st_info);
    // Undefined symbols are imports whose code lies in another module, and a symbol of size zero
    // could never contain an address.
    if ((type != STT_FUNC && type != STT_GNU_IFUNC) || symbol.st_shndx == SHN_UNDEF || symbol.st_value == 0 ||
        symbol.st_size == 0 || symbol.st_name >= strings.sh_size) {
      continue;
    }
    const char* name = names + symbol.st_name;
    const std::size_t length = ::strnlen(name, strings.sh_size - symbol.st_name);
    if (length == 0 || length == strings.sh_size - symbol.st_name) continue;  // empty or unterminated
    const unsigned binding = ELF64_ST_BIND(symbol.st_info);
    // For example, st_value 0x1139 with bias 0x555555554000 starts at 0x555555555139.
    const std::uintptr_t start = bias + static_cast<std::uintptr_t>(symbol.st_value);
    mSymbols.push_back({start, start + static_cast<std::uintptr_t>(symbol.st_size),
                        static_cast<std::uint32_t>(mNames.size()),
                        binding == STB_GLOBAL ? 0 : binding == STB_WEAK ? 1 : 2});
    mNames.append(name, length).push_back('\0');
  }
  // One symbol per address: the global name before weak and local aliases, then the first in the file.
  std::stable_sort(mSymbols.begin(), mSymbols.end(), [](const Symbol& a, const Symbol& b) {
    return a.start != b.start ? a.start < b.start : a.rank < b.rank;
  });
  // std::unique keeps the first of each run of equal starts, which the sort has made the preferred
  // one.
  mSymbols.erase(std::unique(mSymbols.begin(), mSymbols.end(),
                             [](const Symbol& a, const Symbol& b) { return a.start == b.start; }),
                 mSymbols.end());
  mSymbols.shrink_to_fit();
  mNames.shrink_to_fit();
}

std::optional<ModuleSymbols::Match> ModuleSymbols::Lookup(std::uintptr_t address) const {
  // Finds the first symbol starting beyond the address; the one before it is the only candidate.
  // With a function at [0x100, 0x140) and the next at 0x200, address 0x120 matches with offset
  // 0x20, while 0x150 lies in the gap and matches nothing.
  auto after = std::upper_bound(mSymbols.begin(), mSymbols.end(), address,
                                [](std::uintptr_t at, const Symbol& symbol) { return at < symbol.start; });
  if (after == mSymbols.begin()) return std::nullopt;
  const Symbol& symbol = *(after - 1);
  if (address >= symbol.end) return std::nullopt;
  const auto index = static_cast<std::size_t>(after - 1 - mSymbols.begin());
  const std::lock_guard lock(mDemangledMutex);
  std::optional<std::string>& demangled = mDemangled[index];
  if (!demangled) demangled = DemangledName(mNames.c_str() + symbol.name);
  return Match{*demangled, address - symbol.start};
}

}  // namespace zorvcore::debug
