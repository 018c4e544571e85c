// Feeds arbitrary bytes to the script engine's string decoding: the result is always well-formed UTF-16, it
// survives the engine's encoding unchanged, and well-formed UTF-8 decodes exactly as the core library's
// conversion reads it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <zorvcore/Strings.h>
#include <zorvscripting/ScriptText.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorvscripting::text;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::u16string decoded = DecodeEngineString(bytes);
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const char16_t unit = decoded[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= decoded.size() || decoded[i + 1] < 0xDC00 || decoded[i + 1] > 0xDFFF) std::abort();
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      std::abort();
    }
  }
  if (decoded.size() > size) std::abort();
  if (DecodeEngineString(EncodeEngineString(decoded)) != decoded) std::abort();
  if (IsValidUTF8(bytes) && decoded != zorvcore::UTF8to16(zorvcore::AsUTF8View(bytes))) std::abort();
  return 0;
}
