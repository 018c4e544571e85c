#include <zorvcore/Errors.h>

namespace zorvcore {

zorv_exception::zorv_exception(const std::string& message, Result code)
    : std::runtime_error(message), mResult(code) {}

zorv_exception::zorv_exception(UTF8StringView message, Result code)
    : zorv_exception(UTF8ToStd8String(message), code) {}

zorv_exception& zorv_exception::AddAdditionalData(const std::string& key, const std::string& value) {
  mAdditionalData.emplace(key, value);
  return *this;
}

}  // namespace zorvcore
