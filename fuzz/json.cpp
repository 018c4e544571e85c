// Parses arbitrary bytes. Whatever parses must print, and the printed text must parse again and print the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <zorvcore/Json.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorvcore::serialization;
  const auto value = JSONParse(data, size);
  if (!value) return 0;
  const zorvcore::UTF8String text = GetJSONUTF8String(value, false);
  const auto again = JSONParse(text);
  if (!again || GetJSONUTF8String(again, false) != text) std::abort();
  const auto pretty = JSONParse(GetJSONUTF8String(value, true));
  if (!pretty || GetJSONUTF8String(pretty, false) != text) std::abort();
  return 0;
}
