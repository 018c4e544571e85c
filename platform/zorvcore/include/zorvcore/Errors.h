#pragma once
// Result codes and the platform's exception.
// A result code is 32 bits: 0 is success, failures have the top bit set.

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

#include <zorvcore/Strings.h>

namespace zorvcore {

using Result = std::int32_t;
constexpr Result kResultSuccess = 0;
inline constexpr bool ResultSucceeded(Result result) { return result >= 0; }
inline constexpr bool ResultFailed(Result result) { return result < 0; }
inline constexpr Result MakeResult(std::uint32_t code) { return static_cast<Result>(code); }

// Exception with a message, a 32-bit result code and optional additional data.
class zorv_exception : public std::runtime_error {
 public:
  explicit zorv_exception(const std::string& message, Result code = MakeResult(0x80000000u));
  zorv_exception(UTF8StringView message, Result code);

  Result GetResult() const noexcept { return mResult; }
  zorv_exception& AddAdditionalData(const std::string& key, const std::string& value);
  const std::map<std::string, std::string>& GetAdditionalData() const noexcept { return mAdditionalData; }

 private:
  Result mResult;
  std::map<std::string, std::string> mAdditionalData;
};

}  // namespace zorvcore
