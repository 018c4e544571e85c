/*
 * Carries UTF-16 text to C streams, to a string in memory or to a target that can be swapped while
 * in use. The << operators convert their input to UTF-16 and hand it to Write, and the DoWrite and
 * DoFlush overrides deliver it. Debug and UTF16Out are redirectable streams that start out on
 * stderr and stdout.
 */
#include <zorvcore/Streams.h>

#include <cstdio>

namespace zorvcore {
namespace {

// Writes UTF-8 to a C stream (whose own lock keeps each write whole).
class FileOutputStream : public UTF16OutputStream {
 public:
  explicit FileOutputStream(std::FILE* file) : mFile(file) {}

 protected:
  void DoWrite(std::u16string_view text) override {
    // Each call is converted by itself, so both halves of a surrogate pair must arrive in the same
    // write; a lone half becomes U+FFFD.
    const UTF8String bytes = UTF16to8(text);
    std::fwrite(bytes.data(), 1, bytes.size(), mFile);
  }
  void DoFlush() override { std::fflush(mFile); }

 private:
  // Not owned and not closed here, as suits stderr and stdout.
  std::FILE* mFile;
};

}  // namespace

UTF16OutputStream& UTF16OutputStream::operator<<(std::u16string_view text) {
  Write(text);
  return *this;
}

UTF16OutputStream& UTF16OutputStream::operator<<(std::string_view text) {
  Write(UTF8to16(AsUTF8View(text)));
  return *this;
}

UTF16OutputStream& UTF16OutputStream::operator<<(std::ostream& (*manipulator)(std::ostream&)) {
  using Manipulator = std::ostream& (*)(std::ostream&);
  // There is no std::ostream to run the manipulator on, so it is recognised by its address; others
  // than these two have no effect.
  if (manipulator == static_cast<Manipulator>(std::endl)) return endl(*this);
  if (manipulator == static_cast<Manipulator>(std::flush)) return flush(*this);
  return *this;
}

UTF16OutputStream& endl(UTF16OutputStream& stream) {
  stream.Write(u"\n");
  stream.Flush();
  return stream;
}

UTF16OutputStream& flush(UTF16OutputStream& stream) {
  stream.Flush();
  return stream;
}

UTF16String UTF16StringOutputStream::str() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mText;
}

void UTF16StringOutputStream::clear() {
  std::lock_guard<std::mutex> lock(mMutex);
  mText.clear();
  mFlushCount = 0;
}

std::size_t UTF16StringOutputStream::FlushCount() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mFlushCount;
}

void UTF16StringOutputStream::DoWrite(std::u16string_view text) {
  std::lock_guard<std::mutex> lock(mMutex);
  mText.append(text);
}

void UTF16StringOutputStream::DoFlush() {
  std::lock_guard<std::mutex> lock(mMutex);
  ++mFlushCount;
}

}  // namespace zorvcore

namespace zorvcore::utility::streams {

std::shared_ptr<UTF16OutputStream> RedirectableOutputStream::SetTarget(std::shared_ptr<UTF16OutputStream> target) {
  std::lock_guard<std::mutex> lock(mMutex);
  // Hands the previous target back, so a caller can redirect for a while and then restore it.
  std::swap(mTarget, target);
  return target;
}

std::shared_ptr<UTF16OutputStream> RedirectableOutputStream::Target() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mTarget;
}

void RedirectableOutputStream::DoWrite(std::u16string_view text) {
  // Target() copies the pointer under the lock and releases the lock before the write. The target
  // stays alive if it is swapped meanwhile, and a slow write does not hold up SetTarget. A null
  // target drops the text.
  if (auto target = Target()) target->Write(text);
}

void RedirectableOutputStream::DoFlush() {
  if (auto target = Target()) target->Flush();
}

RedirectableOutputStream Debug(std::make_shared<FileOutputStream>(stderr));
RedirectableOutputStream UTF16Out(std::make_shared<FileOutputStream>(stdout));

}  // namespace zorvcore::utility::streams
