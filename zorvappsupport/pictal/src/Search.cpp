/*
 * Runs a Pictal search and turns the JSON answer into Results. Search fetches a token, SearchFiles
 * builds the URL and starts the GET, and SearchComplete parses the answer and calls the callback.
 * Each stage that fails reports its own Error with empty results. The readers at the end use the
 * column names that also go into the request, and tell apart keys that fail the whole parse, keys
 * that are only reported, and optional ones. Long lists are converted in parallel. URLs are
 * redacted and server text is cut and stripped of control characters before logging.
 */
#include "zorvappsupport/pictal/Search.h"

#include <atomic>
#include <variant>


#include <zorvcore/Assert.h>
#include <zorvcore/ClientIdentity.h>
#include <zorvcore/Executors.h>
#include <zorvcore/Locale.h>
#include <zorvcore/Log.h>
#include <zorvcore/Trace.h>
#include <zorvnet/HTTPConstants.h>
#include <zorvnet/Redaction.h>
#include <zorvnet/Configuration.h>
#include <zorvnet/Requests.h>
#include <zorvcore/Json.h>

#include "zorvappsupport/cloudservice/generativecredits/WebClientSupport.h"
#include "zorvappsupport/pictal/src/MemberReading.h"

namespace zorvappsupport::pictal::search {
namespace {

namespace ser = zorvcore::serialization;

UTF8String Key(const char* text) { return zorvcore::Std8ToUTF8String(text); }

// A list of 512 elements is still read on the calling thread; from 513 on the work is handed to
// the parallel helper.
constexpr std::size_t kLongestSequentialList = 512;
constexpr std::size_t kParallelBlock = 32;

// Declared ahead of its general definition so that the specializations can follow. A new
// specialization has to stand before the first use of ReadElement for its type.
template <typename T>
T ReadElement(const std::any& json);

template <>
std::int32_t ReadElement<std::int32_t>(const std::any& json) {
  return ReadPictalInt32(json);
}
// Values outside 0 to 255 throw instead of being cut to a byte: 256 would otherwise become 0.
template <>
std::uint8_t ReadElement<std::uint8_t>(const std::any& json) {
  return static_cast<std::uint8_t>(ReadPictalInteger(json, 0, 255));
}
// The number is not compared with the known enumerators, so code that switches on a category must
// expect others.
template <>
TemplateCategory ReadElement<TemplateCategory>(const std::any& json) {
  return static_cast<TemplateCategory>(ReadPictalInt32(json));
}
// The service sends the licence as a name, not as a number. An unknown name does not fail the
// record; it becomes kNone.
template <>
LicenseType ReadElement<LicenseType>(const std::any& json) {
  return LicenseStringToLicenseType(ser::JSONConvert<UTF8String>::FromJSON(json));
}
template <typename T>
T ReadElement(const std::any& json) {
  return ser::JSONConvert<T>::FromJSON(json);
}

// Keeps the order of the JSON list on both paths. A value that is not a list throws
// std::bad_any_cast, and an empty list gives an empty vector.
template <typename T>
std::vector<T> ReadList(const std::any& json) {
  const auto& array = std::any_cast<const ser::grammar::array&>(json);
  std::vector<T> out;
  if (array.size() <= kLongestSequentialList) {
    out.reserve(array.size());
    for (const auto& element : array) out.push_back(ReadElement<T>(ser::detail::ElementValue(element)));
    return out;
  }
  // Sized before the parallel run so that each element writes only its own slot. Appending from
  // several threads would corrupt the vector, and the order would be lost.
  out.resize(array.size());
  zorvcore::threads::ExecuteFunctionOnContainersAllProcessorsHelperWithTail(
      array, out,
      [](const std::shared_ptr<std::any>& element, T& slot) { slot = ReadElement<T>(ser::detail::ElementValue(element)); },
      kParallelBlock);
  return out;
}

// Adapts ReadElement to the Conversion parameter of ReadRequired and ReadOptional. It is a struct
// because the vector case needs a partial specialization, which function templates do not allow.
template <typename T>
struct Reader {
  static T Read(const std::any& json) { return ReadElement<T>(json); }
};
template <typename T>
struct Reader<std::vector<T>> {
  static std::vector<T> Read(const std::any& json) { return ReadList<T>(json); }
};

// A required key without which the record is of no use.
template <typename T>
void ReadEssential(const std::any& object, const UTF8String& key, T& out) {
  // ReadRequired has already reported the key by now. The exception leaves the record being read
  // and those around it, so a single file without an id makes SearchComplete report kParseFailed
  // for the whole answer.
  if (!reading::ReadRequired<Reader>(object, key, out)) throw MissingSearchKey(key);
}

}  // namespace

// These names serve two purposes: as values of result_columns[] in the request and as JSON keys in
// the readers below. Changing one changes both sides.
const UTF8String kResultColumn_NumberOfResults = Key("nb_results");
const UTF8String kResultColumn_ContentID = Key("id");
const UTF8String kResultColumn_PictalID = Key("pictal_id");
const UTF8String kResultColumn_Title = Key("title");
const UTF8String kResultColumn_PremiumLevelID = Key("premium_level_id");
const UTF8String kResultColumn_Description = Key("description");
const UTF8String kResultColumn_CreatorName = Key("creator_name");
const UTF8String kResultColumn_Keywords = Key("keywords");
const UTF8String kResultColumn_Width = Key("width");
const UTF8String kResultColumn_Height = Key("height");
const UTF8String kResultColumn_ThumbnailURL = Key("thumbnail_url");
const UTF8String kResultColumn_ThumbnailURL_240 = Key("thumbnail_240_url");
const UTF8String kResultColumn_ThumbnailHTMLTag = Key("thumbnail_html_tag");
const UTF8String kResultColumn_ThumbnailWidth = Key("thumbnail_width");
const UTF8String kResultColumn_ThumbnailHeight = Key("thumbnail_height");
const UTF8String kResultColumn_VideoPreviewURL = Key("video_preview_url");
const UTF8String kResultColumn_SizeBytes = Key("size_bytes");
const UTF8String kResultColumn_PlombMetadataURL = Key("plomb_metadata_url");
// Despite the wording of the key, the value is read as a licence name and converted to a
// LicenseType.
const UTF8String kResultColumn_LicenseType = Key("is_licensed");
const UTF8String kResultColumn_TemplateCategories = Key("template_category_ids");
const UTF8String kResultColumn_Duration = Key("duration");
const UTF8String kResultColumn_Tempo = Key("tempo");
const UTF8String kResultColumn_Categories = Key("sfx_category_ids");
const UTF8String kResultColumn_Moods = Key("moods");
const UTF8String kResultColumn_Genres = Key("genres");
const UTF8String kResultColumn_SubGenres = Key("subgenres");
const UTF8String kResultColumn_IsInstrumental = Key("is_instrumental");
const UTF8String kResultColumn_RequiresPerformanceRoyalties = Key("requires_performance_royalties");
const UTF8String kResultColumn_ReleaseDate = Key("release_date");
const UTF8String kResultColumn_Artist = Key("artist_name");
const UTF8String kResultColumn_ArtistHash = Key("dual_attribution_hash");
const UTF8String kResultColumn_Album = Key("album");
const UTF8String kResultColumn_ContentType = Key("content_type");
const UTF8String kResultColumn_AudioType = Key("audio_type_id");
const UTF8String kResultColumn_CreatorID = Key("creator_id");
const UTF8String kResultColumn_AudioPreviewURL = Key("comp_url");
const UTF8String kResultColumn_WaveformJSONURL_500 = Key("waveform_json_500");
const UTF8String kResultColumn_WaveformJSONURL_1000 = Key("waveform_json_1000");
const UTF8String kResultColumn_WaveformJSONURL_1500 = Key("waveform_json_1500");
const UTF8String kResultColumn_AudioChannels = Key("audio_channels");
const UTF8String kResultColumn_AudioBitrate = Key("audio_bitrate");
const UTF8String kResultColumn_AudioCodec = Key("audio_codec");
const UTF8String kResultColumn_AudioSampleRate = Key("audio_samplerate");
const UTF8String kResultColumn_AudioPreviewSampleRate = Key("audio_samplerate_preview");

// Names are sent exactly as written, brackets included, because BuildQueryString encodes only
// values. A name ending in [] can be sent several times, once per value, as is done for
// result_columns[].
const UTF8String kSearchParameter_Locale = Key("locale");
const UTF8String kSearchParameter_Limit = Key("search_parameters[limit]");
const UTF8String kSearchParameter_Offset = Key("search_parameters[offset]");
const UTF8String kSearchParameter_SearchWords = Key("search_parameters[words]");
const UTF8String kSearchParameter_Product = Key("product");
const UTF8String kSearchParameter_GalleryID = Key("search_parameters[gallery_id]");
const UTF8String kSearchParameter_Result_Columns = Key("result_columns[]");
const UTF8String kSearchParameter_SortingOrder = Key("search_parameters[order]");
const UTF8String kSearchParameter_CreatorID = Key("search_parameters[creator_id][]");
const UTF8String kSearchParameter_ArtistHash = Key("search_parameters[filters][dual_attribution_hash]");
const UTF8String kSearchParameter_AudioAlbum = Key("search_parameters[filters][audio_albums]");
const UTF8String kSearchParameter_AudioDuration = Key("search_parameters[filters][duration]");
const UTF8String kSearchParameter_AudioFree = Key("search_parameters[filters][free]");
const UTF8String kSearchParameter_AudioGenre = Key("search_parameters[filters][audio_genre][]");
const UTF8String kSearchParameter_AudioInstrumental = Key("search_parameters[filters][audio_instrumental]");
const UTF8String kSearchParameter_AudioMood = Key("search_parameters[filters][audio_mood][]");
const UTF8String kSearchParameter_AudioRoyalties = Key("search_parameters[filters][audio_royalties]");
const UTF8String kSearchParameter_AudioSubGenre = Key("search_parameters[filters][audio_sub_genre][]");
const UTF8String kSearchParameter_AudioTempo = Key("search_parameters[filters][audio_tempo]");
const UTF8String kSearchParameter_AudioType = Key("search_parameters[filters][audio_type]");
const UTF8String kSearchParameter_ContentTypeAudio = Key("search_parameters[filters][content_type:audio]");
const UTF8String kSearchParameter_ContentTypeMusic = Key("search_parameters[filters][content_type:music]");
const UTF8String kSearchParameter_ContentTypeTemplate = Key("search_parameters[filters][content_type:template]");
// Same parameter name as kSearchParameter_AudioFree and kSearchParameter_FilterTypeSearchTerm.
// Filters that combine them send the name more than once.
const UTF8String kSearchParameter_FilterTypeGallery = Key("search_parameters[filters][free]");
const UTF8String kSearchParameter_FilterTypeSearchTerm = Key("search_parameters[filters][free]");
const UTF8String kSearchParameter_PlombAPIVersion = Key("search_parameters[filters][plomb_api_version]");
const UTF8String kSearchParameter_PlombSource = Key("search_parameters[filters][plomb_source][]");
const UTF8String kSearchParameter_SFXCategories = Key("search_parameters[filters][sfx_categories][]");
const UTF8String kSearchParameter_TemplateCategoryID = Key("search_parameters[filters][template_category_id][]");
const UTF8String kSearchParameter_TemplateTypeID = Key("search_parameters[filters][template_type_id][]");
const UTF8String kSearchParameter_VisibleSubcategories = Key("search_parameters[filters][visibleSubcategories][]");
const UTF8String kSortingOrder_CreationDate = Key("creation");
const UTF8String kSortingOrder_NumberOfDownloads = Key("nb_downloads");
const UTF8String kSortingOrder_Popularity = Key("popularity");
const UTF8String kSortingOrder_Relevance = Key("relevance");
const UTF8String kSortingOrder_Undiscovered = Key("undiscovered");
const UTF8String kPlombSource = Key("qegraphic");

// Fixed while the program loads. CreateSearchURL does not use these two but asks PictalAPIURL on
// each search, so it follows the current environment.
const UTF8String kSearchUrlString = PictalURLAtLoad(kAPIHostProductionSetting, kSearchPath);
const UTF8String kSearchUrlString_Stage = PictalURLAtLoad(kAPIHostStagingSetting, kSearchPath);

// A name that is not recognized is stored as kNone, so GetLicenseType then gives empty text and
// not the name passed in.
void Result::SetLicenseType(const UTF8String& name) { mLicenseType = LicenseStringToLicenseType(name); }
UTF8String Result::GetLicenseType() const { return LicenseTypeToLicenseString(mLicenseType); }

namespace {

// Requested with each search, because the readers expect them. Without nb_results or id the parse
// fails; without one of the others each file reports a missing key.
const std::vector<UTF8String>& DefaultResultColumns() {
  static const std::vector<UTF8String> columns{kResultColumn_NumberOfResults, kResultColumn_ContentID,
                                               kResultColumn_PictalID,        kResultColumn_Title,
                                               kResultColumn_PremiumLevelID,  kResultColumn_LicenseType};
  return columns;
}

// Both the pointer and the function inside it can be empty, and calling an empty std::function
// would throw.
bool HasCallback(const std::shared_ptr<SearchCallback>& callback) { return callback && *callback; }

// For failures before a request is under way. The results are default ones, without a request URL.
void Report(const std::shared_ptr<SearchCallback>& callback, Error error) {
  if (HasCallback(callback)) (*callback)(error, Results());
}

constexpr const char* kChannel = "zorvappsupport.pictal.search";
constexpr const char* kSourceFile = "pictal/src/Search";
constexpr const char* kCompleteFunction = "zorvappsupport::pictal::search::SearchComplete";

// Server text fit for a log record: cut to `maxBytes`, control characters replaced by '?'.
UTF8String Loggable(std::string_view text, std::size_t maxBytes) {
  std::string out = generativecredits::ShortenServerText(text, maxBytes);
  for (char& c : out) {
    // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be
    // negative, count as below 0x20 and be replaced. One character replaces one, so the text stays
    // within maxBytes; "a\nb" becomes "a?b".
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return zorvcore::Std8ToUTF8String(out);
}

// An entry without a value is written as null; the others go through the JSON writer.
UTF8String JSONText(const zorvcore::logging::LogValue& value) {
  return std::visit(
      [](const auto& v) -> UTF8String {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return zorvcore::Std8ToUTF8String("null");
        } else {
          return ser::GetJSONUTF8String(std::any(v));
        }
      },
      value);
}

using Entries = std::vector<std::pair<const char*, zorvcore::logging::LogValue>>;

// The record (when logging is on) and the level-4 trace of one failure.
void ReportFailure(int line, const char* message, const Entries& entries) {
  // Logging and tracing are switched separately, so a failure can reach both, one or neither.
  if (zorvcore::logging::LoggingIsEnabled()) {
    auto record = std::make_shared<zorvcore::logging::LogMessage>(zorvcore::logging::kLogLevelWarning, kSourceFile,
                                                                  line, kCompleteFunction, kChannel, message);
    for (const auto& [name, value] : entries) record->AddValue(name, value);
    zorvcore::logging::Log(std::move(record));
  }
  // The text is put together only when it will be traced. It reads like "message, url: ..., json:
  // ..." with each value in its JSON form, on one line.
  if (zorvcore::debug::TraceEnabled(kChannel, 4)) {
    UTF8String text = zorvcore::Std8ToUTF8String(message);
    for (const auto& [name, value] : entries) {
      text += zorvcore::Std8ToUTF8String(std::string(", ") + name + ": ");
      text += JSONText(value);
    }
    text += zorvcore::Std8ToUTF8String("\r\n");
    zorvcore::debug::Trace(4, kChannel, text);
  }
}

// Writes the text as given, so callers must redact a URL before passing it. Uses level 5, while
// ReportFailure traces at level 4.
void TraceStartFailure(std::string_view text) {
  ZORV_TRACE(5, kChannel, zorvcore::AsUTF8View(text) << "\r\n");
}

// Expects a URL that is already redacted. Copes with a null response by putting substitute values
// in the record.
void ReportHTTPFailure(const UTF8String& url, const std::shared_ptr<zorvnet::Response>& response) {
  // -2 marks a missing response, which no HTTP status can be mistaken for.
  const std::int32_t status = response ? response->GetStatus() : -2;
  const std::string_view requestID = response ? response->GetHeader(zorvnet::kHEADER_XREQUEST_ID) : std::string_view();
  ReportFailure(
      __LINE__, "Pictal search HTTP GET failed",
      {{"url", url},
       {"requestID", Loggable(requestID, generativecredits::kMaxLoggedServerTextBytes)},
       {"duration", response ? response->GetDurationInMS() / 1000.0 : 0.0},
       {"httpStatusCode", static_cast<std::uint64_t>(static_cast<std::int64_t>(status))},
       {"httpLibCode", static_cast<std::int64_t>(response ? response->GetLibraryErrorCode() : 0)},
       {"payload", response ? Loggable(zorvcore::AsStringView(response->GetPayloadAsUTF8String()),
                                       generativecredits::kMaxLoggedPayloadBytes)
                            : zorvcore::Std8ToUTF8String("NULL http response")}});
}

}  // namespace

// Last stage of a search: runs the callback once with either parsed results or an error and empty
// results. Only status 200 is parsed; another 2xx status counts as kHTTPFailed.
void SearchComplete(const ImmutableString& url, const zorvcore::Guid&,
                    const std::shared_ptr<zorvnet::Response>& response,
                    const std::shared_ptr<SearchCallback>& callback) {
  // With nobody to receive the results, the payload is not parsed and a failure is not logged.
  if (!HasCallback(callback)) return;
  Results results;
  Error error = Error::kHTTPFailed;
  const UTF8String shownURL = zorvnet::RedactURL(url.AsStringView());
  if (response && response->GetStatus() == 200) {
    // Set before parsing, so both catch blocks can leave it alone; only a completed conversion
    // changes it to kNoError.
    error = Error::kParseFailed;
    const UTF8String payload = response->GetPayloadAsUTF8String();
    // Prepared outside the try block because both handlers log it.
    const UTF8String shownPayload = Loggable(zorvcore::AsStringView(payload), generativecredits::kMaxLoggedPayloadBytes);
    try {
      results = ser::Serializer<Results>::FromUTF8String(payload);
      // Has to follow the conversion: an exception skips this line and the parse error stands.
      error = Error::kNoError;
    } catch (const std::exception& e) {
      // Makes sure that the callback does not see partly read results together with an error.
      results = Results();
      ReportFailure(__LINE__, "Pictal search results failed to parse",
                    {{"exception", Loggable(e.what(), generativecredits::kMaxLoggedServerTextBytes)},
                     {"url", shownURL},
                     {"json", shownPayload}});
    } catch (...) {
      results = Results();
      ReportFailure(__LINE__, "Pictal search results failed to parse with unknown exception",
                    {{"url", shownURL}, {"json", shownPayload}});
    }
  } else {
    ReportHTTPFailure(shownURL, response);
  }
  // Set after parsing, which replaces the whole object and would wipe it. Receivers get the URL on
  // failures too, in full and not in the redacted form used for logs.
  results.mRequestURL = url;
  (*callback)(error, results);
}

// Needs a token already fetched; Search is the entry that gets one. Returns once the request is
// started, and reports kRequestNotStarted through the callback when it cannot be.
void SearchFiles(const std::vector<zorvcore::UTF16String>& keywords, const SearchFilters& filters,
                 const std::vector<UTF8String>& resultColumns, const std::shared_ptr<ClientPictalConnection>& connection,
                 const UTF8String& token, int offset, int limit, const std::shared_ptr<SearchCallback>& callback) {
  const PictalHeaders headers = BuildPictalHeaders(connection, token);
  const UTF8String url = CreateSearchURL(keywords, filters, resultColumns, connection, offset, limit);
  // Empty when no host is set for the current environment. There is no URL to show yet, so the
  // trace has only the message.
  if (url.empty()) {
    TraceStartFailure("SearchFiles HTTP GET failed to start ");
    return Report(callback, Error::kRequestNotStarted);
  }
  const ImmutableString finalURL = UpdateURLAuthority(connection, ImmutableString::Create(url));
  // UpdateURLAuthority gives an empty URL when it cannot take the original apart. The && then
  // skips the GET, and the case is reported below like a refused start.
  const bool started = !finalURL.empty() && zorvnet::GET(
      zorvcore::Guid::CreateUnique(),
      [finalURL, callback, connection, token](const zorvcore::Guid& requestID,
                                              const std::shared_ptr<zorvnet::Response>& response) {
        // Done before the callback runs, so a search repeated from inside the callback does not
        // start with the rejected token still in the cache.
        if (response && response->GetStatus() == 401) ForgetRejectedPictalToken(connection, token);
        SearchComplete(finalURL, requestID, response, callback);
      },
      finalURL, headers.mHeaders, headers.mSecretHeaders, zorvnet::Configuration());
  if (!started) {
    TraceStartFailure("SearchFiles HTTP GET failed to start " +
                      zorvcore::UTF8ToStd8String(zorvnet::RedactURL(finalURL.AsStringView())));
    Report(callback, Error::kRequestNotStarted);
  }
}

// Builds the full URL before any authority override. Keywords and gallery exclude each other: with
// at least one non-empty keyword the words are sent, otherwise the product and the gallery id.
UTF8String CreateSearchURL(const std::vector<zorvcore::UTF16String>& keywords, const SearchFilters& filters,
                           const std::vector<UTF8String>& resultColumns,
                           const std::shared_ptr<ClientPictalConnection>& connection, int offset, int limit) {
  const ImmutableString base = PictalAPIURL(kSearchPath);
  if (base.empty()) return {};
  QueryParameters parameters;
  parameters.emplace_back(kSearchParameter_Locale, zorvcore::UTF16to8(zorvcore::Locale::ApplicationLanguage()));
  parameters.emplace_back(kSearchParameter_Limit, zorvcore::Std8ToUTF8String(std::to_string(limit)));
  parameters.emplace_back(kSearchParameter_Offset, zorvcore::Std8ToUTF8String(std::to_string(offset)));
  // Filters are passed on unchecked and in their given order. Repeated names are kept, so one list
  // filter can carry several values.
  parameters.insert(parameters.end(), filters.begin(), filters.end());
  UTF8String words;
  for (const zorvcore::UTF16String& keyword : keywords) {
    ZORV_ASSERT_MSG(!keyword.empty(), "Search keyword empty!");
    // Skipped after the assertion, so that an empty keyword adds no extra space. "red", "" and
    // "car" give "red car", and a list of only empty keywords falls back to the gallery.
    if (keyword.empty()) continue;
    if (!words.empty()) words += u8' ';
    words += zorvcore::UTF16to8(keyword);
  }
  if (!words.empty()) {
    parameters.emplace_back(kSearchParameter_SearchWords, words);
  } else {
    // Forms product, slash and client version. Without a connection the product part is empty and
    // the text begins with the slash.
    UTF8String product = connection ? connection->mProduct.ToUTF8String() : UTF8String();
    product += u8'/';
    product += zorvcore::UTF16to8(zorvcore::config::GetClientVersion());
    parameters.emplace_back(kSearchParameter_Product, product);
    parameters.emplace_back(kSearchParameter_GalleryID, connection ? connection->GalleryID(IsStage()) : UTF8String());
  }
  for (const UTF8String& column : DefaultResultColumns()) parameters.emplace_back(kSearchParameter_Result_Columns, column);
  // The caller's columns come after the default ones and are not compared with them, so a column
  // in both lists is sent twice.
  for (const UTF8String& column : resultColumns) parameters.emplace_back(kSearchParameter_Result_Columns, column);
  UTF8String url = base.ToUTF8String();
  url += u8'?';
  url += BuildQueryString(parameters);
  return url;
}

// Entry point: fetches a token and continues in SearchFiles from the token callback. A null
// connection ends in kAccessTokenFailed, because no token request can be started for it.
void Search(const std::vector<zorvcore::UTF16String>& keywords, const SearchFilters& filters,
            const std::vector<UTF8String>& resultColumns, const std::shared_ptr<ClientPictalConnection>& connection,
            int offset, int limit, const std::shared_ptr<SearchCallback>& callback) {
  // The token cache may answer and then report a failure; the callback must still run only once.
  const auto answered = std::make_shared<std::atomic<bool>>(false);
  const bool started = GetPictalAccessToken(
      connection, [=](const UTF8String& token) {
        // Set first, before either outcome is handled, so that an empty token, which reports its
        // own error, is not reported again below.
        answered->store(true);
        if (token.empty()) {
          TraceStartFailure("Search failed to fetch an access token");
          return Report(callback, Error::kAccessTokenFailed);
        }
        SearchFiles(keywords, filters, resultColumns, connection, token, offset, limit, callback);
      });
  // Reports only when the start failed and the token callback has not run. If it has run, that
  // path already owns the outcome, even when a failure is returned here.
  if (!started && !answered->load()) {
    TraceStartFailure("Search failed to start request for access token");
    Report(callback, Error::kAccessTokenFailed);
  }
}

// As a std::runtime_error it lands in the std::exception handler of SearchComplete, where the
// text, for example "Missing key: id", goes into the log.
MissingSearchKey::MissingSearchKey(const UTF8String& key)
    : std::runtime_error("Missing key: " + zorvcore::UTF8ToStd8String(key)) {}

}  // namespace zorvappsupport::pictal::search

namespace zorvcore::serialization {

namespace ps = zorvappsupport::pictal::search;
using namespace ps;
using zorvappsupport::pictal::reading::ReadOptional;
using zorvappsupport::pictal::reading::ReadRequired;
using zorvappsupport::pictal::reading::RequireObject;

// A keyword without a name is reported but kept with the default name, so it does not fail the
// file it belongs to.
ps::ResultKeyword JSONConvert<ps::ResultKeyword>::FromJSON(const std::any& json) {
  const std::any& object = RequireObject(json);
  ps::ResultKeyword keyword;
  ReadRequired<Reader>(object, Key("name"), keyword.mName);
  return keyword;
}

// Reads one file of the answer with three degrees of strictness. The id must be there or the parse
// fails; the other default columns are reported when missing and keep their defaults; the rest are
// read only when present. A value of the wrong kind throws in each case, so even an optional
// column can fail the parse.
ps::Result JSONConvert<ps::Result>::FromJSON(const std::any& json) {
  const std::any& o = RequireObject(json);
  ps::Result r;
  ReadEssential(o, kResultColumn_ContentID, r.mContentID);
  ReadRequired<Reader>(o, kResultColumn_PictalID, r.mPictalID);
  ReadRequired<Reader>(o, kResultColumn_Title, r.mTitle);
  ReadRequired<Reader>(o, kResultColumn_PremiumLevelID, r.mPremiumLevelID);
  ReadRequired<Reader>(o, kResultColumn_LicenseType, r.mLicenseType);
  // From here on the columns are present only if the caller asked for them, so absence is normal
  // and not reported. A column present with null is reported and keeps its default.
  ReadOptional<Reader>(o, kResultColumn_Description, r.mDescription);
  ReadOptional<Reader>(o, kResultColumn_CreatorName, r.mCreatorName);
  ReadOptional<Reader>(o, kResultColumn_Keywords, r.mKeywords);
  ReadOptional<Reader>(o, kResultColumn_Width, r.mWidth);
  ReadOptional<Reader>(o, kResultColumn_Height, r.mHeight);
  ReadOptional<Reader>(o, kResultColumn_ThumbnailURL, r.mThumbnailURL);
  ReadOptional<Reader>(o, kResultColumn_ThumbnailURL_240, r.mThumbnailURL_240);
  ReadOptional<Reader>(o, kResultColumn_ThumbnailHTMLTag, r.mThumbnailHTMLTag);
  ReadOptional<Reader>(o, kResultColumn_ThumbnailWidth, r.mThumbnailWidth);
  ReadOptional<Reader>(o, kResultColumn_ThumbnailHeight, r.mThumbnailHeight);
  ReadOptional<Reader>(o, kResultColumn_VideoPreviewURL, r.mVideoPreviewURL);
  ReadOptional<Reader>(o, kResultColumn_SizeBytes, r.mSizeBytes);
  ReadOptional<Reader>(o, kResultColumn_PlombMetadataURL, r.mPlombMetadataURL);
  ReadOptional<Reader>(o, kResultColumn_TemplateCategories, r.mTemplateCategories);
  ReadOptional<Reader>(o, kResultColumn_Duration, r.mDuration);
  ReadOptional<Reader>(o, kResultColumn_Tempo, r.mTempo);
  ReadOptional<Reader>(o, kResultColumn_Categories, r.mCategories);
  ReadOptional<Reader>(o, kResultColumn_Moods, r.mMoods);
  ReadOptional<Reader>(o, kResultColumn_Genres, r.mGenres);
  ReadOptional<Reader>(o, kResultColumn_SubGenres, r.mSubGenres);
  ReadOptional<Reader>(o, kResultColumn_IsInstrumental, r.mIsInstrumental);
  ReadOptional<Reader>(o, kResultColumn_RequiresPerformanceRoyalties, r.mRequiresPerformanceRoyalties);
  ReadOptional<Reader>(o, kResultColumn_ReleaseDate, r.mReleaseDate);
  ReadOptional<Reader>(o, kResultColumn_Artist, r.mArtist);
  ReadOptional<Reader>(o, kResultColumn_ArtistHash, r.mArtistHash);
  ReadOptional<Reader>(o, kResultColumn_Album, r.mAlbum);
  ReadOptional<Reader>(o, kResultColumn_ContentType, r.mContentType);
  ReadOptional<Reader>(o, kResultColumn_AudioType, r.mAudioType);
  ReadOptional<Reader>(o, kResultColumn_CreatorID, r.mCreatorID);
  ReadOptional<Reader>(o, kResultColumn_AudioPreviewURL, r.mAudioPreviewURL);
  ReadOptional<Reader>(o, kResultColumn_WaveformJSONURL_500, r.mWaveformJSONURL_500);
  ReadOptional<Reader>(o, kResultColumn_WaveformJSONURL_1000, r.mWaveformJSONURL_1000);
  ReadOptional<Reader>(o, kResultColumn_WaveformJSONURL_1500, r.mWaveformJSONURL_1500);
  ReadOptional<Reader>(o, kResultColumn_AudioChannels, r.mAudioChannels);
  ReadOptional<Reader>(o, kResultColumn_AudioBitrate, r.mAudioBitrate);
  ReadOptional<Reader>(o, kResultColumn_AudioCodec, r.mAudioCodec);
  ReadOptional<Reader>(o, kResultColumn_AudioSampleRate, r.mAudioSampleRate);
  ReadOptional<Reader>(o, kResultColumn_AudioPreviewSampleRate, r.mAudioPreviewSampleRate);
  return r;
}

// Both keys are essential, also for a search without hits: an empty files list is a valid answer,
// while a missing or null one throws MissingSearchKey.
ps::Results JSONConvert<ps::Results>::FromJSON(const std::any& json) {
  const std::any& o = RequireObject(json);
  ps::Results results;
  ReadEssential(o, kResultColumn_NumberOfResults, results.mNumberOfResults);
  ReadEssential(o, Key("files"), results.mFiles);
  return results;
}

}  // namespace zorvcore::serialization
