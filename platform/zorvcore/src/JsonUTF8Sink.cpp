/*
 * Writes JSON to a stream piece by piece, without building a tree first. A stack of frames records
 * the open containers, and every value or container start passes through BeginValue, which decides
 * whether it may come now. In an object, Key and a value must alternate; exactly one top-level
 * value is accepted. A call that does not fit trips an assert, and if that returns, the call
 * writes nothing and leaves the state as it was.
 */
#include <zorvcore/Json.h>

#include <zorvcore/Assert.h>

#include "JsonWriter.h"

namespace zorvcore::serialization {

UTF8Sink::UTF8Sink(oUTF8StringStream& stream) : mStream(stream.Stream()) {}

bool UTF8Sink::BeginValue(const char* call) {
  if (mFrames.empty()) {
    ZORV_ASSERT_MSG(!mTopLevelWritten, "UTF8Sink::" << call << " after the top-level value was complete");
    if (mTopLevelWritten) return false;
    // Set when the value starts, not when it ends, so IsComplete also needs the frame stack to be
    // empty.
    mTopLevelWritten = true;
    return true;
  }
  Frame& frame = mFrames.back();
  if (frame.isObject) {
    ZORV_ASSERT_MSG(!frame.expectingKey, "UTF8Sink::" << call << " where a member name is due");
    if (frame.expectingKey) return false;
    // The next name is due from now on, even if this value is a container: its own frame lies on
    // top until it closes. Key writes an object's commas, so none is added here.
    frame.expectingKey = true;
    return true;
  }
  if (!frame.empty) mStream << ',';
  frame.empty = false;
  return true;
}

UTF8Sink& UTF8Sink::BeginObject() {
  if (BeginValue("BeginObject")) {
    mStream << '{';
    mFrames.push_back({true, true, true});
  }
  return *this;
}

UTF8Sink& UTF8Sink::BeginArray() {
  if (BeginValue("BeginArray")) {
    mStream << '[';
    mFrames.push_back({false, false, true});
  }
  return *this;
}

UTF8Sink& UTF8Sink::EndObject() { return EndContainer(true, "EndObject"); }

UTF8Sink& UTF8Sink::EndArray() { return EndContainer(false, "EndArray"); }

// An object closes only where a name is due, so EndObject straight after Key is refused and no
// name is left without a value.
UTF8Sink& UTF8Sink::EndContainer(bool isObject, const char* call) {
  const bool matches = !mFrames.empty() && mFrames.back().isObject == isObject &&
                       (!isObject || mFrames.back().expectingKey);
  ZORV_ASSERT_MSG(matches, "UTF8Sink::" << call << " without a matching open " << (isObject ? "object" : "array"));
  if (matches) {
    mStream << (isObject ? '}' : ']');
    mFrames.pop_back();
  }
  return *this;
}

UTF8Sink& UTF8Sink::Key(const JSONKey& key) {
  const bool inObject = !mFrames.empty() && mFrames.back().isObject && mFrames.back().expectingKey;
  ZORV_ASSERT_MSG(inObject, "UTF8Sink::Key outside an object or where a value is due");
  if (inObject) {
    Frame& frame = mFrames.back();
    std::string text;
    if (!frame.empty) text += ',';
    JSONWriter::AppendString(text, key.Text());
    text += ':';
    mStream << text;
    frame.empty = false;
    frame.expectingKey = false;
  }
  return *this;
}

UTF8Sink& UTF8Sink::Value(const std::any& value) {
  if (BeginValue("Value")) {
    std::string text;
    // The open frames count as depth, so the nesting limit covers the sink's containers and the
    // value's own together.
    JSONWriter(text, false).Write(value, mFrames.size());
    mStream << text;
  }
  return *this;
}

bool UTF8Sink::IsComplete() const noexcept { return mTopLevelWritten && mFrames.empty(); }

}  // namespace zorvcore::serialization
