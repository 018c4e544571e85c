/*
 * Implements the exception types, which pair a message with a Result code, and the way back from a
 * caught exception to its code. The null, file and folder exceptions build their message and pass
 * it with the code to zorv_exception, where ExtractResultFromException reads it.
 */
#include <zorvcore/Errors.h>

#include <zorvcore/Dir.h>
#include <zorvcore/File.h>

#include <cstdio>

#include <fmt/format.h>

namespace zorvcore {

// The unsigned cast gives a plain eight-digit form even when the top bit is set, and small codes
// are padded: 5 becomes "0x00000005".
StdString ResultToHexString(Result result) {
  return fmt::format("0x{:08X}", static_cast<std::uint32_t>(result));
}

zorv_exception::zorv_exception(const std::string& message, Result code)
    : std::runtime_error(message), mResult(code) {}

zorv_exception::zorv_exception(UTF8StringView message, Result code)
    : zorv_exception(UTF8ToStd8String(message), code) {}

// Returns the base type, so throwing the result of a chained call would slice a file_exception
// down to zorv_exception. Add the data first, then throw the object itself.
zorv_exception& zorv_exception::AddAdditionalData(const std::string& key, const std::string& value) {
  mAdditionalData.emplace(key, value);
  return *this;
}

null_pointer_exception::null_pointer_exception(std::string_view typeName)
    : zorv_exception("Null reference of type " + std::string(typeName), kResultNullPointer),
      mTypeName(typeName) {}

namespace config {

void DoThrowNullPtrException(std::string_view typeName) { throw null_pointer_exception(typeName); }

void DoThrowNullPtrException(UTF8StringView typeName) { DoThrowNullPtrException(AsStringView(typeName)); }

Result ExtractResultFromException(const std::exception_ptr& exception) noexcept {
  if (!exception) return kResultSuccess;
  try {
    // Rethrowing is the standard way to examine an exception_ptr. Derived types keep their own
    // code, while foreign exceptions all become kResultFailure.
    std::rethrow_exception(exception);
  } catch (const zorv_exception& error) {
    return error.GetResult();
  } catch (...) {
    return kResultFailure;
  }
}

}  // namespace config

namespace filesupport {

file_exception::file_exception(const std::filesystem::path& path, Result code)
    : zorv_exception(fmt::format("File error {}: {}", ResultToHexString(code), path.string()), code),
      mPath(path) {}

file_exception::file_exception(const File& file, Result code) : file_exception(file.GetPath(), code) {}

dir_exception::dir_exception(const std::filesystem::path& path, Result code)
    : zorv_exception(fmt::format("Folder error {}: {}", ResultToHexString(code), path.string()), code),
      mPath(path) {}

dir_exception::dir_exception(const Dir& dir, Result code) : dir_exception(dir.GetPath(), code) {}

}  // namespace filesupport
}  // namespace zorvcore
