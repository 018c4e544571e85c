/*
 * Checks how the text of a search answer becomes a Results value, without a network. Hit, Page and
 * Hits build JSON as plain text, Read passes it to the serializer, and the tests look at the
 * fields that come out. Faults fall into two groups: a hard one makes the whole read throw, while
 * a soft one leaves a default or empty field and may raise an assertion, which a scoped capture
 * counts. Long lists get a test of their own, because their elements are read in blocks as well as
 * one tail.
 */
#include <gtest/gtest.h>

#include <any>
#include <string>
#include <thread>

#include <zorvcore/Assert.h>
#include <zorvcore/JsonSerializer.h>
#include <zorvcore/Strings.h>

#include "zorvappsupport/pictal/Search.h"

namespace {

using namespace zorvappsupport::pictal;
using namespace zorvappsupport::pictal::search;

std::string S(zorvcore::UTF8StringView text) { return std::string(zorvcore::AsStringView(text)); }

// Exceptions from the reader pass straight through, which the throwing tests rely on.
Results Read(const std::string& text) {
  return zorvcore::serialization::Serializer<Results>::FromUTF8String(zorvcore::AsUTF8View(text));
}

// Builds a hit with just the five fields id, pictal_id, title, premium_level_id and is_licensed.
// The extra text is pasted in before the closing brace, so it must start with its own comma:
// Hit(1, ",\"width\":3") ends in "is_licensed":"","width":3}.
std::string Hit(int id, const std::string& extra = "") {
  return R"({"id":)" + std::to_string(id) + R"(,"pictal_id":"p)" + std::to_string(id) +
         R"(","title":"t","premium_level_id":1,"is_licensed":"")" + extra + "}";
}

// The count is text, not a number, so that a test can pass a value too large for an int. It is not
// derived from the files: the default of 2 goes with a single hit in several tests, and the reader
// has to accept the mismatch.
std::string Page(const std::string& files, const std::string& count = "2") {
  return R"({"nb_results":)" + count + R"(,"files":[)" + files + "]}";
}

TEST(PictalSearchResults, AMinimalHitKeepsEveryDefault) {
  // The same page is read bare and inside a SerializerWrappedObject member; both forms must give
  // equal results.
  for (const std::string& text : {Page(Hit(5)), R"({"SerializerWrappedObject":)" + Page(Hit(5)) + "}"}) {
    // A new capture for each form, so an assertion raised by one is not counted against the other.
    zorvcore::debug::ScAssertCapture capture;
    const Results results = Read(text);
    EXPECT_EQ(capture.Count(), 0u);
    EXPECT_EQ(results.mNumberOfResults, 2);
    ASSERT_EQ(results.mFiles.size(), 1u);
    const Result& hit = results.mFiles[0];
    EXPECT_EQ(hit.mContentID, 5);
    EXPECT_EQ(hit.mPictalID.AsStringView(), "p5");
    EXPECT_EQ(hit.mLicenseType, LicenseType::kNone);
    EXPECT_EQ(hit.mAudioType, 1);
    EXPECT_EQ(hit.mWidth, 0);
    EXPECT_TRUE(hit.mKeywords.empty());
    EXPECT_FALSE(hit.mIsInstrumental);
    // The page carries no URL of its own, so reading leaves this field empty.
    EXPECT_TRUE(results.mRequestURL.empty());
  }
  // Shows that the 1 seen above is the default of the type itself and needs no audio_type_id in
  // the hit.
  EXPECT_EQ(Result().mAudioType, 1);
}

TEST(PictalSearchResults, ReadsEveryKindOfField) {
  // The values differ from field to field where they can, so that a key bound to the wrong member
  // shows up as a wrong value.
  const Results results = Read(Page(Hit(7,
      R"(,"description":"d","creator_name":"c","keywords":[{"name":"k1"},{"name":"k2"}],"width":-3,)"
      R"("height":4294967295,"thumbnail_url":"u","thumbnail_240_url":"u240","thumbnail_html_tag":"<img>",)"
      R"("thumbnail_width":10,"thumbnail_height":11,"video_preview_url":"v","size_bytes":12,)"
      R"("plomb_metadata_url":"pm","template_category_ids":[3,9],"duration":1.5,"tempo":120,)"
      R"("sfx_category_ids":["a",5],"moods":["m"],"genres":["g"],"subgenres":["s"],"is_instrumental":"true",)"
      R"("requires_performance_royalties":true,"release_date":"2020","artist_name":"ar",)"
      R"("dual_attribution_hash":"h","album":"al","content_type":"ct","audio_type_id":3,"creator_id":13,)"
      R"("comp_url":"cu","waveform_json_500":"w5","waveform_json_1000":"w10","waveform_json_1500":"w15",)"
      R"("audio_channels":255,"audio_bitrate":320,"audio_codec":"mp3","audio_samplerate":48000,)"
      R"("audio_samplerate_preview":22050)")));
  ASSERT_EQ(results.mFiles.size(), 1u);
  const Result& r = results.mFiles[0];
  EXPECT_EQ(S(r.mDescription), "d");
  EXPECT_EQ(S(r.mCreatorName), "c");
  ASSERT_EQ(r.mKeywords.size(), 2u);
  EXPECT_EQ(S(r.mKeywords[1].mName), "k2");
  EXPECT_EQ(r.mWidth, -3);
  EXPECT_EQ(r.mHeight, -1);  // 2^32 - 1 keeps its bits
  EXPECT_EQ(S(r.mThumbnailURL_240), "u240");
  EXPECT_EQ(S(r.mThumbnailHTMLTag), "<img>");
  EXPECT_EQ(r.mThumbnailHeight, 11);
  EXPECT_EQ(r.mSizeBytes, 12);
  EXPECT_EQ(S(r.mPlombMetadataURL), "pm");
  EXPECT_EQ(r.mTemplateCategories, (std::vector<TemplateCategory>{TemplateCategory{3}, TemplateCategory{9}}));
  EXPECT_FLOAT_EQ(r.mDuration, 1.5f);
  EXPECT_EQ(r.mTempo, 120);
  ASSERT_EQ(r.mCategories.size(), 2u);
  EXPECT_EQ(r.mCategories[0].AsStringView(), "a");
  // The second element is the number 5 in a list of strings. It reads as an empty string and keeps
  // its place, so the list still has two entries.
  EXPECT_EQ(r.mCategories[1].AsStringView(), "");
  EXPECT_EQ(r.mSubGenres[0].AsStringView(), "s");
  // This flag arrives as the text "true", whereas the royalties flag below arrives as a JSON
  // boolean.
  EXPECT_TRUE(r.mIsInstrumental);
  EXPECT_TRUE(r.mRequiresPerformanceRoyalties);
  EXPECT_EQ(S(r.mArtist), "ar");
  EXPECT_EQ(r.mArtistHash.AsStringView(), "h");
  EXPECT_EQ(r.mAudioType, 3);
  EXPECT_EQ(r.mCreatorID, 13);
  EXPECT_EQ(r.mWaveformJSONURL_1500.AsStringView(), "w15");
  // The top of the accepted range: 255 is kept, while 258 and -1 make the read throw in the next
  // test.
  EXPECT_EQ(r.mAudioChannels, 255);
  EXPECT_EQ(r.mAudioPreviewSampleRate, 22050);
  EXPECT_EQ(S(r.mAudioCodec), "mp3");
}

// One bad field, however deep, must cost the whole page instead of yielding a partial one. The
// numbers are picked so that plain truncation would give a believable value: 258 would become 2
// channels in 8 bits, and 4294967301, which is 2^32 + 5, would become id 5. The last case nests
// 100000 arrays and must end in an exception, not in an exhausted stack.
TEST(PictalSearchResults, HostilePagesFailTheWholeRead) {
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"not JSON", "{\"nb_results\":"},
      {"root not an object", "[1]"},
      {"files an object", R"({"nb_results":1,"files":{}})"},
      {"no files", R"({"nb_results":1})"},
      {"no nb_results", R"({"files":[]})"},
      {"hit without id", Page(R"({"pictal_id":"p","title":"t","premium_level_id":1,"is_licensed":""})")},
      {"hit not an object", Page("3")},
      {"width as text", Page(Hit(1, R"(,"width":"10")"))},
      {"instrumental as 1", Page(Hit(1, R"(,"is_instrumental":1)"))},
      {"audio_channels 258", Page(Hit(1, R"(,"audio_channels":258)"))},
      {"audio_channels -1", Page(Hit(1, R"(,"audio_channels":-1)"))},
      {"id 4294967301", Page(R"({"id":4294967301,"pictal_id":"p","title":"t","premium_level_id":1,"is_licensed":""})")},
      {"width -2^31-1", Page(Hit(1, R"(,"width":-2147483649)"))},
      {"nb_results 2^32", Page("", "4294967296")},
      {"duration as text", Page(Hit(1, R"(,"duration":"1")"))},
      {"keyword not an object", Page(Hit(1, R"(,"keywords":["k"])"))},
      {"category not an integer", Page(Hit(1, R"(,"template_category_ids":[1.5])"))},
      {"moods not an array", Page(Hit(1, R"(,"moods":"m")"))},
      {"deep nesting", std::string(100000, '[') + std::string(100000, ']')},
  };
  for (const Case& c : cases) {
    // Holds assertions raised on the way to the exception. Their number is left unchecked, since
    // only the throw matters here.
    zorvcore::debug::ScAssertCapture capture;
    EXPECT_ANY_THROW(Read(c.text)) << c.what;
  }
}

// These faults leave the hit in the list. A title of the wrong type reads as empty in silence, but
// a missing one asserts. An optional field that is null is reported like a missing key, although
// leaving the key out altogether raises nothing. License names are case-sensitive: "Extended" is
// known, "extended" asserts and falls back to kNone.
TEST(PictalSearchResults, SoftFaultsAssertOrReadEmpty) {
  struct Case {
    const char* what;
    std::string text;
    std::string assertion;  // empty: none
    std::string title;
    LicenseType license;
  } cases[] = {
      {"title a number", Page(R"({"id":1,"pictal_id":"p","title":7,"premium_level_id":1,"is_licensed":""})"), "",
       "", LicenseType::kNone},
      {"no title", Page(R"({"id":1,"pictal_id":"p","premium_level_id":1,"is_licensed":""})"),
       "Unable to find key: title", "", LicenseType::kNone},
      {"Extended", Page(R"({"id":1,"pictal_id":"p","title":"x","premium_level_id":1,"is_licensed":"Extended"})"),
       "", "x", LicenseType::kExtended},
      {"extended", Page(R"({"id":1,"pictal_id":"p","title":"x","premium_level_id":1,"is_licensed":"extended"})"),
       "Unrecognized license string", "x", LicenseType::kNone},
      {"no is_licensed", Page(R"({"id":1,"pictal_id":"p","title":"x","premium_level_id":1})"),
       "Unable to find key: is_licensed", "x", LicenseType::kNone},
      {"optional width null", Page(Hit(1, R"(,"width":null)")), "Unable to find key: width", "t", LicenseType::kNone},
      {"optional moods null", Page(Hit(1, R"(,"moods":null)")), "Unable to find key: moods", "t", LicenseType::kNone},
  };
  for (const Case& c : cases) {
    zorvcore::debug::ScAssertCapture capture;
    const Results results = Read(c.text);
    // Stops here on a wrong size, because the lines below index the first hit.
    ASSERT_EQ(results.mFiles.size(), 1u) << c.what;
    EXPECT_EQ(S(results.mFiles[0].mTitle), c.title) << c.what;
    EXPECT_EQ(results.mFiles[0].mLicenseType, c.license) << c.what;
    if (c.assertion.empty()) {
      EXPECT_EQ(capture.Count(), 0u) << c.what;
    } else {
      // Exactly one, so a fault reported twice fails too.
      EXPECT_EQ(capture.Count(), 1u) << c.what;
      EXPECT_TRUE(capture.Contains(c.assertion)) << c.what;
    }
  }
}

// Gives each hit its own position as id, so order can be checked from the ids alone. The hit at
// badAt gets a text width, which the reader rejects; the default of -1 matches no index and leaves
// the list good.
std::string Hits(int count, int badAt = -1) {
  std::string files;
  for (int i = 0; i < count; ++i) {
    if (i) files += ",";
    files += i == badAt ? Hit(i, R"(,"width":"bad")") : Hit(i);
  }
  return Page(files, std::to_string(count));
}

// 512 hits are 16 full blocks of 32, 513 leave one over and 600 leave 24. The bad positions sit on
// the edges of that split: 0 opens the first block, 575 closes the last one (18 * 32 = 576 hits),
// 576 opens the tail and 599 closes it. An exception thrown in a block must reach the caller with
// its type intact.
TEST(PictalSearchResults, LongListsKeepTheirOrderAndFailOnAnyBadElement) {
  for (int count : {512, 513, 600}) {
    const Results results = Read(Hits(count));
    ASSERT_EQ(results.mFiles.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) ASSERT_EQ(results.mFiles[i].mContentID, i) << i;
  }
  // 600 hits: 18 blocks of 32 on the executor, 24 in the tail.
  for (int badAt : {0, 300, 575, 576, 599}) EXPECT_THROW(Read(Hits(600, badAt)), std::bad_any_cast) << badAt;
}

TEST(PictalSearchResults, LicenseAccessorsConvertNames) {
  Result r;
  zorvcore::debug::ScAssertCapture capture;
  r.SetLicenseType(zorvcore::Std8ToUTF8String("Standard"));
  EXPECT_EQ(r.mLicenseType, LicenseType::kStandard);
  EXPECT_EQ(S(r.GetLicenseType()), "Standard");
  // An unknown name overwrites the earlier kStandard with kNone rather than leaving it in place.
  r.SetLicenseType(zorvcore::Std8ToUTF8String("bogus"));
  EXPECT_EQ(r.mLicenseType, LicenseType::kNone);
  // The capture spans both calls, so this also shows that "Standard" raised nothing.
  EXPECT_EQ(capture.Count(), 1u);
}

}  // namespace
