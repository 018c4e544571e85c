#pragma once
// How the Pictal readers take members out of the service's JSON objects (internal to the Pictal client).
// - A record is read only from a JSON object; anything else throws std::bad_any_cast.
// - A required member that is missing or null asserts ("Unable to find key: " and the key), keeps the
//   field's default and gives false; reading goes on.
// - An optional member is read only when the object has it; when present it is read like a required one.
// - A present value is converted by Conversion<T>::Read: the core conversions unless a reader brings its own
//   (the search reader's range-checked integers and parallel lists). A wrong kind throws std::bad_any_cast.

#include <any>
#include <memory>

#include <zorvcore/Json.h>
#include <zorvcore/JsonSerializer.h>

namespace zorvappsupport::pictal::reading {

template <typename T>
struct CoreConversion {
  static T Read(const std::any& json) { return zorvcore::serialization::JSONConvert<T>::FromJSON(json); }
};

inline const std::any& RequireObject(const std::any& json) {
  if (!zorvcore::serialization::IsJSONObject(json)) throw std::bad_any_cast();
  return json;
}

template <template <typename> class Conversion = CoreConversion, typename T>
bool ReadRequired(const std::any& object, const zorvcore::serialization::JSONKey& key, T& out) {
  namespace ser = zorvcore::serialization;
  const std::shared_ptr<std::any> value = ser::GetVariantInObject(object, key);
  if (!value || ser::IsJSONNull(*value)) {
    ser::detail::ReportMissingKey(key.Text());
    return false;
  }
  out = Conversion<T>::Read(*value);
  return true;
}

template <template <typename> class Conversion = CoreConversion, typename T>
void ReadOptional(const std::any& object, const zorvcore::serialization::JSONKey& key, T& out) {
  if (zorvcore::serialization::ObjectHasProperty(object, key)) ReadRequired<Conversion>(object, key, out);
}

}  // namespace zorvappsupport::pictal::reading
