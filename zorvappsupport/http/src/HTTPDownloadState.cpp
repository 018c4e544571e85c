/*
 * Copies a download's resume state, names its partial file, and turns the state to JSON and back.
 * Writing and reading mirror each other: an empty file or unset start time becomes empty text, and
 * empty text leaves the field unset. Headers that count as secret are left out of the JSON, so
 * whoever restores a state has to add them again. Reading fills a local state and returns it only
 * when the whole value has been converted; a wrong type throws, while a missing or null member is
 * reported and keeps its default.
 */
#include "zorvappsupport/http/HTTPDownloadState.h"

#include <stdexcept>
#include <utility>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <zorvcore/Executors.h>
#include <zorvcore/Json.h>
#include <zorvcore/JsonSerializer.h>
#include <zorvcore/Strings.h>
#include <zorvnet/Redaction.h>

namespace zorvappsupport::http {

namespace json = zorvcore::serialization;

namespace {

constexpr std::size_t kSerialChunkLimit = 512;  // larger plans are converted in parallel

// The member `key` of `object` (which must be an object), or null after reporting it missing.
std::shared_ptr<std::any> Member(const std::any& object, const char* key) {
  if (!json::IsJSONObject(object)) throw std::bad_any_cast();
  std::shared_ptr<std::any> value = json::GetVariantInObject(object, key);
  if (!value || json::IsJSONNull(*value)) {
    json::detail::ReportMissingKey(zorvcore::Std8ToUTF8String(key));
    return nullptr;
  }
  return value;
}

// Returns a reference into `value`, so the any must outlive its use; the readers below keep it
// alive through the pointer that Member returned. A value of another type throws
// std::bad_any_cast.
const zorvcore::UTF8String& AsText(const std::any& value) { return std::any_cast<const zorvcore::UTF8String&>(value); }

// The pointer form of any_cast tests for the unsigned type without throwing; the second cast then
// accepts a signed integer and throws for everything else.
std::uint64_t AsUnsigned(const std::any& value) {
  if (const auto* u = std::any_cast<std::uint64_t>(&value)) return *u;
  return static_cast<std::uint64_t>(std::any_cast<std::int64_t>(value));
}

// Accepts a bool, an integer, or exactly the texts "true" and "false". Other text, such as "True"
// or an empty one, throws instead of counting as incomplete.
bool AsCompleteFlag(const std::any& value) {
  if (const auto* b = std::any_cast<bool>(&value)) return *b;
  if (const auto* u = std::any_cast<std::uint64_t>(&value)) return static_cast<std::int32_t>(*u) != 0;
  if (const auto* i = std::any_cast<std::int64_t>(&value)) return static_cast<std::int32_t>(*i) != 0;
  const std::string_view text = zorvcore::AsStringView(AsText(value));
  if (text == "true") return true;
  if (text == "false") return false;
  throw std::bad_any_cast();
}

std::any Text(std::string_view text) { return zorvcore::UTF8String(zorvcore::AsUTF8View(text)); }

// Empty text is how the writer stores an unset file, so it gives back an empty File and not a path
// made of nothing.
File FileFromText(const zorvcore::UTF8String& text) {
  if (text.empty()) return File();
  return File(zorvcore::UTF8StringView(text), zorvcore::filesupport::kStorageTypeNative);
}

// Converts input[i] into output[i]. The output must already have the size of the input, because
// nothing here grows it. With 512 elements the loop runs on this thread, with 513 the work is
// spread over the processors, so `convert` may touch only its own slot and no shared data.
template <class Input, class Output, class Convert>
void ConvertAll(const Input& input, Output& output, Convert convert) {
  if (input.size() > kSerialChunkLimit) {
    zorvcore::threads::ExecuteFunctionOnContainersAllProcessorsHelperWithTail(input, output, convert);
  } else {
    for (std::size_t i = 0; i < input.size(); ++i) convert(input[i], output[i]);
  }
}

}  // namespace

// Written by hand because the two sizes are atomics, which have no copy assignment. The copy as a
// whole is not atomic: when another thread can reach either state, the caller has to hold the lock
// that guards it, as LoadResumeState does.
HTTPDownloadState& HTTPDownloadState::operator=(const HTTPDownloadState& other) {
  if (this == &other) return *this;
  mUrl = other.mUrl;
  mHeaders.clear();
  mHeaders = other.mHeaders;
  mOutput = other.mOutput;
  mStarted = other.mStarted;
  mSize.store(other.mSize.load());
  mETag = other.mETag;
  mDownloadedSize.store(other.mDownloadedSize.load());
  mChunks = other.mChunks;
  mTempFile = other.mTempFile;
  return *this;
}

// Appends to the whole file name and adds no directory: "a.zip" gives "a.zip.download.bin" beside
// it. OnJoinChunks relies on this, since it only changes the name to turn the partial file into
// the output.
File PartialFileFor(const File& output) {
  if (output.IsEmpty()) return File();
  std::filesystem::path partial = output.GetPath();
  partial += ".download.bin";
  return File(partial);
}

// The request ID and the deferred of a chunk are not stored; they mean something only to the run
// that made the request.
std::any ConvertHTTPChunkToJSON(const HTTPChunk& chunk) {
  std::any object = json::MakeJSONObject();
  json::AddToObject(object, "mStartByte", chunk.mStartByte);
  json::AddToObject(object, "mEndByte", chunk.mEndByte);
  json::AddToObject(object, "mComplete", chunk.mComplete);
  return object;
}

HTTPChunk ConvertJSONToHTTPChunk(const std::any& value) {
  HTTPChunk chunk;
  if (auto v = Member(value, "mStartByte")) chunk.mStartByte = AsUnsigned(*v);
  if (auto v = Member(value, "mEndByte")) chunk.mEndByte = AsUnsigned(*v);
  if (auto v = Member(value, "mComplete")) chunk.mComplete = AsCompleteFlag(*v);
  return chunk;
}

std::any ConvertHTTPDownloadStateToJSON(const HTTPDownloadState& state) {
  std::any object = json::MakeJSONObject();
  json::AddToObject(object, "mUrl", Text(state.mUrl.AsStringView()));
  std::any headers = json::MakeJSONArray();
  // A name and value pair is stored as a two-element array, in the order the reader expects: name
  // first.
  for (const auto& [name, value] : state.mHeaders) {
    if (zorvnet::IsSecretHeaderName(name.AsStringView())) continue;  // never written to the resume state
    std::any entry = json::MakeJSONArray();
    json::AppendToArray(entry, Text(name.AsStringView()));
    json::AppendToArray(entry, Text(value.AsStringView()));
    json::AppendToArray(headers, std::move(entry));
  }
  json::AddToObject(object, "mHeaders", std::move(headers));
  json::AddToObject(object, "mOutput", zorvcore::UTF16to8(state.mOutput.IsEmpty() ? u"" : state.mOutput.FullPath()));
  json::AddToObject(object, "mStarted",
                    Text(state.mStarted.is_not_a_date_time() ? std::string()
                                                             : boost::posix_time::to_simple_string(state.mStarted)));
  json::AddToObject(object, "mSize", state.mSize.load());
  json::AddToObject(object, "mETag", Text(state.mETag));
  json::AddToObject(object, "mDownloadedSize", state.mDownloadedSize.load());
  json::AddToObject(object, "mTempFile", state.mTempFile.IsEmpty() ? zorvcore::UTF8String() : state.mTempFile.FullPathUTF8());
  // All slots exist before the conversion starts, so parallel workers assign to different elements
  // and the array never reallocates under them.
  json::grammar::array chunks(state.mChunks.size());
  ConvertAll(state.mChunks, chunks, [](const HTTPChunk& chunk, json::grammar::value& slot) {
    slot = std::make_shared<std::any>(ConvertHTTPChunkToJSON(chunk));
  });
  json::AddToObject(object, "mChunks", std::any(std::move(chunks)));
  return object;
}

HTTPDownloadState ConvertJSONToHTTPDownloadState(const std::any& value) {
  if (!json::IsJSONObject(value)) throw std::bad_any_cast();
  HTTPDownloadState state;
  if (auto v = Member(value, "mUrl")) state.mUrl = ImmutableString(AsText(*v));
  if (auto v = Member(value, "mHeaders")) {
    for (const auto& element : std::any_cast<const json::grammar::array&>(*v)) {
      // An entry needs a name and a value, both present; elements after the second are ignored.
      if (!element) throw std::bad_any_cast();
      const auto& entry = std::any_cast<const json::grammar::array&>(*element);
      if (entry.size() < 2 || !entry[0] || !entry[1]) throw std::bad_any_cast();
      state.mHeaders.emplace(ImmutableString(AsText(*entry[0])), ImmutableString(AsText(*entry[1])));
    }
  }
  if (auto v = Member(value, "mOutput")) state.mOutput = FileFromText(AsText(*v));
  if (auto v = Member(value, "mStarted")) {
    const std::string text(zorvcore::AsStringView(AsText(*v)));
    // Empty text means the download had not started when it was saved, so mStarted keeps its
    // default and the parser is not called.
    if (!text.empty()) state.mStarted = boost::posix_time::time_from_string(text);
  }
  if (auto v = Member(value, "mSize")) state.mSize = AsUnsigned(*v);
  if (auto v = Member(value, "mETag")) state.mETag = std::string(zorvcore::AsStringView(AsText(*v)));
  if (auto v = Member(value, "mDownloadedSize")) state.mDownloadedSize = AsUnsigned(*v);
  if (auto v = Member(value, "mTempFile")) state.mTempFile = FileFromText(AsText(*v));
  if (auto v = Member(value, "mChunks")) {
    const auto& chunks = std::any_cast<const json::grammar::array&>(*v);
    // ConvertAll writes by index, so the chunks must exist before it runs.
    state.mChunks.resize(chunks.size());
    ConvertAll(chunks, state.mChunks, [](const json::grammar::value& element, HTTPChunk& slot) {
      if (!element) throw std::bad_any_cast();
      slot = ConvertJSONToHTTPChunk(*element);
    });
  }
  return state;
}

}  // namespace zorvappsupport::http
