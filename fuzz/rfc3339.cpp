// Reads arbitrary bytes as an RFC 3339 date-time. A valid value prints, and the printed text reads back to the
// same instant.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zorvappsupport/cloudservice/RFC3339DateTime.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zorvappsupport::cloudservice::RFC3339DateTime;
  const RFC3339DateTime value{std::string_view(reinterpret_cast<const char*>(data), size)};
  const zorvcore::UTF8String printed = value.ToUTF8String();
  if (value.IsValid() != !printed.empty()) std::abort();
  if (value.IsValid() && (printed.size() != 26 || RFC3339DateTime(printed) != value)) std::abort();
  return 0;
}
