// Feeds arbitrary lines to the debug database and the localizer, as a settings file or translation table from
// disk would. Only "key=value" lines are stored; a text that is no localization key and has no placeholder
// comes back from the localizer unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Localizer.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorvcore;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto& database = debug::DebugDatabase::Instance();
  auto& localizer = config::Localizer::Get();
  std::size_t start = 0;
  while (start <= input.size()) {
    const std::size_t end = std::min(input.find('\n', start), input.size());
    const std::string line(input.substr(start, end - start));
    start = end + 1;

    const std::size_t equals = line.find('=');
    const bool stored = database.LoadFromArguments({line}).empty();
    if (stored && equals == std::string::npos) std::abort();

    const UTF8String shown = localizer.LocalizeUTF8(line, {"a"_u8, "b"_u8});
    if (line.rfind("$$$/", 0) != 0 && line.find('@') == std::string::npos && AsStringView(shown) != line) {
      std::abort();
    }
  }
  for (const auto& [key, value] : database.Entries()) database.RemoveEntry(key);
  return 0;
}
