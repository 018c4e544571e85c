// Hands arbitrary bytes to the preset readers, as one preset and as a list. Nothing may crash; a text that is
// read must write and read back to the same value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <vector>

#include <zorvcore/Assert.h>

#include "zorvappsupport/presets/MyPresetData.h"

namespace {

using zorvappsupport::presets::MyPresetData;
using zorvappsupport::presets::Preset;

template <typename Value>
void ReadAndRoundTrip(const std::uint8_t* data, std::size_t size) {
  using Serializer = zorvcore::serialization::Serializer<Value>;
  Value value;
  try {
    value = Serializer::FromUTF8String(data, size);
  } catch (const std::exception&) {
    return;  // not JSON, or a member of the wrong kind: the readers' failure paths
  }
  const zorvcore::UTF8String text = Serializer::ToUTF8String(value);
  if (!(Serializer::FromUTF8String(text.data(), text.size()) == value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool sQuiet = [] {
    zorvcore::debug::SetAssertSink([](const zorvcore::debug::AssertReport&) { return false; });
    return true;
  }();
  (void)sQuiet;
  ReadAndRoundTrip<Preset<MyPresetData>>(data, size);
  ReadAndRoundTrip<std::vector<Preset<MyPresetData>>>(data, size);
  return 0;
}
