// The Pictal search beside its peers, each case reporting both times per call and the ratio (ours over the
// peer's, so 1.0 is parity):
//   BM_ReadPage/600, /10000  the search-result reader on a page of that many hits with every column beside
//                            nlohmann-json parsing the same text into the same records;
//   BM_CreateSearchURL       the request URL of a two-word search with filters and extra columns (time per call);
//   BM_Search                Search end to end (cached token, local TLS server, a 20-hit page read) beside a
//                            libcurl GET of the same URL and headers on a reused handle (both ask for and
//                            decode compressed content).

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <zorvcore/DebugDatabase.h>
#include <zorvcore/JsonSerializer.h>

#include "SideBySide.h"
#include "zorvappsupport/pictal/Search.h"

namespace {

namespace search = zorvappsupport::pictal::search;
using zorvappsupport::pictal::ClientPictalConnection;
using zorvappsupport::pictal::LicenseType;
using zorvcore::ImmutableString;
using zorvcore::Std8ToUTF8String;
using zorvcore::UTF8String;

// Builds one hit as JSON by splicing the decimal index into raw string pieces; the other values
// are constant, so hits differ only in their id, title, description, URLs and hash. Hit(7) starts
// {"id":7,"pictal_id":"P7","title":"Title 7". The columns have to match the keys ReadWithNlohmann
// looks up: id, keywords and template_category_ids are required there, while a missing optional
// column would just leave both readers comparing defaults.
std::string Hit(int i) {
  const std::string n = std::to_string(i);
  return R"({"id":)" + n + R"(,"pictal_id":"P)" + n + R"(","title":"Title )" + n +
         R"(","premium_level_id":2,"is_licensed":"Standard","description":"A description of hit )" + n +
         R"(","creator_name":"Creator","keywords":[{"name":"red"},{"name":"car"},{"name":"street"}],"width":1920,)"
         R"("height":1080,"thumbnail_url":"https://t.test/)" + n + R"(.jpg","thumbnail_240_url":"https://t.test/240/)" + n +
         R"(.jpg","thumbnail_html_tag":"<img src=x>","thumbnail_width":240,"thumbnail_height":135,)"
         R"("video_preview_url":"https://v.test/)" + n + R"(.mp4","size_bytes":123456,"plomb_metadata_url":"https://m.test/)" +
         n + R"(","template_category_ids":[1,2,3],"duration":12.5,"tempo":120,"sfx_category_ids":["a","b"],)"
         R"("moods":["calm","bright"],"genres":["pop"],"subgenres":["indie"],"is_instrumental":true,)"
         R"("requires_performance_royalties":false,"release_date":"2020-01-01","artist_name":"Artist",)"
         R"("dual_attribution_hash":"h)" + n + R"(","album":"Album","content_type":"video/mp4","audio_type_id":2,)"
         R"("creator_id":77,"comp_url":"https://c.test/)" + n + R"(","waveform_json_500":"https://w.test/500",)"
         R"("waveform_json_1000":"https://w.test/1000","waveform_json_1500":"https://w.test/1500",)"
         R"("audio_channels":2,"audio_bitrate":320,"audio_codec":"mp3","audio_samplerate":48000,)"
         R"("audio_samplerate_preview":22050})";
}

// Keeps nb_results equal to the length of files, since both readers' counts are compared. Page(0)
// gives {"nb_results":0,"files":[]}, which is still valid JSON because the comma is written before
// each hit except the first.
std::string Page(int hits) {
  std::string text = R"({"nb_results":)" + std::to_string(hits) + R"(,"files":[)";
  for (int i = 0; i < hits; ++i) {
    if (i) text += ',';
    text += Hit(i);
  }
  return text + "]}";
}

// The same records through nlohmann-json, with the same conversions (texts of another kind read empty).
UTF8String Text(const nlohmann::json& json, const char* key) {
  // An absent key and a value that isn't a string, null included, both end as empty text instead
  // of an exception. get_ref hands the parsed string over by reference, so the conversion below
  // doesn't first pay for a copy.
  const auto found = json.find(key);
  if (found == json.end() || !found->is_string()) return {};
  return Std8ToUTF8String(found->get_ref<const std::string&>());
}
ImmutableString Interned(const nlohmann::json& json, const char* key) { return ImmutableString(Text(json, key)); }
// T is deduced from the destination field, so the same helper fills integers, fractions and flags.
// An absent key leaves the field at the default its record was built with; a key that is present
// with an unconvertible value, null included, makes get throw.
template <typename T>
void Number(const nlohmann::json& json, const char* key, T& out) {
  if (const auto found = json.find(key); found != json.end()) out = found->get<T>();
}
std::vector<ImmutableString> Texts(const nlohmann::json& json, const char* key) {
  std::vector<ImmutableString> out;
  if (const auto found = json.find(key); found != json.end()) {
    // A non-string element becomes an empty entry instead of being dropped, so the list keeps its
    // length and positions: ["a",5,"b"] reads as "a", "", "b".
    for (const auto& element : *found) out.emplace_back(element.is_string() ? element.get<std::string>() : "");
  }
  return out;
}

// The peer parses the text into a whole DOM and then copies each column into the record types our
// reader fills, so both sides end with equal work products. Malformed text, or a missing key read
// with at(), throws. A column added to the record has to be added here, in Hit and in Same, or the
// comparison won't cover it.
search::Results ReadWithNlohmann(const std::string& text) {
  const nlohmann::json root = nlohmann::json::parse(text);
  search::Results results;
  results.mNumberOfResults = root.at("nb_results").get<std::int32_t>();
  const auto& files = root.at("files");
  // Reserving up front keeps vector regrowth, and the moves of these large records that come with
  // it, out of the peer's time.
  results.mFiles.reserve(files.size());
  for (const auto& f : files) {
    search::Result r;
    r.mContentID = f.at("id").get<std::int32_t>();
    r.mPictalID = Interned(f, "pictal_id");
    r.mTitle = Text(f, "title");
    Number(f, "premium_level_id", r.mPremiumLevelID);
    // The licence goes through the setter because the column is text while Same compares the
    // resulting mLicenseType.
    r.SetLicenseType(Text(f, "is_licensed"));
    r.mDescription = Text(f, "description");
    r.mCreatorName = Text(f, "creator_name");
    for (const auto& keyword : f.at("keywords")) r.mKeywords.push_back({Text(keyword, "name")});
    Number(f, "width", r.mWidth);
    Number(f, "height", r.mHeight);
    r.mThumbnailURL = Text(f, "thumbnail_url");
    r.mThumbnailURL_240 = Text(f, "thumbnail_240_url");
    r.mThumbnailHTMLTag = Text(f, "thumbnail_html_tag");
    Number(f, "thumbnail_width", r.mThumbnailWidth);
    Number(f, "thumbnail_height", r.mThumbnailHeight);
    r.mVideoPreviewURL = Text(f, "video_preview_url");
    Number(f, "size_bytes", r.mSizeBytes);
    r.mPlombMetadataURL = Text(f, "plomb_metadata_url");
    // Each number is cast to the enumeration unchecked, so an id without a named enumerator is
    // still kept and compared by value.
    for (const auto& id : f.at("template_category_ids")) {
      r.mTemplateCategories.push_back(static_cast<zorvappsupport::pictal::TemplateCategory>(id.get<std::int32_t>()));
    }
    Number(f, "duration", r.mDuration);
    Number(f, "tempo", r.mTempo);
    r.mCategories = Texts(f, "sfx_category_ids");
    r.mMoods = Texts(f, "moods");
    r.mGenres = Texts(f, "genres");
    r.mSubGenres = Texts(f, "subgenres");
    Number(f, "is_instrumental", r.mIsInstrumental);
    Number(f, "requires_performance_royalties", r.mRequiresPerformanceRoyalties);
    r.mReleaseDate = Text(f, "release_date");
    r.mArtist = Text(f, "artist_name");
    r.mArtistHash = Interned(f, "dual_attribution_hash");
    r.mAlbum = Text(f, "album");
    r.mContentType = Text(f, "content_type");
    Number(f, "audio_type_id", r.mAudioType);
    Number(f, "creator_id", r.mCreatorID);
    r.mAudioPreviewURL = Interned(f, "comp_url");
    r.mWaveformJSONURL_500 = Interned(f, "waveform_json_500");
    r.mWaveformJSONURL_1000 = Interned(f, "waveform_json_1000");
    r.mWaveformJSONURL_1500 = Interned(f, "waveform_json_1500");
    Number(f, "audio_channels", r.mAudioChannels);
    Number(f, "audio_bitrate", r.mAudioBitrate);
    r.mAudioCodec = Text(f, "audio_codec");
    Number(f, "audio_samplerate", r.mAudioSampleRate);
    Number(f, "audio_samplerate_preview", r.mAudioPreviewSampleRate);
    results.mFiles.push_back(std::move(r));
  }
  return results;
}

// Order matters: the same names in another sequence count as different. The size check comes first
// so that b[i] stays in range.
bool SameKeywords(const std::vector<search::ResultKeyword>& a, const std::vector<search::ResultKeyword>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].mName != b[i].mName) return false;
  }
  return true;
}

// Compares column by column, so a field left out of this chain could differ between the readers
// unnoticed. Exact equality is enough for the duration, as the 12.5 written by Hit has an exact
// binary representation.
bool Same(const search::Result& a, const search::Result& b) {
  return a.mContentID == b.mContentID && a.mPictalID == b.mPictalID && a.mTitle == b.mTitle &&
         a.mPremiumLevelID == b.mPremiumLevelID && a.mDescription == b.mDescription &&
         a.mCreatorName == b.mCreatorName && SameKeywords(a.mKeywords, b.mKeywords) && a.mWidth == b.mWidth &&
         a.mHeight == b.mHeight && a.mThumbnailURL == b.mThumbnailURL && a.mThumbnailURL_240 == b.mThumbnailURL_240 &&
         a.mThumbnailHTMLTag == b.mThumbnailHTMLTag && a.mThumbnailWidth == b.mThumbnailWidth &&
         a.mThumbnailHeight == b.mThumbnailHeight && a.mVideoPreviewURL == b.mVideoPreviewURL &&
         a.mSizeBytes == b.mSizeBytes && a.mPlombMetadataURL == b.mPlombMetadataURL &&
         a.mLicenseType == b.mLicenseType && a.mTemplateCategories == b.mTemplateCategories &&
         a.mDuration == b.mDuration && a.mTempo == b.mTempo && a.mCategories == b.mCategories &&
         a.mMoods == b.mMoods && a.mGenres == b.mGenres && a.mSubGenres == b.mSubGenres &&
         a.mIsInstrumental == b.mIsInstrumental && a.mRequiresPerformanceRoyalties == b.mRequiresPerformanceRoyalties &&
         a.mReleaseDate == b.mReleaseDate && a.mArtist == b.mArtist && a.mArtistHash == b.mArtistHash &&
         a.mAlbum == b.mAlbum && a.mContentType == b.mContentType && a.mAudioType == b.mAudioType &&
         a.mCreatorID == b.mCreatorID && a.mAudioPreviewURL == b.mAudioPreviewURL &&
         a.mWaveformJSONURL_500 == b.mWaveformJSONURL_500 && a.mWaveformJSONURL_1000 == b.mWaveformJSONURL_1000 &&
         a.mWaveformJSONURL_1500 == b.mWaveformJSONURL_1500 && a.mAudioChannels == b.mAudioChannels &&
         a.mAudioBitrate == b.mAudioBitrate && a.mAudioCodec == b.mAudioCodec &&
         a.mAudioSampleRate == b.mAudioSampleRate && a.mAudioPreviewSampleRate == b.mAudioPreviewSampleRate;
}

bool Same(const search::Results& a, const search::Results& b) {
  // Checks the announced total and the actual number of records separately, since a reader could
  // get one right and the other wrong; equal sizes also make the indexing below valid.
  if (a.mNumberOfResults != b.mNumberOfResults || a.mFiles.size() != b.mFiles.size()) return false;
  for (std::size_t i = 0; i < a.mFiles.size(); ++i) {
    if (!Same(a.mFiles[i], b.mFiles[i])) return false;
  }
  return true;
}

search::Results ReadOurs(const std::string& text) {
  return zorvcore::serialization::Serializer<search::Results>::FromUTF8String(zorvcore::AsUTF8View(text));
}

void BM_ReadPage(benchmark::State& state) {
  const std::string text = Page(static_cast<int>(state.range(0)));
  const search::Results ours = ReadOurs(text);
  // The check against the requested count is needed beside Same, because two readers that both
  // returned an empty page would agree with each other. The full comparison runs once, before
  // timing.
  if (ours.mFiles.size() != static_cast<std::size_t>(state.range(0)) || !Same(ours, ReadWithNlohmann(text))) {
    state.SkipWithError("the two readers differ");
    return;
  }
  // Inside the timed calls only the record counts are compared, which uses each result at almost
  // no cost.
  zorvbench::RunSideBySide(
      state, [&] { return ReadOurs(text).mFiles.size() == ours.mFiles.size(); },
      [&] { return ReadWithNlohmann(text).mFiles.size() == ours.mFiles.size(); });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadPage)->Arg(600)->Arg(10000)->UseRealTime();

// One environment, TLS server, trust, token host and API host for the whole run.
struct Setup : zorvbench::LocalServiceSetup {
  // The base class is constructed before this member, so host is already set when the entry is
  // made. Being a member, the entry lives as long as the setup.
  zorvcore::debug::ScDebugEntry apiHost{"pictal.api.host.production", host};
  std::shared_ptr<ClientPictalConnection> connection = std::make_shared<ClientPictalConnection>();

  // The product and API key are repeated as literal headers for curl in BM_Search; change them in
  // both places.
  Setup() {
    connection->mProduct = ImmutableString("bench");
    connection->mClientIDProduction = ImmutableString("bench-client");
    connection->mClientSecretProduction = ImmutableString("secret");
    connection->mAPIKeyProduction = ImmutableString("bench-key");
    // The 20 hits here match the 20 passed to Search and the count its run expects.
    server.Script("GET", "/Rest/Media/1/Search/Files", zorvtest::Answer{200, Page(20)});
  }
};

Setup& Shared() { return zorvbench::SharedSetup<Setup>(); }

const std::vector<zorvcore::UTF16String> kKeywords{zorvcore::UTF8to16(Std8ToUTF8String("red")),
                                                   zorvcore::UTF8to16(Std8ToUTF8String("car"))};

void BM_CreateSearchURL(benchmark::State& state) {
  Setup& setup = Shared();
  const search::SearchFilters filters{{search::kSearchParameter_SortingOrder, search::kSortingOrder_Popularity},
                                      {search::kSearchParameter_PlombSource, search::kPlombSource}};
  const std::vector<UTF8String> columns{search::kResultColumn_Width, search::kResultColumn_Height,
                                        search::kResultColumn_ThumbnailURL};
  // Filters and columns are built before the loop, so only the URL's construction is timed;
  // DoNotOptimize keeps the unused result from being optimised away.
  for (auto _ : state) {
    benchmark::DoNotOptimize(search::CreateSearchURL(kKeywords, filters, columns, setup.connection, 40, 20));
  }
}
BENCHMARK(BM_CreateSearchURL);

void BM_Search(benchmark::State& state) {
  Setup& setup = Shared();
  std::mutex mutex;
  std::condition_variable done;
  bool answered = false;
  search::Error error = search::Error::kNoError;
  std::size_t hits = 0;
  // The callback refers to locals of this function, so each search has to be answered before the
  // function returns; the wait in run sees to that. It keeps only the hit count, not a reference
  // to the results.
  const auto callback = std::make_shared<search::SearchCallback>([&](search::Error e, const search::Results& r) {
    const std::lock_guard lock(mutex);
    answered = true;
    error = e;
    hits = r.mFiles.size();
    done.notify_all();
  });
  const auto run = [&] {
    std::unique_lock lock(mutex);
    answered = false;
    // The lock is released before Search because the callback takes the same mutex, and would
    // deadlock if called on this thread. An answer that arrives before the wait isn't lost:
    // answered is already true, so the predicate passes at once.
    lock.unlock();
    search::Search(kKeywords, {}, {}, setup.connection, 0, 20, callback);
    lock.lock();
    done.wait(lock, [&] { return answered; });
    return error == search::Error::kNoError && hits == 20;
  };
  if (!run()) {  // also caches the token
    state.SkipWithError("no search");
    return;
  }
  // Uses the same arguments as run, so both sides request the same page; a change to one needs the
  // same change to the other.
  const UTF8String url = search::CreateSearchURL(kKeywords, {}, {}, setup.connection, 0, 20);
  zorvbench::CurlClient curl(std::string(zorvcore::AsStringView(url)),
                             {"X-API-KEY: bench-key", "X-PRODUCT: bench", "Authorization: Bearer token-1"},
                             zorvbench::CurlClient::kAcceptCompressed);  // as the search's zorvnet request
  // Our side includes reading the hits into records, while the peer's call is only the GET, so the
  // ratio carries that extra work.
  zorvbench::RunSideBySide(state, run, [&] { return curl.Get(); });
}
// Wall time is needed because this thread mostly sleeps on the condition variable, which its CPU
// time would not show.
BENCHMARK(BM_Search)->UseRealTime();

}  // namespace
