#pragma once
// UTF16OutputStream: the text stream of the console and of the platform's output streams. It takes UTF-16,
// UTF-8 and narrow texts, characters and numbers (printed as in the "C" locale); `zorvcore::endl` (or
// std::endl) writes a line feed and flushes, `zorvcore::flush` (or std::flush) flushes. Each write reaches the
// sink whole; a stream may be written from several threads.
//
// utility::streams::Debug (stderr by default) and utility::streams::UTF16Out (stdout by default) are the
// process-wide streams; tests redirect them with ScRedirectStream.

#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include <zorvcore/Strings.h>

namespace zorvcore {

class UTF16OutputStream {
 public:
  UTF16OutputStream() = default;
  virtual ~UTF16OutputStream() = default;
  UTF16OutputStream(const UTF16OutputStream&) = delete;
  UTF16OutputStream& operator=(const UTF16OutputStream&) = delete;

  void Write(std::u16string_view text) { DoWrite(text); }
  void Flush() { DoFlush(); }

  UTF16OutputStream& operator<<(std::u16string_view text);
  UTF16OutputStream& operator<<(const char16_t* text) { return *this << std::u16string_view(text); }
  UTF16OutputStream& operator<<(const UTF16String& text) { return *this << std::u16string_view(text); }
  UTF16OutputStream& operator<<(char16_t c) { return *this << std::u16string_view(&c, 1); }
  UTF16OutputStream& operator<<(std::string_view text);  // UTF-8
  UTF16OutputStream& operator<<(const char* text) { return *this << std::string_view(text); }
  UTF16OutputStream& operator<<(const std::string& text) { return *this << std::string_view(text); }
  UTF16OutputStream& operator<<(char c) { return *this << std::string_view(&c, 1); }
  UTF16OutputStream& operator<<(UTF8StringView text) { return *this << AsStringView(text); }
  UTF16OutputStream& operator<<(const UTF8String& text) { return *this << AsStringView(text); }
  template <typename T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, char> && !std::is_same_v<T, char16_t>)
  UTF16OutputStream& operator<<(T value) {
    std::ostringstream text;
    text << value;
    return *this << std::string_view(text.str());
  }
  UTF16OutputStream& operator<<(UTF16OutputStream& (*manipulator)(UTF16OutputStream&)) { return manipulator(*this); }
  // std::endl and std::flush.
  UTF16OutputStream& operator<<(std::ostream& (*manipulator)(std::ostream&));

 protected:
  virtual void DoWrite(std::u16string_view text) = 0;
  virtual void DoFlush() {}
};

UTF16OutputStream& endl(UTF16OutputStream& stream);
UTF16OutputStream& flush(UTF16OutputStream& stream);

// Collects what is written, for tests and for callers that want the text.
class UTF16StringOutputStream : public UTF16OutputStream {
 public:
  UTF16String str() const;
  StdString Std8String() const { return UTF16ToStd8String(str()); }
  void clear();
  std::size_t FlushCount() const;

 protected:
  void DoWrite(std::u16string_view text) override;
  void DoFlush() override;

 private:
  mutable std::mutex mMutex;
  UTF16String mText;
  std::size_t mFlushCount = 0;
};

}  // namespace zorvcore

namespace zorvcore::utility::streams {

// A stream that forwards to a replaceable target.
class RedirectableOutputStream : public UTF16OutputStream {
 public:
  explicit RedirectableOutputStream(std::shared_ptr<UTF16OutputStream> target) : mTarget(std::move(target)) {}
  // Installs `target` and returns the previous one.
  std::shared_ptr<UTF16OutputStream> SetTarget(std::shared_ptr<UTF16OutputStream> target);

 protected:
  void DoWrite(std::u16string_view text) override;
  void DoFlush() override;

 private:
  std::shared_ptr<UTF16OutputStream> Target() const;

  mutable std::mutex mMutex;
  std::shared_ptr<UTF16OutputStream> mTarget;
};

extern RedirectableOutputStream Debug;     // standard error, as UTF-8
extern RedirectableOutputStream UTF16Out;  // standard output, as UTF-8

// Sends a stream to another target for one scope.
class ScRedirectStream {
 public:
  ScRedirectStream(RedirectableOutputStream& stream, std::shared_ptr<UTF16OutputStream> target)
      : mStream(stream), mPrevious(stream.SetTarget(std::move(target))) {}
  ~ScRedirectStream() { mStream.SetTarget(std::move(mPrevious)); }
  ScRedirectStream(const ScRedirectStream&) = delete;
  ScRedirectStream& operator=(const ScRedirectStream&) = delete;

 private:
  RedirectableOutputStream& mStream;
  std::shared_ptr<UTF16OutputStream> mPrevious;
};

}  // namespace zorvcore::utility::streams
