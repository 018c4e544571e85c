// Pictal asset and media downloads against the scripted TLS server: the asset URL, the licence and
// redirection requests, the transfer through the shared manager, the answers that must fail, one download per
// destination, cancel, flush, pause from the item, and where credentials may go.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#include <zorvcore/Assert.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Log.h>
#include <zorvcore/MainThread.h>
#include <zorvcore/Trace.h>

#include "../downloads/DownloadTestSupport.h"
#include "FreshProcess.h"
#include "Staging.h"
#include "TokenHost.h"
#include "zorvappsupport/pictal/Download.h"

namespace {

using namespace zorvappsupport::pictal;
using downloadtest::Digest;
using downloadtest::RandomBytes;
using downloadtest::ReadFile;
using zorvappsupport::utility::ProgressState;
using zorvtest::Answer;
using zorvtest::RecordedRequest;
using zorvtest::ScStaging;

// 5242880 bytes. The ranges expected below follow from it: the first chunk is bytes 0-5242879 and
// the second starts at 5242880. The tests spell those ranges out as text, so a change here has to
// be carried into them.
constexpr std::uint64_t kChunk = 0x500000;
// The path asked for by Download() with id 123 and the standard licence, which is the trailing 1;
// an extended licence ends in 2.
constexpr const char* kAssetPath = "/Rest/Libraries/Download/123/1";
constexpr const char* kMediaPath = "/media/clip.mp4";
// The credential checks search traces, logs, asserts and resume states for this text, so it must
// be something that would not turn up there by chance.
const std::string kAPIKey = "api-key-secret";

UTF8String U8(const std::string& text) { return zorvcore::Std8ToUTF8String(text); }
UTF16String U16(const std::string& text) { return zorvcore::UTF8to16(U8(text)); }
std::string S(zorvcore::UTF8StringView text) { return std::string(zorvcore::AsStringView(text)); }

// What a callback heard.
struct Heard {
  // The counters are atomic because a callback may arrive on another thread than the test that
  // polls them.
  std::atomic<int> calls{0};
  std::atomic<int> successes{0};
  std::mutex mutex;
  std::string url;

  // The returned callback holds a plain pointer to this object, so a Heard must live until its
  // download has called back or has been flushed.
  std::shared_ptr<AssetDownloadCallback> Asset() {
    return std::make_shared<AssetDownloadCallback>([this](bool ok) {
      ++calls;
      successes += ok;
    });
  }
  std::shared_ptr<MediaDownloadCallback> Media() {
    return std::make_shared<MediaDownloadCallback>([this](bool ok, const UTF8String& u) {
      {
        // The URL is stored before calls goes up, so a test that has seen the call can read url
        // without taking the mutex.
        std::lock_guard lock(mutex);
        url = S(u);
      }
      ++calls;
      successes += ok;
    });
  }
  // Returns at the first call and so cannot show that there was only one. Tests that care wait for
  // Settled() as well and then compare calls with 1.
  bool WaitForCall() const { return zorvtest::WaitUntil([this] { return calls.load() >= 1; }); }
};

// Every download has ended: nothing under way and no stream left in the manager.
bool Settled() {
  // Both conditions are needed, since the client's own count and the manager's list are separate
  // records. A manager that was never made, or is already released, counts as settled.
  return zorvtest::WaitUntil([] {
    const auto manager = GetPictalDownloadManager();
    return PictalDownloadsUnderWay() == 0 && (!manager || manager->GetDownloads().empty());
  });
}

// Looks for the presence of a header, not its value, so a credential header sent empty is caught
// too. The names are looked up in lower case.
bool HasCredential(const RecordedRequest& r) {
  return r.headers.count("authorization") || r.headers.count("x-api-key") || r.headers.count("x-product");
}

// Compares the decoded path, not the target as sent, and keeps the order in which the requests
// were recorded.
std::vector<RecordedRequest> At(const std::vector<RecordedRequest>& requests, const std::string& path) {
  std::vector<RecordedRequest> found;
  for (const auto& r : requests) {
    if (r.path == path) found.push_back(r);
  }
  return found;
}

// An empty location still adds a Location header. That is a different case from an answer without
// the header, and the failure test uses both.
Answer Redirect(const std::string& location, int status = 302) {
  Answer a{status, "", "text/plain"};
  a.headers.push_back({"Location", location});
  return a;
}

// Builds a licensing answer with one item. The id is both the key under contents and the
// content_id, so another id misses in both places. An empty url leaves the member out instead of
// sending it empty. Neither argument is escaped, so they must hold no quotes or backslashes.
std::string LicenseBody(const std::string& id, const std::string& url) {
  const std::string urlMember = url.empty() ? "" : R"(,"url":")" + url + R"(")";
  return R"({"contents":{")" + id + R"(":{"content_id":")" + id + R"(","size":"1","purchase_details":{"state":"ok",)" +
         R"("license":"Standard","content_type":"video","width":1,"height":1)" + urlMember + "}}}}";
}

// Gives each test a local TLS server that answers the asset request for id 123 with a redirection
// to the media path, and a connection whose production settings lead there. Tests change a step by
// scripting the same path again. Member order matters: the host entries are built from the
// server's address, so the server has to be declared before them.
class PictalDownloadTest : public ::testing::Test {
 protected:
  // The size also seeds the random content, so a given size gives the same bytes on each run. The
  // default of 65536 bytes fits in one chunk, asked for as bytes=0-65535.
  explicit PictalDownloadTest(std::size_t size = 64 * 1024)
      : resource(RandomBytes(size, static_cast<unsigned>(size))),
        webHost("pictal.web.host.production", Authority()),
        apiHost("pictal.api.host.production", Authority()) {
    zorvcore::threads::RegisterMainThread();  // the item's pause and resume run on the main thread
    connection->mProduct = ImmutableString("product");
    // A new client ID for each fixture means that nothing kept under a client ID by one test can
    // match in the next, so a test can expect its first token to be token-1.
    connection->mClientIDProduction = ImmutableString(
        "pictal-" + zorvcore::UTF8ToStd8String(zorvcore::Guid::CreateUnique().AsUTF8String()));
    connection->mClientSecretProduction = ImmutableString("secret");
    connection->mAPIKeyProduction = ImmutableString(kAPIKey);
    ServeMedia();
    server.Script("GET", kAssetPath, Redirect(server.URL(kMediaPath)));
  }
  // The body runs before any member is destroyed, so downloads a test left behind end while the
  // server and the host settings still stand.
  ~PictalDownloadTest() override { FlushMediaDownloads(); }

  std::string Authority() const { return server.URL().substr(std::string("https://").size()); }
  void ServeMedia() {
    // The answer is made anew for each request, because the probe and the chunks ask for different
    // ranges of the same resource.
    server.Script("GET", kMediaPath, [this](const RecordedRequest& r) { return resource.Serve(r); });
  }
  // Holds the media answers for `range` while `holding` is set.
  void HoldMediaRange(const std::string& range, std::shared_ptr<std::atomic<bool>> holding) {
    // The script takes the place of ServeMedia's and stays in the server after the test body has
    // ended, so it keeps its own share of the flag.
    server.Script("GET", kMediaPath, [this, range, holding](const RecordedRequest& r) {
      Answer a = resource.Serve(r);
      // The range is compared as exact text. Holding bytes=0-65535 therefore lets the bytes=0-0
      // probe through, and the download gets as far as waiting for its chunk.
      if (*holding && r.Header("range") == range) a.hold = Answer::Hold::kAnswer;
      return a;
    });
  }
  std::filesystem::path Output(const std::string& name = "clip.mp4") const { return folder / name; }
  // CancelDownload finds a download by its destination, so a test has to use the same name here
  // for starting and cancelling.
  UTF16String Destination(const std::string& name = "clip.mp4") const { return U16(Output(name).string()); }
  // With licensed set the asset request is the first one sent. Without it the licensing request
  // goes first and has to supply the asset URL.
  void Download(Heard& heard, const std::string& name = "clip.mp4", bool licensed = true) {
    DownloadPictalAsset(U16("123"), Destination(name), connection, licensed, heard.Asset());
  }
  // Covers the whole content, so a chunk written at the wrong offset fails just as a short file
  // does.
  bool OutputIsTheSource(const std::string& name = "clip.mp4") const {
    return Digest(ReadFile(Output(name))) == Digest(resource.Content());
  }

  downloadtest::Resource resource;  // outlives the server, which may still be answering late requests
  zorvtest::ScTrustLocalCertificate trust;
  zorvtest::LocalServer server{{.tls = true}};
  // These two entries lead the production hosts to the local server for as long as the fixture
  // lives. A test can put another entry for the same name on top within a narrower scope.
  zorvcore::debug::ScDebugEntry webHost;
  zorvcore::debug::ScDebugEntry apiHost;
  // Token requests do not appear in server.Requests(), which is why the tests can count one
  // request for one asset answer.
  zorvtest::TokenHost tokens;
  std::shared_ptr<ClientPictalConnection> connection = std::make_shared<ClientPictalConnection>();
  std::filesystem::path folder = downloadtest::Folder("pictal");
};

class PictalLargeDownloadTest : public PictalDownloadTest {
 protected:
  // 10486760 bytes, which makes three chunks: two full ones and a last one of 1000 bytes,
  // 10485760-10486759.
  PictalLargeDownloadTest() : PictalDownloadTest(2 * kChunk + 1000) {}
};

// The id must stay a single path segment. Slash, question mark, hash and percent are escaped, so
// ../x becomes ..%2Fx and climbs nowhere. The ids . and .. have nothing to escape and would still
// be read as path steps, so they give no URL, like an empty id, while three dots are an ordinary
// name.
TEST_F(PictalDownloadTest, TheAssetURLIsExact) {
  const std::string web = "https://" + Authority();
  struct Case {
    const char* what;
    std::string id;
    LicenseType type;
    std::string url;
  } cases[] = {
      {"standard", "123", LicenseType::kStandard, web + "/Rest/Libraries/Download/123/1"},
      {"extended", "123", LicenseType::kExtended, web + "/Rest/Libraries/Download/123/2"},
      {"slash", "a/b", LicenseType::kStandard, web + "/Rest/Libraries/Download/a%2Fb/1"},
      {"query", "1?x=2", LicenseType::kStandard, web + "/Rest/Libraries/Download/1%3Fx%3D2/1"},
      {"percent", "%2F", LicenseType::kStandard, web + "/Rest/Libraries/Download/%252F/1"},
      {"fragment", "1#f", LicenseType::kStandard, web + "/Rest/Libraries/Download/1%23f/1"},
      {"climbing", "../x", LicenseType::kStandard, web + "/Rest/Libraries/Download/..%2Fx/1"},
      {"three dots", "...", LicenseType::kStandard, web + "/Rest/Libraries/Download/.../1"},
      {"empty", "", LicenseType::kStandard, ""},
      {"dot", ".", LicenseType::kStandard, ""},
      {"dot dot", "..", LicenseType::kExtended, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildPictalAssetURL(U16(c.id), c.type, connection).AsStringView(), c.url) << c.what;
  }

  // The two odd licence types below each report an assert; the capture collects the reports so
  // that their number and text can be checked.
  zorvcore::debug::ScAssertCapture capture;
  // An unexpected type does not fail the call: both kNone and the value 7 fall back to the
  // standard licence's segment, 1.
  EXPECT_EQ(BuildPictalAssetURL(U16("9"), LicenseType::kNone, connection).AsStringView(),
            web + "/Rest/Libraries/Download/9/1");
  EXPECT_EQ(BuildPictalAssetURL(U16("9"), static_cast<LicenseType>(7), connection).AsStringView(),
            web + "/Rest/Libraries/Download/9/1");
  // Stops the test here if the count is off, since the next lines index into the reports.
  ASSERT_EQ(capture.Count(), 2u);
  EXPECT_EQ(capture.Reports()[0].condition, "inLicenseType == LicenseType::kStandard");
  EXPECT_EQ(S(capture.Reports()[0].message), "Unexpected license type 0. Will use Standard license download URL.");
  EXPECT_TRUE(capture.Contains("Unexpected license type 7."));

  // The staging host has a port of its own, so a URL built from the wrong environment shows at
  // once.
  zorvcore::debug::ScDebugEntry stageHost("pictal.web.host.staging", "stage.test:8443");
  {
    ScStaging staging(true);
    EXPECT_EQ(BuildPictalAssetURL(U16("123"), LicenseType::kStandard, connection).AsStringView(),
              "https://stage.test:8443/Rest/Libraries/Download/123/1");
    // The override replaces only the host name; the port of the host setting stays, so
    // stage.test:8443 becomes override-stage.test:8443.
    connection->mAuthorityOverrideStaging = ImmutableString("override-stage.test");
    EXPECT_EQ(BuildPictalAssetURL(U16("123"), LicenseType::kStandard, connection).AsStringView(),
              "https://override-stage.test:8443/Rest/Libraries/Download/123/1");
  }
  // Set after the staging scope has closed, so this checks the production field, again with the
  // port taken from the host setting.
  connection->mAuthorityOverrideProduction = ImmutableString("override.test");
  EXPECT_EQ(BuildPictalAssetURL(U16("123"), LicenseType::kStandard, connection).AsStringView(),
            "https://override.test:" + std::to_string(server.Port()) + "/Rest/Libraries/Download/123/1");
}

// Checks what arrives on the wire, where the URL test checks only the text. The hostile id
// a/b?c=1#d% must arrive escaped in the target, decode back to the same id, and leave the query
// parameters empty.
TEST_F(PictalDownloadTest, TheAssetRequestOnTheServerIsExact) {
  // Staging leads to the same server as production, so the address cannot tell them apart. The API
  // key header does: it shows which set of connection fields was used.
  zorvcore::debug::ScDebugEntry stageHost("pictal.web.host.staging", Authority());
  connection->mClientIDStaging = ImmutableString("stage-client");
  connection->mClientSecretStaging = ImmutableString("stage-secret");
  connection->mAPIKeyStaging = ImmutableString("stage-key");
  struct Case {
    const char* what;
    std::string id;
    bool staging;
    std::string override;  // the production authority override
    std::string target;    // as sent
    std::string path;      // as the server decodes it
    std::string key;
  } cases[] = {
      {"production", "123", false, "", "/Rest/Libraries/Download/123/1", "/Rest/Libraries/Download/123/1", kAPIKey},
      {"staging", "123", true, "", "/Rest/Libraries/Download/123/1", "/Rest/Libraries/Download/123/1", "stage-key"},
      {"override", "123", false, "localhost", "/Rest/Libraries/Download/123/1", "/Rest/Libraries/Download/123/1",
       kAPIKey},
      {"hostile", "a/b?c=1#d%", false, "", "/Rest/Libraries/Download/a%2Fb%3Fc%3D1%23d%25/1",
       "/Rest/Libraries/Download/a/b?c=1#d%/1", kAPIKey},
  };
  int n = 0;
  for (const Case& c : cases) {
    ScStaging staging(c.staging);
    // With an override the web host setting names no server (the port is kept): only the override reaches it.
    const std::string host = c.override.empty() ? Authority() : "web.invalid:" + std::to_string(server.Port());
    zorvcore::debug::ScDebugEntry production("pictal.web.host.production", host);
    // Set in each round, also when empty, so the override of one case does not carry over to the
    // next.
    connection->mAuthorityOverrideProduction = ImmutableString(c.override);
    server.Script("GET", c.path, Redirect(server.URL(kMediaPath)));
    // The server's record grows over the cases, so this index marks the first request that belongs
    // to this one.
    const std::size_t before = server.Requests().size();
    Heard heard;
    // A name for each case keeps a file finished by an earlier one from passing the content check.
    const std::string name = "clip" + std::to_string(++n) + ".mp4";
    DownloadPictalAsset(U16(c.id), Destination(name), connection, true, heard.Asset());
    ASSERT_TRUE(heard.WaitForCall()) << c.what;
    ASSERT_TRUE(Settled());
    EXPECT_EQ(heard.successes, 1) << c.what;
    const auto requests = server.Requests();
    ASSERT_GT(requests.size(), before) << c.what;
    EXPECT_EQ(requests[before].target, c.target) << c.what;
    // An unescaped question mark in the id would show up here as a parameter.
    EXPECT_TRUE(requests[before].params.empty()) << c.what;
    EXPECT_EQ(requests[before].Header("x-api-key"), c.key) << c.what;
    EXPECT_TRUE(OutputIsTheSource(name)) << c.what;
  }
}

TEST_F(PictalDownloadTest, AStreamThatEndsWhileStartingCallsBackOnce) {
  // Neither destination can be opened for writing: the first is a folder, the second lies in a
  // folder that does not exist. The redirection still succeeds, so the failure comes from the
  // stream itself.
  std::filesystem::create_directories(Output("a-folder"));
  const std::string cases[] = {"a-folder", "missing-folder/clip.mp4"};
  for (const std::string& name : cases) {
    Heard heard;
    Download(heard, name);
    ASSERT_TRUE(heard.WaitForCall()) << name;
    ASSERT_TRUE(Settled()) << name;
    EXPECT_EQ(heard.calls, 1) << name;
    EXPECT_EQ(heard.successes, 0) << name;
    // A stream that ends during its own start must not leave an entry in the map, or later
    // downloads to that destination would be taken for duplicates.
    EXPECT_EQ(MappedPictalDownloadCount(), 0u) << name;
  }
  // Cleaning up after the failure must not remove what already stood at the destination.
  EXPECT_TRUE(std::filesystem::is_directory(Output("a-folder")));
}

TEST(PictalRedirection, LocationIsResolvedAgainstTheAssetURL) {
  // The port, the deep path and the query each matter: relative locations keep the port, resolve
  // against the path, and drop this query.
  const std::string base = "https://web.test:8443/Rest/Libraries/Download/123/1?q=1";
  struct Case {
    std::string location;
    std::string url;
  } cases[] = {
      {"https://cdn.test/a/b.mp4?sig=x", "https://cdn.test/a/b.mp4?sig=x"},
      {"HTTPS://cdn.test/a", "HTTPS://cdn.test/a"},
      {"//cdn.test/c", "https://cdn.test/c"},
      {"/media/x.mp4", "https://web.test:8443/media/x.mp4"},
      {"/a/./b/../c?x=/..", "https://web.test:8443/a/c?x=/.."},
      {"../../m/clip", "https://web.test:8443/Rest/Libraries/m/clip"},
      {"clip?x=1#frag", "https://web.test:8443/Rest/Libraries/Download/123/clip?x=1"},
      {"/../../etc", "https://web.test:8443/etc"},
      {"?other", "https://web.test:8443/Rest/Libraries/Download/123/1?other"},
      {"", ""},
      {"ftp://cdn.test/a", ""},
      {"file:///etc/passwd", ""},
      {"http://cdn.test/a", ""},  // https to http
      {"https://cdn.test/a b", ""},
      {"https://cdn.test/a\r\nX-Evil: 1", ""},
      {"https://", ""},
  };
  // For ../../m/clip the last segment 1 is dropped, the two steps up remove 123 and Download, and
  // /Rest/Libraries/m/clip is left. Steps above the root are ignored. An empty result means
  // refused: another scheme, https to http, no host, or a blank or line break in the location.
  for (const Case& c : cases) {
    EXPECT_EQ(S(ResolveRedirection(U8(base), U8(c.location))), c.url) << c.location;
  }
  // Only the step from https down to http is refused. A base that is already http may lead to
  // either scheme.
  EXPECT_EQ(S(ResolveRedirection(U8("http://web.test/a"), U8("http://cdn.test/b"))), "http://cdn.test/b");
  EXPECT_EQ(S(ResolveRedirection(U8("http://web.test/a"), U8("https://cdn.test/b"))), "https://cdn.test/b");
}

TEST_F(PictalLargeDownloadTest, LicensesRedirectsAndDownloadsInRangesWithoutLeakingCredentials) {
  // Turns on the traces of all tags at a high level, so that the search for credentials covers
  // what would normally stay unwritten.
  zorvcore::debug::ScTraceLevel everything("*", 9);
  zorvcore::debug::ScTraceCapture traces;
  zorvcore::logging::ScLogCapture logs;
  zorvcore::debug::ScAssertCapture asserts;
  // The asset URL comes from this answer, which makes the run cover the whole path: licence,
  // redirection, probe and chunks.
  server.Script("GET", "/Rest/Libraries/1/Content/License",
                Answer{200, LicenseBody("123", "https://" + Authority() + kAssetPath)});
  Heard heard;
  Download(heard, "clip.mp4", false);
  ASSERT_TRUE(heard.WaitForCall());
  ASSERT_TRUE(Settled());
  EXPECT_EQ(heard.calls, 1);
  EXPECT_EQ(heard.successes, 1);
  EXPECT_TRUE(OutputIsTheSource());
  // The partial file stands beside the destination under this name while the download runs, and
  // must be gone after success.
  EXPECT_FALSE(std::filesystem::exists(Output("clip.mp4.download.bin")));
  EXPECT_EQ(MappedPictalDownloadCount(), 0u);

  const auto requests = server.Requests();
  // Only guards the indexing below. The exact number follows from the set of ranges: licence,
  // asset, one probe and three chunks.
  ASSERT_GE(requests.size(), 5u);
  EXPECT_EQ(requests[0].path, "/Rest/Libraries/1/Content/License");
  EXPECT_EQ(requests[1].target, kAssetPath);
  EXPECT_EQ(requests[1].Header("authorization"), "Bearer token-1");
  EXPECT_EQ(requests[1].Header("x-api-key"), kAPIKey);
  EXPECT_EQ(requests[1].Header("x-product"), "product");
  // Chunks may arrive in any order, so the ranges are compared as a set; a multiset also shows a
  // range that was asked for twice.
  std::multiset<std::string> ranges;
  for (std::size_t i = 2; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].path, kMediaPath);
    EXPECT_FALSE(HasCredential(requests[i])) << requests[i].Header("range");
    ranges.insert(requests[i].Header("range"));
  }
  // The last byte is 10485760 + 999 = 10486759, one less than the size.
  const std::string last = std::to_string(2 * kChunk + 999);
  EXPECT_EQ(ranges, (std::multiset<std::string>{"bytes=0-0", "bytes=0-5242879", "bytes=5242880-10485759",
                                                "bytes=10485760-" + last}));

  // Without any captured trace the searches that follow would pass without having looked at
  // anything.
  EXPECT_GT(traces.Count(), 0u);
  EXPECT_EQ(traces.Text().find(kAPIKey), std::string::npos);
  EXPECT_EQ(traces.Text().find("token-1"), std::string::npos);
  for (const auto& record : logs.Records()) {
    EXPECT_EQ(record->message.find("token-1"), std::string::npos);
    EXPECT_EQ(record->message.find(kAPIKey), std::string::npos);
  }
  EXPECT_FALSE(asserts.Contains("token-1"));
  EXPECT_FALSE(asserts.Contains(kAPIKey));
}

TEST_F(PictalDownloadTest, AnswersToTheAssetRequestThatMustFail) {
  zorvcore::debug::ScAssertCapture capture;
  // The same server and port under plain http, so it is the scheme alone that makes this
  // redirection fail.
  const std::string http = "http://127.0.0.1:" + std::to_string(server.Port()) + kMediaPath;
  struct Case {
    const char* what;
    Answer answer;
    const char* queryTimeout = "20000";  // generous: a loaded machine may be slow to answer
  } cases[] = {
      {"302 without Location", Answer{302, "", "text/plain"}},
      {"302 with an empty Location", Redirect("")},
      {"302 to ftp", Redirect("ftp://127.0.0.1/clip.mp4")},
      {"302 from https to http", Redirect(http)},
      {"200 in place of a redirection", Answer{200, "media"}},
      {"304", Answer{304, ""}},
      {"422", Answer{422, R"({"error":"x"})"}},
      {"429", Answer{429, "slow down"}},
      {"503", Answer{503, "busy"}},
      {"dropped", [] {
         // A proper status is not enough: the connection breaks off within the answer, and the
         // request must count as failed.
         Answer a{302, "truncated", "text/plain"};
         a.drop = true;
         return a;
       }()},
      {"slower than the query time-out", [this] {
         Answer a = Redirect(server.URL(kMediaPath));
         // Eight seconds against the 2000 ms set for this case leaves a wide margin, so the
         // time-out comes first even on a slow machine.
         a.delay = std::chrono::milliseconds(8000);
         return a;
       }(), "2000"},
  };
  for (const Case& c : cases) {
    // Scoped to one round, so the short time-out of the last case does not touch the others.
    const zorvcore::debug::ScDebugEntry queryTimeout("Graphics.PictalQueryTimeout", c.queryTimeout);
    server.Script("GET", kAssetPath, c.answer);
    const std::size_t before = server.Requests().size();
    Heard heard;
    Download(heard);
    EXPECT_EQ(heard.calls, 1) << c.what;  // before the call returned
    EXPECT_EQ(heard.successes, 0) << c.what;
    // The manager appears with the first stream, so its absence shows that none was made in this
    // case or in those before it.
    EXPECT_FALSE(GetPictalDownloadManager()) << c.what << ": no stream may be made";
    const auto requests = server.Requests();
    EXPECT_EQ(requests.size() - before, 1u) << c.what << ": one request, no retry";
    EXPECT_TRUE(At(requests, kMediaPath).empty()) << c.what;
    EXPECT_EQ(PictalDownloadsUnderWay(), 0u) << c.what;
    EXPECT_FALSE(std::filesystem::exists(Output())) << c.what;
  }
}

// The relative location climbs from /Rest/Libraries/Download/123/ by four steps to the root and
// then names /media/./clip.mp4, which resolves to the media path.
TEST_F(PictalDownloadTest, RedirectionsThatDownload) {
  struct Case {
    const char* what;
    Answer answer;
  } cases[] = {
      {"absolute", Redirect(server.URL(kMediaPath))},
      {"relative", Redirect("../../../../media/./clip.mp4")},
      {"307 to the origin's path", Redirect(kMediaPath, 307)},
      {"several, the last counts", [this] {
         Answer a = Redirect("/nowhere");
         // A second Location header after the first; the check at the end of the test shows that
         // /nowhere was never asked for.
         a.headers.push_back({"Location", server.URL(kMediaPath)});
         return a;
       }()},
  };
  int n = 0;
  for (const Case& c : cases) {
    server.Script("GET", kAssetPath, c.answer);
    Heard heard;
    const std::string name = "clip" + std::to_string(++n) + ".mp4";
    Download(heard, name);
    ASSERT_TRUE(heard.WaitForCall()) << c.what;
    ASSERT_TRUE(Settled());
    EXPECT_EQ(heard.calls, 1) << c.what;
    EXPECT_EQ(heard.successes, 1) << c.what;
    EXPECT_TRUE(OutputIsTheSource(name)) << c.what;
  }
  EXPECT_TRUE(At(server.Requests(), "/nowhere").empty());
}

// The 401 fails the download at hand without a second try, but the token that was refused is not
// used again: the next download sends token-2.
TEST_F(PictalDownloadTest, A401MakesTheNextDownloadFetchAFreshToken) {
  server.Script("GET", kAssetPath, Answer{401, R"({"error":"expired"})"});
  Heard first;
  Download(first);
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(first.successes, 0);
  EXPECT_FALSE(GetPictalDownloadManager());

  server.Script("GET", kAssetPath, Redirect(server.URL(kMediaPath)));
  Heard second;
  Download(second);
  ASSERT_TRUE(second.WaitForCall());
  EXPECT_EQ(second.successes, 1);
  const auto asset = At(server.Requests(), kAssetPath);
  // Two asset requests over two downloads also show that the first was not repeated with a new
  // token.
  ASSERT_EQ(asset.size(), 2u);
  EXPECT_EQ(asset[0].Header("authorization"), "Bearer token-1");
  EXPECT_EQ(asset[1].Header("authorization"), "Bearer token-2");
}

// Covers a refusal, an item without a URL, an item under another id, and a body that cannot be
// parsed. In each the licensing request must be the only one, and the callback comes before the
// call returns.
TEST_F(PictalDownloadTest, LicensingThatGivesNoURLSendsNoAssetRequest) {
  struct Case {
    const char* what;
    Answer licence;
  } cases[] = {
      {"refused", Answer{403, R"({"error":"no"})"}},
      {"item without url", Answer{200, LicenseBody("123", "")}},
      {"item of another id", Answer{200, LicenseBody("124", "https://" + Authority() + kAssetPath)}},
      {"not JSON", Answer{200, "<html>"}},
  };
  zorvcore::debug::ScAssertCapture capture;
  for (const Case& c : cases) {
    server.Script("GET", "/Rest/Libraries/1/Content/License", c.licence);
    const std::size_t before = server.Requests().size();
    Heard heard;
    Download(heard, "clip.mp4", false);
    EXPECT_EQ(heard.calls, 1) << c.what;
    EXPECT_EQ(heard.successes, 0) << c.what;
    const auto requests = server.Requests();
    // Fatal on a mismatch, so that back() below is known to be this case's own request.
    ASSERT_EQ(requests.size() - before, 1u) << c.what;
    EXPECT_EQ(requests.back().path, "/Rest/Libraries/1/Content/License") << c.what;
    EXPECT_FALSE(GetPictalDownloadManager()) << c.what;
  }
}

// Each call is checked right after it returns, without waiting, because arguments that cannot work
// are reported on the spot.
TEST_F(PictalDownloadTest, CallsThatFailBeforeAnyRequest) {
  Heard emptyID, emptyDestination, noConnection, emptyURL;
  DownloadPictalAsset(U16(""), Destination(), connection, true, emptyID.Asset());
  DownloadPictalAsset(U16("123"), U16(""), connection, true, emptyDestination.Asset());
  DownloadPictalAsset(U16("123"), Destination(), nullptr, true, noConnection.Asset());
  DownloadLicensedPictalAsset(ImmutableString(""), Destination(), connection, emptyURL.Asset());
  // A lone dot gives no asset URL, so this takes the failure path with a null callback, which must
  // not be called.
  DownloadPictalAsset(U16("."), Destination(), connection, true, nullptr);  // no callback: nothing to call
  for (Heard* heard : {&emptyID, &emptyDestination, &noConnection, &emptyURL}) {
    EXPECT_EQ(heard->calls, 1);
    EXPECT_EQ(heard->successes, 0);
  }
  Heard media, mediaNoDestination;
  DownloadMediaFromURL(U8(""), U8(Output().string()), media.Media());
  DownloadMediaFromURL(U8(server.URL(kMediaPath)), U8(""), mediaNoDestination.Media());
  EXPECT_EQ(media.calls, 1);
  EXPECT_EQ(mediaNoDestination.calls, 1);
  // The media callback gets the URL it was asked for even when the call fails, so a caller can
  // tell its downloads apart.
  EXPECT_EQ(mediaNoDestination.url, server.URL(kMediaPath));
  EXPECT_EQ(media.successes + mediaNoDestination.successes, 0);
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_FALSE(GetPictalDownloadManager());
  EXPECT_EQ(PictalDownloadsUnderWay(), 0u);
}

TEST_F(PictalDownloadTest, ALicensedURLIsSentAsGiven) {
  // An override that leads nowhere: if it were applied to a licensed URL the download could not
  // succeed.
  connection->mAuthorityOverrideProduction = ImmutableString("override.invalid");
  Heard heard;
  DownloadLicensedPictalAsset(ImmutableString(server.URL(kAssetPath)), Destination(), connection, heard.Asset());
  ASSERT_TRUE(heard.WaitForCall());
  EXPECT_EQ(heard.successes, 1);
  EXPECT_TRUE(OutputIsTheSource());
  EXPECT_EQ(At(server.Requests(), kAssetPath).size(), 1u);
}

// A destination belongs to the first download until that has ended. The three ways to start
// another one must each fail at once, send nothing, and leave the first one's partial file and map
// entry alone.
TEST_F(PictalDownloadTest, OneDestinationTwiceRefusesTheSecondBeforeAnyRequest) {
  auto holding = std::make_shared<std::atomic<bool>>(true);
  HoldMediaRange("bytes=0-65535", holding);
  Heard first;
  Download(first);
  // From here the probe has been answered and the only chunk is held, so the first download stays
  // under way for as long as the test needs.
  ASSERT_TRUE(server.WaitForHeld(1));
  ASSERT_TRUE(std::filesystem::exists(Output("clip.mp4.download.bin")));
  const std::size_t before = server.Requests().size();

  Heard second, media, licensed;
  Download(second);
  // Media downloads are not in the map that cancel uses, yet they too are refused a destination
  // that is taken.
  DownloadMediaFromURL(U8(server.URL(kMediaPath)), U8(Output().string()), media.Media());
  DownloadLicensedPictalAsset(ImmutableString(server.URL(kAssetPath)), Destination(), connection, licensed.Asset());
  for (Heard* heard : {&second, &media, &licensed}) {
    EXPECT_EQ(heard->calls, 1);
    EXPECT_EQ(heard->successes, 0);
  }
  // The second download is turned away before its redirection request, not just before its
  // transfer.
  EXPECT_EQ(server.Requests().size(), before);
  EXPECT_EQ(first.calls, 0);
  EXPECT_EQ(MappedPictalDownloadCount(), 1u);
  EXPECT_TRUE(std::filesystem::exists(Output("clip.mp4.download.bin")));
  ASSERT_EQ(GetPictalDownloadManager()->GetDownloads().size(), 1u);

  *holding = false;
  // The flag is cleared before the release, since a chunk request that came in between would
  // otherwise be held with nothing left to let it go.
  server.Release();
  ASSERT_TRUE(first.WaitForCall());
  ASSERT_TRUE(Settled());
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(first.successes, 1);
  EXPECT_TRUE(OutputIsTheSource());
  EXPECT_EQ(MappedPictalDownloadCount(), 0u);
}

TEST_F(PictalDownloadTest, CancelEndsTheMappedDownloadOnceAndNothingElse) {
  // Cancelling something unknown does nothing and must not create the manager.
  CancelDownload(Destination());  // before any download
  CancelDownload(U16(""));
  EXPECT_FALSE(GetPictalDownloadManager());

  auto holding = std::make_shared<std::atomic<bool>>(true);
  HoldMediaRange("bytes=0-65535", holding);
  // The callback reaches the map from another thread and re-enters the client: neither may wait on a lock
  // that the cancel still holds.
  std::atomic<int> calls{0};
  std::atomic<int> successes{0};
  std::atomic<bool> mapReachable{false};
  auto callback = std::make_shared<AssetDownloadCallback>([&](bool ok) {
    ++calls;
    successes += ok;
    // Shared with the detached thread, which may still set it after the callback has given up
    // waiting and returned.
    auto reached = std::make_shared<std::promise<void>>();
    std::thread([reached] {
      MappedPictalDownloadCount();
      reached->set_value();
    }).detach();  // a thread that hangs on the map must not hang the test
    // If the cancel called back while holding the map's lock, the other thread would block, the
    // five seconds would run out and this would become false.
    mapReachable = reached->get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Cancelling the same destination from within the callback must neither block nor bring a
    // second call; calls is compared with 1 at the end.
    CancelDownload(Destination());
  });
  DownloadPictalAsset(U16("123"), Destination(), connection, true, callback);
  ASSERT_TRUE(server.WaitForHeld(1));
  CancelDownload(Destination("other.mp4"));  // not mapped
  EXPECT_EQ(MappedPictalDownloadCount(), 1u);
  EXPECT_EQ(calls, 0);

  CancelDownload(Destination());
  // The entry is gone when the cancel returns, although the server still holds the chunk.
  EXPECT_EQ(MappedPictalDownloadCount(), 0u);
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return calls.load() == 1; }));
  *holding = false;
  server.Release();
  ASSERT_TRUE(Settled());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(successes, 0);
  EXPECT_TRUE(mapReachable);
  EXPECT_FALSE(std::filesystem::exists(Output()));
  // The partial file may go a little later than the callback, when the stream has let go of it, so
  // this polls.
  EXPECT_TRUE(zorvtest::WaitUntil([&] { return !std::filesystem::exists(Output("clip.mp4.download.bin")); }));
}

// The flush must end mapped and unmapped downloads alike, call each back once with false, and
// leave nothing that keeps the manager alive. A later download then has to work with a manager
// made anew.
TEST_F(PictalDownloadTest, FlushEndsEveryDownloadAndReleasesTheManager) {
  FlushMediaDownloads();  // without a manager
  EXPECT_FALSE(GetPictalDownloadManager());

  auto holding = std::make_shared<std::atomic<bool>>(true);
  HoldMediaRange("bytes=0-65535", holding);
  Heard asset, media;
  Download(asset);
  DownloadMediaFromURL(U8(server.URL(kMediaPath)), U8(Output("media.mp4").string()), media.Media());
  ASSERT_TRUE(server.WaitForHeld(2));
  // A weak pointer, because a strong one kept here would itself stop the manager from being
  // released.
  const boost::weak_ptr<zorvappsupport::http::HTTPDownloadManager> first = GetPictalDownloadManager();
  ASSERT_FALSE(first.expired());

  // Runs on its own thread because the flush blocks the test's. It gives the callbacks up to half
  // a second to arrive first, then lets the chunks go whether they came or not.
  std::thread release([&] {
    // The flush waits for the held chunks, which end once the server lets them go.
    zorvtest::WaitUntil([&] { return asset.calls + media.calls == 2; }, zorvtest::Pump::kNo,
                        std::chrono::milliseconds(500));
    *holding = false;
    server.Release();
  });
  FlushMediaDownloads();
  release.join();
  EXPECT_EQ(asset.calls, 1);
  EXPECT_EQ(media.calls, 1);
  EXPECT_EQ(asset.successes + media.successes, 0);
  EXPECT_EQ(media.url, server.URL(kMediaPath));
  EXPECT_FALSE(GetPictalDownloadManager());
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(MappedPictalDownloadCount(), 0u);
  EXPECT_EQ(PictalDownloadsUnderWay(), 0u);

  // Replaces the holding script before the client is used again.
  ServeMedia();
  Heard again;
  Download(again);
  ASSERT_TRUE(again.WaitForCall());
  EXPECT_EQ(again.successes, 1);
  EXPECT_TRUE(GetPictalDownloadManager());
  EXPECT_TRUE(OutputIsTheSource());
}

TEST_F(PictalDownloadTest, FlushEndsADownloadStillAskingForItsRedirection) {
  // Holds the redirection itself, so the download has neither a stream nor a manager at the moment
  // of the flush.
  Answer held = Redirect(server.URL(kMediaPath));
  held.hold = Answer::Hold::kAnswer;
  server.Script("GET", kAssetPath, held);
  Heard heard;
  // The redirection is asked for on the calling thread, which would block the test here, so the
  // call gets a thread of its own.
  std::thread downloading([&] { Download(heard); });
  ASSERT_TRUE(server.WaitForHeld(1));
  FlushMediaDownloads();
  EXPECT_EQ(heard.calls, 1);  // at the flush, not once the answer comes
  EXPECT_EQ(heard.successes, 0);
  // Released before the join, because the download's thread may still be waiting for the held
  // answer. That late answer must bring neither a second call nor a stream.
  server.Release();
  downloading.join();
  EXPECT_EQ(heard.calls, 1);
  EXPECT_FALSE(GetPictalDownloadManager()) << "a cancelled download makes no stream";
  EXPECT_TRUE(At(server.Requests(), kMediaPath).empty());
}

TEST_F(PictalDownloadTest, MediaDownloadsCarryNoCredentialAndReportTheirURL) {
  Heard heard;
  DownloadMediaFromURL(U8(server.URL(kMediaPath)), U8(Output().string()), heard.Media());
  ASSERT_TRUE(heard.WaitForCall());
  ASSERT_TRUE(Settled());
  EXPECT_EQ(heard.calls, 1);
  EXPECT_EQ(heard.successes, 1);
  EXPECT_EQ(heard.url, server.URL(kMediaPath));
  EXPECT_TRUE(OutputIsTheSource());
  EXPECT_EQ(MappedPictalDownloadCount(), 0u);  // media downloads are not mapped
  for (const auto& r : server.Requests()) EXPECT_FALSE(HasCredential(r));

  Heard missing;
  // The server has no script for this path, so the download fails through its answer and not
  // through its arguments.
  DownloadMediaFromURL(U8(server.URL("/missing")), U8(Output("missing.mp4").string()), missing.Media());
  ASSERT_TRUE(missing.WaitForCall());
  ASSERT_TRUE(Settled());
  EXPECT_EQ(missing.calls, 1);
  EXPECT_EQ(missing.successes, 0);
}

// An empty URL gives no response and sends nothing. An HTTP error is not a failure here: the 404
// comes back with its status and body for the caller to judge.
TEST_F(PictalDownloadTest, FetchResponseForURLSendsNoHeaderAndReturnsTheAnswerAsItIs) {
  EXPECT_FALSE(FetchResponseForURL(U8("")));
  EXPECT_TRUE(server.Requests().empty());
  server.Script("GET", "/gone", Answer{404, "not here", "text/plain"});
  const auto response = FetchResponseForURL(U8(server.URL("/gone")));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->GetStatus(), 404);
  EXPECT_EQ(S(response->GetPayloadAsUTF8String()), "not here");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_FALSE(HasCredential(server.Requests()[0]));
}

// A process that ends while a media download waits for its chunk: the shared manager goes with the static
// destruction, and the ending stream still finds the client's maps. What the callback records lives on to
// the process's very end.
Heard* const gHeardAtExit = new Heard();
// Setting up this constant registers the body under its name before main runs, so the new process
// can find it by that name.
const bool kExitWhileDownloading =
    zorvtest::RegisterFreshProcessBody("PictalDownload.ExitWhileDownloading", [](const std::filesystem::path& folder) {
      // The body gets nothing but the folder, so the test passes the server's URL in a file there.
      const std::string url = ReadFile(folder / "url");
      Heard* const heard = gHeardAtExit;
      DownloadMediaFromURL(U8(url), U8((folder / "clip.mp4").string()), heard->Media());
      // The partial file shows that the transfer has begun; the short sleep after it gives the
      // chunk request time to reach the server and be held.
      const bool held = zorvtest::WaitUntil([&] { return std::filesystem::exists(folder / "clip.mp4.download.bin"); });
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // The process ends after this returns, with the download still open. The text is what the
      // test compares.
      return std::string(held && heard->calls == 0 ? "under way" : "ended early");
    });

TEST_F(PictalDownloadTest, TheProcessMayEndWhileADownloadRuns) {
  ASSERT_TRUE(kExitWhileDownloading);
  auto holding = std::make_shared<std::atomic<bool>>(true);
  HoldMediaRange("bytes=0-65535", holding);
  // Must be written before the new process starts, as its body reads it first.
  downloadtest::WriteFile(folder / "url", server.URL(kMediaPath));
  EXPECT_EQ(zorvtest::RunInFreshProcess("PictalDownload.ExitWhileDownloading", folder), "under way");
  *holding = false;
  server.Release();
}

// Pauses the download from its item while the middle chunk is held; the first and last are saved.
class PictalPauseTest : public PictalLargeDownloadTest {
 protected:
  // Leaves the download paused, with its first and last chunks saved and the held answer released.
  // It uses fatal assertions, which only leave this function, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  void StartAndPause() {
    HoldMediaRange("bytes=5242880-10485759", holding);
    Download(heard);
    ASSERT_TRUE(server.WaitForHeld(1));
    const auto manager = GetPictalDownloadManager();
    ASSERT_TRUE(manager);
    ASSERT_EQ(manager->GetDownloads().size(), 1u);
    stream = manager->GetDownloads()[0];
    item = stream->GetProgressItem();
    ASSERT_TRUE(item);
    // 5242880 + 1000 bytes are the first and last chunks. Waiting for them fixes what the pause
    // saves, and so what a resume has to fetch.
    ASSERT_TRUE(zorvtest::WaitUntil([&] { return stream->GetState().mDownloadedSize.load() == kChunk + 1000; }));
    ProgressState pause = ProgressState::kPaused;
    item->DoPauseOrResumeProgress(pause);
    ASSERT_EQ(item->GetProgressState(), ProgressState::kPaused);
    // Pausing gives the download a new stream that carries the saved state; the old one leads to
    // it through GetCurrentStream().
    replacement = stream->GetCurrentStream();
    ASSERT_TRUE(replacement);
    ASSERT_NE(replacement, stream);
    ASSERT_TRUE(manager->IsPaused(replacement));
    const std::string resumeState = manager->GetResumeState(replacement);
    // The state has to record the chunks for a resume, and is searched for the token and the key
    // because it must hold neither.
    EXPECT_NE(resumeState.find("mChunks"), std::string::npos);
    EXPECT_EQ(resumeState.find("token-1"), std::string::npos);
    EXPECT_EQ(resumeState.find(kAPIKey), std::string::npos);
    *holding = false;
    server.Release();
    // Gives a late answer to the old stream the chance to call back wrongly before calls is
    // checked.
    zorvcore::threads::PumpMainThreadFor(std::chrono::milliseconds(100));
    EXPECT_EQ(heard.calls, 0) << "a paused download has not ended";
    EXPECT_TRUE(std::filesystem::exists(Output("clip.mp4.download.bin")));
    // The tests compare against this count to see what was sent after the pause.
    requestsAtPause = server.Requests().size();
  }

  std::shared_ptr<std::atomic<bool>> holding = std::make_shared<std::atomic<bool>>(true);
  // A member, because the callback is still to come when StartAndPause returns.
  Heard heard;
  boost::shared_ptr<zorvappsupport::http::HTTPDownloadStream> stream, replacement;
  std::shared_ptr<zorvappsupport::utility::ProgressItem> item;
  std::size_t requestsAtPause = 0;
};

TEST_F(PictalPauseTest, ResumedFromTheItemItCallsBackOnceWithTheOutcome) {
  ASSERT_NO_FATAL_FAILURE(StartAndPause());
  ProgressState resume = ProgressState::kResumed;
  item->DoPauseOrResumeProgress(resume);
  // The wait pumps the main thread, where the item's resume does its work; a plain wait would
  // block it.
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return heard.calls.load() == 1; }, zorvtest::Pump::kMainThread));
  ASSERT_TRUE(Settled());
  zorvcore::threads::PumpMainThreadFor(std::chrono::milliseconds(50));
  EXPECT_EQ(heard.calls, 1);
  EXPECT_EQ(heard.successes, 1);
  EXPECT_TRUE(OutputIsTheSource());
  EXPECT_EQ(MappedPictalDownloadCount(), 0u);
  const auto requests = server.Requests();
  std::multiset<std::string> again;
  for (std::size_t i = requestsAtPause; i < requests.size(); ++i) {
    again.insert(requests[i].Header("range"));
    EXPECT_FALSE(HasCredential(requests[i]));
  }
  // Only a new probe and the missing middle chunk are fetched. An asset request would show here
  // too, as an entry without a range, so the resume goes straight to the media URL.
  EXPECT_EQ(again, (std::multiset<std::string>{"bytes=0-0", "bytes=5242880-10485759"}));
}

TEST_F(PictalPauseTest, CancelOfAPausedDownloadEndsItOnce) {
  ASSERT_NO_FATAL_FAILURE(StartAndPause());
  // Keeps the manager at hand, so its lists can be checked after the cancel.
  const auto manager = GetPictalDownloadManager();
  CancelDownload(Destination());
  // No wait is needed: a paused download has no transfer to wind down, so the cancel calls back
  // before it returns.
  EXPECT_EQ(heard.calls, 1);
  EXPECT_EQ(heard.successes, 0);
  EXPECT_FALSE(manager->IsPaused(replacement));
  EXPECT_TRUE(manager->GetDownloads().empty());
  EXPECT_EQ(PictalDownloadsUnderWay(), 0u);
  // The fixture's own reference is dropped first, as a stream still held here could keep the
  // partial file in place.
  replacement.reset();
  EXPECT_TRUE(zorvtest::WaitUntil([&] { return !std::filesystem::exists(Output("clip.mp4.download.bin")); }));
  EXPECT_FALSE(std::filesystem::exists(Output()));
  zorvcore::threads::PumpMainThreadFor(std::chrono::milliseconds(50));
  EXPECT_EQ(heard.calls, 1);
  // Cancelling a paused download sends nothing to the server.
  EXPECT_EQ(server.Requests().size(), requestsAtPause);
}

TEST_F(PictalPauseTest, FlushOfAPausedDownloadEndsItOnce) {
  ASSERT_NO_FATAL_FAILURE(StartAndPause());
  // Unlike the flush of running downloads this needs no helper thread, because StartAndPause has
  // already released the held chunk.
  FlushMediaDownloads();
  EXPECT_EQ(heard.calls, 1);
  EXPECT_EQ(heard.successes, 0);
  EXPECT_FALSE(GetPictalDownloadManager());
  EXPECT_EQ(PictalDownloadsUnderWay(), 0u);
  zorvcore::threads::PumpMainThreadFor(std::chrono::milliseconds(50));
  EXPECT_EQ(heard.calls, 1);
  EXPECT_FALSE(std::filesystem::exists(Output()));
}

// Keeps the callbacks of its downloads until every download has ended.
class PictalItemCancelTest : public PictalDownloadTest {
 protected:
  // The base destructor flushes as well, but by then callbacks is already destroyed. This one ends
  // the downloads while the objects they report to still exist.
  ~PictalItemCancelTest() override { FlushMediaDownloads(); }
  // A list, because the downloads keep pointers to the elements and adding to a list does not move
  // those already there.
  std::list<Heard> callbacks;
};

// A media download cancelled from its item, wherever it stands, calls back once with false (true when it had
// finished) and leaves its destination free for the next download.
TEST_F(PictalItemCancelTest, ACancelFromTheItemCallsBackOnceAndFreesTheDestination) {
  enum class Moment { kProbing, kRunning, kPaused, kResuming, kFinished };
  const std::pair<const char*, Moment> cases[] = {
      {"probing", Moment::kProbing}, {"running", Moment::kRunning},   {"paused", Moment::kPaused},
      {"resuming", Moment::kResuming}, {"finished", Moment::kFinished},
  };
  auto held = std::make_shared<std::string>();  // the range whose answer the server keeps
  auto heldMutex = std::make_shared<std::mutex>();
  const auto hold = [&](const std::string& range) {
    // The server's threads read the text while the test changes it, so both sides take the mutex.
    std::lock_guard guard(*heldMutex);
    *held = range;
  };
  server.Script("GET", kMediaPath, [this, held, heldMutex](const RecordedRequest& r) {
    Answer a = resource.Serve(r);
    std::lock_guard guard(*heldMutex);
    if (r.Header("range") == *held) a.hold = Answer::Hold::kAnswer;
    return a;
  });
  const std::string chunk = "bytes=0-65535";
  for (const auto& [name, moment] : cases) {
    SCOPED_TRACE(name);
    const std::string file = std::string(name) + ".mp4";
    // Holding the probe stops the download before it knows the size; holding the chunk stops it in
    // the transfer.
    hold(moment == Moment::kProbing ? "bytes=0-0" : chunk);
    Heard& heard = callbacks.emplace_back();
    DownloadMediaFromURL(U8(server.URL(kMediaPath)), U8(Output(file).string()), heard.Media());
    // One held answer means the download stands exactly at the moment under test.
    ASSERT_TRUE(server.WaitForHeld(1));
    const auto manager = GetPictalDownloadManager();
    ASSERT_TRUE(manager);
    ASSERT_EQ(manager->GetDownloads().size(), 1u);
    // The item is taken while the stream is still listed; in the finished case the stream is gone
    // by the time the item is used.
    const auto item = manager->GetDownloads()[0]->GetProgressItem();
    ASSERT_TRUE(item);
    if (moment == Moment::kFinished) {
      hold("");
      server.Release();
      ASSERT_TRUE(heard.WaitForCall());
    }
    if (moment == Moment::kPaused || moment == Moment::kResuming) {
      ProgressState pause = ProgressState::kPaused;
      item->DoPauseOrResumeProgress(pause);
      ASSERT_EQ(item->GetProgressState(), ProgressState::kPaused);
      // Chosen before the release and the resume, so that the replacement's probe is already
      // caught when it arrives.
      hold(moment == Moment::kResuming ? "bytes=0-0" : "");
      server.Release();  // the old stream's chunk comes back to a cancelled run
    }
    if (moment == Moment::kResuming) {
      ProgressState resume = ProgressState::kResumed;
      item->DoPauseOrResumeProgress(resume);
      ASSERT_TRUE(server.WaitForHeld(1));  // the replacement's probe
    }
    // A finished download's stream is gone with its transfer: its item has nothing left to cancel.
    const bool finished = moment == Moment::kFinished;
    EXPECT_EQ(item->DoCancelProgress(), !finished);  // the test runs on the main thread
    hold("");
    server.Release();
    ASSERT_TRUE(zorvtest::WaitUntil([&] { return heard.calls.load() >= 1; }, zorvtest::Pump::kMainThread));
    ASSERT_TRUE(Settled());
    zorvcore::threads::PumpMainThreadFor(std::chrono::milliseconds(50));
    EXPECT_EQ(heard.calls, 1);
    EXPECT_EQ(heard.successes, finished ? 1 : 0);
    // A cancel leaves the item failed. One that comes after the end changes neither the item's
    // state nor the file.
    EXPECT_EQ(item->GetProgressState(), finished ? ProgressState::kNormal : ProgressState::kFailed);
    EXPECT_EQ(std::filesystem::exists(Output(file)), finished);

    Heard& again = callbacks.emplace_back();  // the destination takes the next download
    DownloadMediaFromURL(U8(server.URL(kMediaPath)), U8(Output(file).string()), again.Media());
    ASSERT_TRUE(again.WaitForCall());
    EXPECT_EQ(again.successes, 1);
    EXPECT_TRUE(OutputIsTheSource(file));
    // The next case expects a single stream and a single held answer, so nothing of this one may
    // remain.
    ASSERT_TRUE(Settled());
  }
}

// Aborts the process when a test runs longer than its limit, so that a lost callback fails instead of hanging.
class Watchdog {
 public:
  // The thread starts while the object is being built, so the mutex, the condition and the flag it
  // uses must be declared before it.
  explicit Watchdog(std::chrono::seconds limit)
      : mThread([this, limit] {
          std::unique_lock lock(mMutex);
          // The predicate is checked before waiting and after each wake-up, so an early disarm or
          // a spurious wake-up does no harm. False comes back only when the limit has passed and
          // the flag is still unset.
          if (!mDone.wait_for(lock, limit, [this] { return mDisarmed; })) {
            std::fprintf(stderr, "watchdog: the test did not end within %lld s\n",
                         static_cast<long long>(limit.count()));
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mMutex);
      // Set under the mutex, so the change cannot fall between the thread's check and its wait,
      // where the notification would be lost and the join would last until the limit.
      mDisarmed = true;
    }
    mDone.notify_all();
    mThread.join();
  }

 private:
  std::mutex mMutex;
  std::condition_variable mDone;
  bool mDisarmed = false;
  std::thread mThread;
};

class PictalDownloadThreadsTest : public PictalDownloadTest {
 protected:
  // More than the five chunks that the sharing test allows at once, so a second manager has room
  // to show.
  static constexpr int kThreads = 8;

  // Chunk requests (not probes) wait a while, and the server counts how many are in flight at once.
  void CountChunksInFlight() {
    server.Script("GET", kMediaPath, [this](const RecordedRequest& r) {
      const bool chunk = r.Header("range") != "bytes=0-0";
      if (chunk) {
        const int now = ++inFlight;
        int seen = peak.load();
        // Raises peak to now unless another thread already stored more. A failed exchange loads
        // the current value into seen: with now 3 and seen 2, if another thread has stored 4, seen
        // becomes 4 and the loop ends.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        // Keeps each chunk in flight long enough for others to overlap with it.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        --inFlight;
      }
      return resource.Serve(r);
    });
  }
  std::string Name(int i) const { return "clip" + std::to_string(i) + ".mp4"; }

  std::atomic<int> inFlight{0};
  std::atomic<int> peak{0};
  Heard heard[kThreads];
};

// Eight threads make their first call together. If the manager were created without regard to each
// other, several would exist and more than five chunks could run at once.
TEST_F(PictalDownloadThreadsTest, FirstDownloadsAtOnceShareOneManager) {
  Watchdog watchdog(std::chrono::seconds(120));
  CountChunksInFlight();
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back([this, i] { Download(heard[i], Name(i)); });
  // The joins only show that the calls have returned; the transfers may still be running, hence
  // the wait on the callbacks.
  for (auto& t : threads) t.join();
  ASSERT_TRUE(zorvtest::WaitUntil([&] {
    int calls = 0;
    for (const Heard& h : heard) calls += h.calls;
    return calls == kThreads;
  }));
  ASSERT_TRUE(Settled());
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(heard[i].calls, 1) << i;
    EXPECT_EQ(heard[i].successes, 1) << i;
    EXPECT_TRUE(OutputIsTheSource(Name(i))) << i;
  }
  // Each download here is a single chunk, so eight could be in flight if the limit of five did not
  // hold across them.
  EXPECT_LE(peak.load(), 5) << "more than one manager";
  // Shows that the chunks really overlapped; without that the upper bound would prove nothing.
  EXPECT_GE(peak.load(), 2);
}

TEST_F(PictalDownloadThreadsTest, CancelsAndAFlushRacingDownloadsEndEachOnce) {
  Watchdog watchdog(std::chrono::seconds(120));
  CountChunksInFlight();
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([this, i] {
      // Odd numbers are asset downloads, which can be cancelled by destination; even ones are
      // media downloads, which only the flush can end.
      if (i % 2) {
        Download(heard[i], Name(i));
      } else {
        DownloadMediaFromURL(U8(server.URL(kMediaPath)), U8(Output(Name(i)).string()), heard[i].Media());
      }
    });
  }
  threads.emplace_back([this] {
    for (int round = 0; round < 20; ++round) {
      // Touches downloads 1 and 5, up to twenty times each over some 100 ms, so a cancel may hit
      // before the start, during the transfer or after the end.
      for (int i = 1; i < kThreads; i += 4) CancelDownload(Destination(Name(i)));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  threads.emplace_back([] {
    // Late enough for downloads to be at different stages when the flush comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    FlushMediaDownloads();
  });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(zorvtest::WaitUntil([&] {
    int calls = 0;
    for (const Heard& h : heard) calls += h.calls;
    // At least, not exactly, so that a surplus call ends the wait and is then caught by the check
    // on each download.
    return calls >= kThreads;
  }));
  ASSERT_TRUE(Settled());
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(heard[i].calls, 1) << i;
    // The race decides whether a download succeeds, so either outcome is allowed, but a reported
    // success must have the complete content behind it.
    if (heard[i].successes) {
      EXPECT_TRUE(OutputIsTheSource(Name(i))) << i;
    }
  }
  EXPECT_EQ(MappedPictalDownloadCount(), 0u);
}

}  // namespace
