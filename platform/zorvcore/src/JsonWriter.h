#pragma once
// Writes JSON values as text; shared by GetJSONUTF8String and UTF8Sink.

#include <any>
#include <cstdint>
#include <string>

#include <zorvcore/Json.h>

namespace zorvcore::serialization {

class JSONWriter {
 public:
  JSONWriter(std::string& out, bool pretty) : mOut(out), mPretty(pretty) {}

  // Writes a whole value; `depth` is the number of containers around it.
  void Write(const std::any& value, std::size_t depth = 0);

  // A string in double quotes with JSON escaping; invalid UTF-8 becomes U+FFFD.
  static void AppendString(std::string& out, UTF8StringView text);

 private:
  void WriteScalar(const std::any& value, std::size_t depth);
  void WriteObject(const grammar::object& object, std::size_t depth);
  void WriteArray(const grammar::array& array, std::size_t depth);
  void NewLine(std::size_t depth);
  void AppendDouble(double value);
  template <typename Integer>
  void AppendInteger(Integer value);

  std::string& mOut;
  const bool mPretty;
};

}  // namespace zorvcore::serialization
