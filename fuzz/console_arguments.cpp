// Parses arbitrary text as a console argument line. It either raises zorv_exception or yields a map that,
// written back with QuoteArgument (names without "="), parses to the same map.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <zorvcore/Console.h>
#include <zorvcore/Errors.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorvcore;
  const UTF16String line = Std8ToUTF16String(std::string(reinterpret_cast<const char*>(data), size));
  console::ArgumentMap parsed;
  try {
    parsed = console::ParseArguments(line);
  } catch (const zorv_exception&) {
    return 0;
  }
  std::string rewritten;
  console::ArgumentMap expected;
  for (const auto& [name, value] : parsed) {
    if (name.empty()) std::abort();
    if (name.find(u'=') != UTF16String::npos) continue;
    rewritten += console::QuoteArgument(UTF16ToStd8String(name) + "=" + UTF16ToStd8String(value));
    rewritten += static_cast<char>(console::kArgumentSeparator);
    expected[name] = value;
  }
  if (console::ParseArguments(Std8ToUTF16String(rewritten)) != expected) std::abort();
  return 0;
}
