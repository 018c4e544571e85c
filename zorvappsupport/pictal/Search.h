#pragma once
// The records of a Pictal search: one hit (Result), its keywords, and the answer to one search (Results),
// with the result-column names (which are both the "result_columns[]" values a search asks for and the keys
// of the answer) and the reader behind Serializer<Results>::FromUTF8String.
//
// Reading contract (any thread; the reader keeps no state):
// - Text that is not JSON asserts and throws "JSON not well-formed"; a root, hit or keyword that is not an
//   object, a list that is not an array, or a number, boolean or list element of the wrong kind throws
//   std::bad_any_cast. An integer that does not fit its field (32-bit fields: -2^31 to 2^32 - 1,
//   "audio_channels": 0 to 255) throws std::bad_any_cast as well.
// - A missing required key, or any key whose value is null, asserts ("Unable to find key: " and the key) and
//   keeps the default (a missing optional key is silent), except
//   "nb_results", "files" and a hit's "id": without those the answer cannot be used, and the read throws
//   MissingSearchKey after the assertion.
// - Text fields never fail: another kind reads as empty text.
// - Lists of more than 512 elements are converted on the CPU-bound executor in blocks of 32, the tail on the
//   calling thread; a throw in any block fails the whole read.
// The records are plain values, not synchronized.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <stdexcept>
#include <vector>

#include <zorvcore/Guid.h>
#include <zorvcore/ImmutableString.h>
#include <zorvcore/JsonSerializer.h>
#include <zorvcore/Strings.h>
#include <zorvnet/Response.h>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/pictal/PictalTypes.h"

namespace zorvappsupport::pictal {

// The service's template category ids, stored as they come.
enum class TemplateCategory : std::int32_t {};

namespace search {

ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_NumberOfResults;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_ContentID;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_PictalID;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_Title;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_PremiumLevelID;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_Description;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_CreatorName;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_Keywords;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_Width;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_Height;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_ThumbnailURL;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_ThumbnailURL_240;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_ThumbnailHTMLTag;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_ThumbnailWidth;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_ThumbnailHeight;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_VideoPreviewURL;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_SizeBytes;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_PlombMetadataURL;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_LicenseType;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_TemplateCategories;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_Duration;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_Tempo;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_Categories;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_Moods;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_Genres;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_SubGenres;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_IsInstrumental;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_RequiresPerformanceRoyalties;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_ReleaseDate;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_Artist;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_ArtistHash;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_Album;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_ContentType;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_AudioType;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_CreatorID;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_AudioPreviewURL;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_WaveformJSONURL_500;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_WaveformJSONURL_1000;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_WaveformJSONURL_1500;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_AudioChannels;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_AudioBitrate;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_AudioCodec;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_AudioSampleRate;
ZORVAPPSUPPORT_API extern const UTF8String kResultColumn_AudioPreviewSampleRate;

struct ZORVAPPSUPPORT_API ResultKeyword {
  UTF8String mName;
};

struct ZORVAPPSUPPORT_API Result {
  std::int32_t mContentID = 0;
  ImmutableString mPictalID;
  UTF8String mTitle;
  std::int32_t mPremiumLevelID = 0;
  UTF8String mDescription;
  UTF8String mCreatorName;
  std::vector<ResultKeyword> mKeywords;
  std::int32_t mWidth = 0;
  std::int32_t mHeight = 0;
  UTF8String mThumbnailURL;
  UTF8String mThumbnailURL_240;
  UTF8String mThumbnailHTMLTag;
  std::int32_t mThumbnailWidth = 0;
  std::int32_t mThumbnailHeight = 0;
  UTF8String mVideoPreviewURL;
  std::int32_t mSizeBytes = 0;
  UTF8String mPlombMetadataURL;
  LicenseType mLicenseType = LicenseType::kNone;
  std::vector<TemplateCategory> mTemplateCategories;
  float mDuration = 0;
  std::int32_t mTempo = 0;
  std::vector<ImmutableString> mCategories;
  std::vector<ImmutableString> mMoods;
  std::vector<ImmutableString> mGenres;
  std::vector<ImmutableString> mSubGenres;
  bool mIsInstrumental = false;
  bool mRequiresPerformanceRoyalties = false;
  UTF8String mReleaseDate;
  UTF8String mArtist;
  ImmutableString mArtistHash;
  UTF8String mAlbum;
  UTF8String mContentType;
  std::int32_t mAudioType = 1;
  std::int32_t mCreatorID = 0;
  ImmutableString mAudioPreviewURL;
  ImmutableString mWaveformJSONURL_500;
  ImmutableString mWaveformJSONURL_1000;
  ImmutableString mWaveformJSONURL_1500;
  std::uint8_t mAudioChannels = 0;
  std::int32_t mAudioBitrate = 0;
  UTF8String mAudioCodec;
  std::int32_t mAudioSampleRate = 0;
  std::int32_t mAudioPreviewSampleRate = 0;

  // mLicenseType from / as its name ("Standard", "Extended", "" for none).
  void SetLicenseType(const UTF8String& name);
  UTF8String GetLicenseType() const;
};

struct ZORVAPPSUPPORT_API Results {
  std::int32_t mNumberOfResults = 0;
  std::vector<Result> mFiles;
  ImmutableString mRequestURL;  // set by the search: the URL of the request that produced the record
};

// The search endpoints of the API host settings present when the library loaded (searches read the settings
// at each call).
ZORVAPPSUPPORT_API extern const UTF8String kSearchUrlString;
ZORVAPPSUPPORT_API extern const UTF8String kSearchUrlString_Stage;
inline constexpr std::string_view kSearchPath = "/Rest/Media/1/Search/Files";

// Query parameter names and values; the filter names and values are the host's to send.
ZORVAPPSUPPORT_API extern const UTF8String kSearchParameter_Locale;
ZORVAPPSUPPORT_API extern const UTF8String kSearchParameter_Limit;
ZORVAPPSUPPORT_API extern const UTF8String kSearchParameter_Offset;
ZORVAPPSUPPORT_API extern const UTF8String kSearchParameter_SearchWords;
ZORVAPPSUPPORT_API extern const UTF8String kSearchParameter_Product;
ZORVAPPSUPPORT_API extern const UTF8String kSearchParameter_GalleryID;
ZORVAPPSUPPORT_API extern const UTF8String kSearchParameter_Result_Columns;
ZORVAPPSUPPORT_API extern const UTF8String kSearchParameter_SortingOrder;
ZORVAPPSUPPORT_API extern const UTF8String kSearchParameter_CreatorID;
ZORVAPPSUPPORT_API extern const UTF8String kSearchParameter_ArtistHash;
ZORVAPPSUPPORT_API extern const UTF8String kSearchParameter_AudioAlbum;
ZORVAPPSUPPORT_API extern const UTF8String kSearchParameter_AudioDuration;
ZORVAPPSUPPORT_API extern const UTF8String kSearchParameter_AudioFree;
ZORVAPPSUPPORT_API extern const UTF8String kSearchParameter_AudioGenre;
ZORVAPPSUPPORT_API extern const UTF8String kSearchParameter_AudioInstrumental;
ZORVAPPSUPPORT_API extern const UTF8String kSearchParameter_AudioMood;
ZORVAPPSUPPORT_API extern const UTF8String kSearchParameter_AudioRoyalties;
ZORVAPPSUPPORT_API extern const UTF8String kSearchParameter_AudioSubGenre;
ZORVAPPSUPPORT_API extern const UTF8String kSearchParameter_AudioTempo;
ZORVAPPSUPPORT_API extern const UTF8String kSearchParameter_AudioType;
ZORVAPPSUPPORT_API extern const UTF8String kSearchParameter_ContentTypeAudio;
ZORVAPPSUPPORT_API extern const UTF8String kSearchParameter_ContentTypeMusic;
ZORVAPPSUPPORT_API extern const UTF8String kSearchParameter_ContentTypeTemplate;
ZORVAPPSUPPORT_API extern const UTF8String kSearchParameter_FilterTypeGallery;
ZORVAPPSUPPORT_API extern const UTF8String kSearchParameter_FilterTypeSearchTerm;
ZORVAPPSUPPORT_API extern const UTF8String kSearchParameter_PlombAPIVersion;
ZORVAPPSUPPORT_API extern const UTF8String kSearchParameter_PlombSource;
ZORVAPPSUPPORT_API extern const UTF8String kSearchParameter_SFXCategories;
ZORVAPPSUPPORT_API extern const UTF8String kSearchParameter_TemplateCategoryID;
ZORVAPPSUPPORT_API extern const UTF8String kSearchParameter_TemplateTypeID;
ZORVAPPSUPPORT_API extern const UTF8String kSearchParameter_VisibleSubcategories;
ZORVAPPSUPPORT_API extern const UTF8String kSortingOrder_CreationDate;
ZORVAPPSUPPORT_API extern const UTF8String kSortingOrder_NumberOfDownloads;
ZORVAPPSUPPORT_API extern const UTF8String kSortingOrder_Popularity;
ZORVAPPSUPPORT_API extern const UTF8String kSortingOrder_Relevance;
ZORVAPPSUPPORT_API extern const UTF8String kSortingOrder_Undiscovered;
ZORVAPPSUPPORT_API extern const UTF8String kPlombSource;

enum class Error : std::int32_t {
  kNoError = 0,            // status 200, payload read
  kAccessTokenFailed = 1,  // the token request did not start, or the token came empty
  kRequestNotStarted = 2,  // nothing was sent (zorvnet refused, or the API host is not set)
  kHTTPFailed = 3,         // no response, or a status other than 200
  kParseFailed = 4,        // a 200 payload that is not a readable Results
};

using SearchCallback = std::function<void(Error error, const Results& results)>;
using SearchFilters = std::vector<std::pair<UTF8String, UTF8String>>;

// Searches the catalogue. Returns at once; the callback (when the pointer and its function are both
// non-empty) runs exactly once: on the calling thread when the token is refused or nothing was sent,
// else on a zorvnet or token-cache thread. The Results lives only for the call.
ZORVAPPSUPPORT_API void Search(const std::vector<zorvcore::UTF16String>& keywords, const SearchFilters& filters,
                               const std::vector<UTF8String>& resultColumns,
                               const std::shared_ptr<ClientPictalConnection>& connection, int offset, int limit,
                               const std::shared_ptr<SearchCallback>& callback);

// The request URL before the host override; empty (after an assertion naming the setting) when the API
// host of the current environment is not set. Empty keywords assert and are skipped.
UTF8String CreateSearchURL(const std::vector<zorvcore::UTF16String>& keywords, const SearchFilters& filters,
                           const std::vector<UTF8String>& resultColumns,
                           const std::shared_ptr<ClientPictalConnection>& connection, int offset, int limit);

// Builds the headers and the URL (with the host override) and starts the GET; a GET that does not start
// ends on the kRequestNotStarted path.
void SearchFiles(const std::vector<zorvcore::UTF16String>& keywords, const SearchFilters& filters,
                 const std::vector<UTF8String>& resultColumns, const std::shared_ptr<ClientPictalConnection>& connection,
                 const UTF8String& token, int offset, int limit, const std::shared_ptr<SearchCallback>& callback);

// The completion of the GET to `url` (the request id is not used): reads a 200 answer, reports any other
// outcome (an empty response included) on "zorvappsupport.pictal.search", then calls the callback once with
// the record's mRequestURL set to `url`. Without a callback nothing is read, logged or traced.
void SearchComplete(const ImmutableString& url, const zorvcore::Guid& requestID,
                    const std::shared_ptr<zorvnet::Response>& response, const std::shared_ptr<SearchCallback>& callback);

// Thrown when "nb_results", "files" or a hit's "id" is missing.
class ZORVAPPSUPPORT_API MissingSearchKey : public std::runtime_error {
 public:
  explicit MissingSearchKey(const UTF8String& key);
};

}  // namespace search
}  // namespace zorvappsupport::pictal

namespace zorvcore::serialization {

template <>
struct ZORVAPPSUPPORT_API JSONConvert<zorvappsupport::pictal::search::ResultKeyword> {
  static zorvappsupport::pictal::search::ResultKeyword FromJSON(const std::any& json);
};
template <>
struct ZORVAPPSUPPORT_API JSONConvert<zorvappsupport::pictal::search::Result> {
  static zorvappsupport::pictal::search::Result FromJSON(const std::any& json);
};
template <>
struct ZORVAPPSUPPORT_API JSONConvert<zorvappsupport::pictal::search::Results> {
  static zorvappsupport::pictal::search::Results FromJSON(const std::any& json);
};

}  // namespace zorvcore::serialization
