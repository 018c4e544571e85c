// Decodes arbitrary bytes as Base64. Whatever decodes must encode in both alphabets to text that decodes to the
// same bytes; whatever does not decode must give an empty result.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <zorvcore/Base64.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorvcore;
  using namespace zorvcore::utility;
  bool ok = false;
  const UTF8String bytes = DecodeBinaryDataFromUTF8String(UTF8StringView(data, size), &ok);
  if (!ok) {
    if (!bytes.empty()) std::abort();
    return 0;
  }
  for (const bool urlSafe : {false, true}) {
    bool again = false;
    const UTF8String text = EncodeBinaryDataToUTF8String(bytes, urlSafe);
    if (DecodeBinaryDataFromUTF8String(text, &again) != bytes || !again) std::abort();
    if (text.size() != (urlSafe ? (bytes.size() * 4 + 2) / 3 : (bytes.size() + 2) / 3 * 4)) std::abort();
  }
  return 0;
}
