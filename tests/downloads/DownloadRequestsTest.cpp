// The HTTP layer of the downloads: totals, redirect targets, failure mapping, failure texts, retries.
#include <gtest/gtest.h>

#include <atomic>

#include <zorvcore/Assert.h>
#include <zorvcore/TimeScale.h>
#include <zorvnet/HTTPConstants.h>

#include "DownloadTestSupport.h"
#include "zorvappsupport/http/src/DownloadRequests.h"

namespace {

using namespace downloadtest;
namespace dl = zorvappsupport::http::downloads;
using zorvcore::ImmutableString;
using zorvcore::Guid;

// The total is the run of digits after the last slash: `12a` gives 12 and `//77` gives 77. Zero
// stands for unknown, and a number past 64 bits also becomes zero instead of wrapping.
// Content-Length counts only when there is no Content-Range at all, so `bytes 0-0` beside a length
// of 99 still gives 0.
TEST(DownloadRequests, ParseContentRangeTotalReadsTheTotal) {
  struct Case {
    const char* contentRange;
    const char* contentLength;
    std::uint64_t total;
  };
  const Case cases[] = {
      {"bytes 0-0/1048576", nullptr, 1048576},
      {"bytes 0-0/*", nullptr, 0},
      {"bytes 0-0/12a", nullptr, 12},
      {"bytes 0-0/", nullptr, 0},
      {"bytes 0-0", "99", 0},
      {"bytes 0-0//77", nullptr, 77},
      {"bytes 0-0/18446744073709551615", nullptr, 18446744073709551615ull},
      {"bytes 0-0/18446744073709551616", nullptr, 0},
      {nullptr, "1234", 1234},
      {nullptr, nullptr, 0},
  };
  for (const Case& c : cases) {
    zorvnet::ResponseHeaders headers;
    // A null leaves the header out, which is a different case from a header that is present but
    // has no usable total.
    if (c.contentRange) headers.emplace("content-range", c.contentRange);
    if (c.contentLength) headers.emplace(zorvnet::kHEADER_CONTENT_LENGTH.AsStringView(), c.contentLength);
    EXPECT_EQ(dl::ParseContentRangeTotal(headers), c.total) << (c.contentRange ? c.contentRange : "-");
  }
}

// A relative target replaces the last path segment and drops the query: `c/d` against `/a/b?q=1`
// becomes `/a/c/d`. A target starting with two slashes keeps the scheme of the answering URL.
// Going from http to https is allowed, the reverse is refused, as are other schemes, an empty
// location and a URL without a host.
TEST(DownloadRequests, ResolveRedirectKeepsToHttpAndHttps) {
  struct Case {
    const char* answered;
    const char* location;
    const char* target;  // nullptr: refused
  };
  const Case cases[] = {
      {"http://127.0.0.1:80/a/b?q=1", "http://127.0.0.2/x", "http://127.0.0.2/x"},
      {"http://127.0.0.1:80/a/b?q=1", "/root", "http://127.0.0.1:80/root"},
      {"http://127.0.0.1:80/a/b?q=1", "c/d", "http://127.0.0.1:80/a/c/d"},
      {"http://127.0.0.1:80", "c", "http://127.0.0.1:80/c"},
      {"https://127.0.0.1/a", "//127.0.0.3/z", "https://127.0.0.3/z"},
      {"https://127.0.0.1/a", "http://127.0.0.1/a", nullptr},
      {"http://127.0.0.1/a", "https://127.0.0.1/a", "https://127.0.0.1/a"},
      {"http://127.0.0.1/a", "file:///etc/passwd", nullptr},
      {"http://127.0.0.1/a", "ftp://127.0.0.1/a", nullptr},
      {"http://127.0.0.1/a", "", nullptr},
      {"http://127.0.0.1/a", "http://", nullptr},
  };
  for (const Case& c : cases) {
    const auto target = dl::ResolveRedirect(c.answered, c.location);
    if (c.target) {
      // Has to stop the test when no target came back, because the next line dereferences it.
      ASSERT_TRUE(target) << c.location;
      EXPECT_EQ(*target, c.target);
    } else {
      EXPECT_FALSE(target) << c.location;
    }
  }
}

// A FirstError is unwrapped to the failure inside, which keeps its HTTP status and body. Failures
// without a status become status 0, with the message or `error_code=` and the number as the body.
// A wrapped value that is no failure gives -1.
TEST(DownloadRequests, FailureToResponseMapsEveryKind) {
  const Guid id = Guid::CreateUnique();
  auto notFound = boost::make_shared<twisted::http_failure>(id, zorvnet::kStatusNotFound,
                                                            zorvcore::UTF8String(zorvcore::AsUTF8View("not found")));
  struct Case {
    twisted::failure_ptr failure;
    std::int32_t status;
    std::string payload;
  };
  const Case cases[] = {
      {boost::make_shared<twisted::FirstError>(notFound, 0), 404, "not found"},
      {twisted::message_failure::create("cancel"), 0, "cancel"},
      {twisted::errcode_failure::create(7), 0, "error_code=7"},
      {boost::make_shared<twisted::FirstError>(twisted::any_value::create(), 3), 0, "error_code=-1"},
  };
  for (const Case& c : cases) {
    const auto response = dl::FailureToResponse(c.failure);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->GetStatus(), c.status);
    EXPECT_EQ(zorvcore::AsStringView(response->GetPayloadAsUTF8String()), c.payload);
    EXPECT_TRUE(response->GetHeaders().empty());
  }
}

// Each control character becomes one space, so CR LF gives two. Each invalid byte becomes U+FFFD,
// so the overlong pair C0 AF gives two of them, while valid UTF-8 passes unchanged. The result
// stops at 256 characters.
TEST(DownloadRequests, FailureTextIsShortValidAndWithoutControls) {
  struct Case {
    std::string payload;
    std::string text;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"a\r\nb\tc", "a  b c"},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
      {"over\xC0\xAFlong", "over\xEF\xBF\xBD\xEF\xBF\xBDlong"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {std::string(300, 'x'), std::string(256, 'x')},
      {std::string(300, '\xE2') , std::string()},
  };
  for (const Case& c : cases) {
    zorvnet::Response response(500);
    response.SetPayload(zorvcore::utility::RecycledMemory::CreateCopy(std::string_view(c.payload)));
    const std::string text(zorvcore::AsStringView(dl::FailureText(response)));
    // Handled apart because the limit counts characters, not bytes: 256 replacements of three
    // bytes each make 768 bytes.
    if (c.payload[0] == '\xE2') {
      // Each lone lead byte becomes one replacement character, 256 of them.
      EXPECT_EQ(text.size(), 256u * 3);
    } else {
      EXPECT_EQ(text, c.text);
    }
  }
}

// A chunk request against a server that fails `failures` times with `status` before it serves the range.
TEST(DownloadRequests, RetriesOnlyTransportFailuresAndServerErrors) {
  // Shrinks the waits between attempts, so six sends fit into a moment.
  zorvcore::threads::ScopedTimeScale fast(0.001);
  struct Case {
    int status;
    int failures;
    bool succeeds;
    int sends;
  };
  // Six sends are the most: the first and five retries. With five 503 answers the sixth send
  // succeeds; with six the last one fails as well and its status is reported. A 404 or 416 ends
  // the request after one send, since repeating it would not help.
  const Case cases[] = {
      {503, 5, true, 6}, {503, 6, false, 6}, {500, 2, true, 3}, {0, 2, true, 3}, {404, 1, false, 1}, {416, 1, false, 1},
  };
  const std::string content = RandomBytes(100);
  for (const Case& c : cases) {
    Resource resource(content);
    std::atomic<int> sends{0};
    zorvtest::LocalServer server;
    server.Script("/file", [&](const RecordedRequest& r) {
      // fetch_add answers the count before this request, so with `failures` at 2 the requests
      // numbered 0 and 1 fail and number 2 is served.
      if (sends.fetch_add(1) < c.failures) {
        Answer a{c.status == 0 ? 200 : c.status, "failure body"};
        if (c.status == 0) {
          a.body = std::string(1000, 'x');
          a.drop = true;  // the connection ends mid-body: status 0
        }
        return a;
      }
      return resource.Serve(r);
    });
    // Bytes 10 to 19 of 100 with both ends included, ten bytes in all, as the comparison with
    // `substr(10, 10)` below expects.
    const dl::ChunkRequest chunk{0, 1, 10, 19, 100, "\"v1\""};
    auto d = dl::GetRangePayload(zorvnet::http::GetGlobalRequestProcessor(), Guid::CreateUnique(),
                                 ImmutableString(server.URL("/file")), {}, chunk, std::make_shared<dl::RequestTicket>());
    ASSERT_TRUE(zorvtest::WaitUntil([&] { return d->is_called(); })) << c.status;
    EXPECT_EQ(!d->failed(), c.succeeds) << c.status << " x" << c.failures;
    EXPECT_EQ(sends.load(), c.sends) << c.status << " x" << c.failures;
    if (c.succeeds) {
      // A success carries the body as a std::string inside an any_value; the cast must name
      // exactly that type.
      const auto value = boost::dynamic_pointer_cast<twisted::any_value>(d->get_result());
      ASSERT_TRUE(value);
      EXPECT_EQ(boost::any_cast<std::string>(value->data), content.substr(10, 10));
    } else {
      const auto response = dl::FailureToResponse(boost::dynamic_pointer_cast<twisted::failure>(d->get_result()));
      EXPECT_EQ(response->GetStatus(), c.status);
    }
  }
}

// The 503 would normally be retried. Cancelling the ticket has to end the request with the failure
// `cancel` and leave the send count at one.
TEST(DownloadRequests, ACancelledRequestWaitingForARetryIsNotSentAgain) {
  zorvcore::threads::ScopedTimeScale slow(1.0);  // the first wait is 2 s: time enough to cancel
  std::atomic<int> sends{0};
  zorvtest::LocalServer server;
  server.Script("/file", [&](const RecordedRequest&) {
    ++sends;
    return Answer{503, "busy"};
  });
  auto ticket = std::make_shared<dl::RequestTicket>();
  const dl::ChunkRequest chunk{0, 1, 0, 9, 10, ""};
  auto d = dl::GetRangePayload(zorvnet::http::GetGlobalRequestProcessor(), Guid::CreateUnique(),
                               ImmutableString(server.URL("/file")), {}, chunk, ticket);
  // Without this wait the cancel could come before the first send, and the test would say nothing
  // about retries.
  ASSERT_TRUE(server.WaitForRequests(1));
  ticket->Cancel();
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return d->is_called(); }));
  EXPECT_TRUE(d->failed());
  EXPECT_EQ(sends.load(), 1);
  const auto response = dl::FailureToResponse(boost::dynamic_pointer_cast<twisted::failure>(d->get_result()));
  EXPECT_EQ(zorvcore::AsStringView(response->GetPayloadAsUTF8String()), "cancel");
}

// The failure a deferred fired with, as its payload text; empty for a success.
std::string FailureOf(const twisted::defer_ptr& d) {
  if (!d->failed()) return {};
  const auto response = dl::FailureToResponse(boost::dynamic_pointer_cast<twisted::failure>(d->get_result()));
  return std::string(zorvcore::AsStringView(response->GetPayloadAsUTF8String()));
}

// A body is cut off once it exceeds what was asked for, so an endless answer still ends. A probe
// may read 65536 bytes, far below the 1 MiB sent here. That cut has status 0, which counts as a
// transport failure and uses up all six sends.
TEST(DownloadRequests, AnswersLongerThanAskedAreNotReadOn) {
  zorvcore::threads::ScopedTimeScale fast(0.001);
  const std::string endless = "endless";
  struct Case {
    const char* name;
    bool probe;  // else the chunk of bytes 0 to 99 of 100
    Answer answer;
    const char* failure;
    int sends;  // a probe's status 0 is sent again; a chunk ended for its length is not
  };
  const Case cases[] = {
      {"probe answered with the whole resource", true, AsItStands(Answer{200, RandomBytes(1 << 20)}),
       "response body larger than 65536 bytes", 6},
      {"probe answered without end", true, AsItStands(Answer{.body = endless, .endless = true}),
       "response body larger than 65536 bytes", 6},
      {"chunk answered without end", false,
       AsItStands(Answer{.status = 206, .body = endless, .headers = {{"Content-Range", "bytes 0-99/100"}},
                         .endless = true}),
       "inBodySize != inSize", 1},
      {"chunk answered with a gigabyte", false, AsItStands(Answer{.status = 200, .bodyBytes = 1ull << 30}),
       "server ignored the range request", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> sends{0};
    zorvtest::LocalServer server;
    server.Script("/file", [&](const RecordedRequest&) {
      ++sends;
      return c.answer;
    });
    const ImmutableString url(server.URL("/file"));
    const auto ticket = std::make_shared<dl::RequestTicket>();
    const auto processor = zorvnet::http::GetGlobalRequestProcessor();
    // Probe and chunk requests both answer a deferred, so the checks below serve both. The chunk
    // covers the whole resource, bytes 0 to 99 of 100, where a 200 could be acceptable; here its
    // length rules it out.
    const auto d = c.probe ? dl::GetAssetSize(processor, Guid::CreateUnique(), url, {}, ticket)
                           : dl::GetRangePayload(processor, Guid::CreateUnique(), url, {},
                                                 dl::ChunkRequest{0, 1, 0, 99, 100, ""}, ticket);
    ASSERT_TRUE(zorvtest::WaitUntil([&] { return d->is_called(); }));
    EXPECT_EQ(FailureOf(d), c.failure);
    EXPECT_EQ(sends.load(), c.sends);
  }
}

// A 206 must name exactly the requested range and total. A differing ETag refuses the answer, a
// missing one does not. A 200 fits only when the request covers the whole resource and the length
// equals the total: 30 passes, 31 does not. For a partial chunk a 200 is refused even beside a
// matching Content-Range.
TEST(DownloadRequests, ChunkAnswersMustMatchTheirRangeTotalAndETag) {
  // The middle ten bytes of a 30-byte resource, bound to an ETag; the request below it takes all
  // 30 bytes and has no ETag to compare.
  const dl::ChunkRequest chunk{1, 3, 10, 19, 30, "\"v1\""};
  const dl::ChunkRequest whole{0, 1, 0, 29, 30, ""};
  struct Case {
    const dl::ChunkRequest* request;
    std::int32_t status;
    const char* range;
    const char* etag;
    const char* length;
    bool fits;
  };
  const Case cases[] = {
      {&chunk, 206, "bytes 10-19/30", "\"v1\"", "10", true},
      {&chunk, 206, "bytes 10-19/30", nullptr, "10", true},
      {&chunk, 206, "bytes 10-19/30", "\"v2\"", "10", false},
      {&chunk, 206, "bytes 10-18/30", "\"v1\"", "9", false},
      {&chunk, 206, "bytes 10-19/31", "\"v1\"", "10", false},
      {&chunk, 200, nullptr, "\"v1\"", "30", false},
      {&chunk, 200, "bytes 10-19/30", "\"v1\"", "10", false},
      {&whole, 200, nullptr, nullptr, "30", true},
      {&whole, 200, nullptr, nullptr, "31", false},
      {&whole, 206, "bytes 0-29/30", nullptr, "30", true},
  };
  for (const Case& c : cases) {
    zorvnet::ResponseHeaders headers;
    if (c.range) headers.emplace(dl::kHeaderContentRange.AsStringView(), c.range);
    if (c.etag) headers.emplace(zorvnet::kHEADER_ETAG.AsStringView(), c.etag);
    headers.emplace(zorvnet::kHEADER_CONTENT_LENGTH.AsStringView(), c.length);
    // A null result means the answer fits, so a non-null one is expected in the rows marked false.
    EXPECT_EQ(dl::ChunkAnswerProblem(headers, c.status, *c.request) == nullptr, c.fits)
        << c.status << " " << (c.range ? c.range : "-") << " " << (c.etag ? c.etag : "-");
  }
}

}  // namespace
