// Percent-encoding, form text and URL splitting.

#include <gtest/gtest.h>

#include <zorvnet/URL.h>

namespace zorvnettest {
namespace {

using zorvcore::ImmutableString;
using zorvcore::Std8ToUTF8String;
using zorvcore::UTF8ToStd8String;

TEST(URLTest, EncodesAllButTheUnreservedCharacters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b+c&d=e/f?g#h", "a%20b%2Bc%26d%3De%2Ff%3Fg%23h"},
      {"\xC3\xA9", "%C3%A9"},
      {std::string("\0\x7F", 2), "%00%7F"},
  };
  for (const auto& [plain, encoded] : cases) {
    SCOPED_TRACE(plain);
    EXPECT_EQ(UTF8ToStd8String(zorvnet::http::URLEncode(Std8ToUTF8String(plain))), encoded);
    EXPECT_EQ(UTF8ToStd8String(zorvnet::http::URLDecode(Std8ToUTF8String(encoded))), plain);
  }
  EXPECT_EQ(UTF8ToStd8String(zorvnet::http::URLDecode(Std8ToUTF8String("a+b%2"))), "a b%2");
  EXPECT_EQ(UTF8ToStd8String(zorvnet::http::URLDecode(Std8ToUTF8String("a+b%zz"), false)), "a+b%zz");
}

TEST(URLTest, QuotesFormFieldsInTheirOrder) {
  const zorvnet::FormFields fields = {{ImmutableString("client_id"), Std8ToUTF8String("app one")},
                                      {ImmutableString("redirect_uri"), Std8ToUTF8String("https://x.example/cb?a=1")},
                                      {ImmutableString("empty"), Std8ToUTF8String("")}};
  EXPECT_EQ(UTF8ToStd8String(zorvnet::QuoteURL(fields)),
            "client_id=app%20one&redirect_uri=https%3A%2F%2Fx.example%2Fcb%3Fa%3D1&empty=");
  EXPECT_TRUE(zorvnet::QuoteURL({}).empty());
}

TEST(URLTest, DisassemblesURLs) {
  struct Case {
    std::string url;
    bool ok;
    std::string scheme;
    std::string host;
    std::optional<std::uint32_t> port;
    std::optional<std::string> path;
  };
  const std::vector<Case> cases = {
      {"https://api.example.com:8443/v1/items?x=1#top", true, "https", "api.example.com", 8443, "/v1/items?x=1#top"},
      {"HTTPS://User:Secret@Example.COM", true, "https", "example.com", std::nullopt, std::nullopt},
      {"http://127.0.0.1:8080?q", true, "http", "127.0.0.1", 8080, "?q"},
      {"http://[::1]:80/", true, "http", "[::1]", 80, "/"},
      {"https://host/", true, "https", "host", std::nullopt, "/"},
      {"no-scheme.example/path", false, "", "", std::nullopt, std::nullopt},
      {"https://", false, "", "", std::nullopt, std::nullopt},
      {"https://host:0/", false, "", "", std::nullopt, std::nullopt},
      {"https://host:65536/", false, "", "", std::nullopt, std::nullopt},
      {"https://host:12ab/", false, "", "", std::nullopt, std::nullopt},
      {"https://ho st/", false, "", "", std::nullopt, std::nullopt},
      {"https://[::1/", false, "", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    ImmutableString scheme("stale");
    ImmutableString host("stale");
    std::optional<std::uint32_t> port = 1;
    std::optional<ImmutableString> path = ImmutableString("stale");
    EXPECT_EQ(zorvnet::DisassembleURL(ImmutableString(c.url), scheme, host, port, path), c.ok);
    EXPECT_EQ(scheme.ToStdString(), c.scheme);
    EXPECT_EQ(host.ToStdString(), c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(path ? std::optional<std::string>(path->ToStdString()) : std::nullopt, c.path);
  }
}

TEST(URLTest, RecognisesLoopbackHosts) {
  for (const char* host : {"localhost", "LOCALHOST", "127.0.0.1", "127.255.0.9", "::1", "[::1]"}) {
    EXPECT_TRUE(zorvnet::http::IsLoopbackHost(host)) << host;
  }
  for (const char* host : {"", "example.com", "128.0.0.1", "127.0.0", "127.0.0.1.example.com", "127.0.0.256",
                           "localhost.example", "[::2]"}) {
    EXPECT_FALSE(zorvnet::http::IsLoopbackHost(host)) << host;
  }
}

}  // namespace
}  // namespace zorvnettest
