#pragma once
// Side-by-side timing of one of our calls and its peer's, the libcurl peer of the web-service clients, and
// the one set-up (environment, local servers, token host) a benchmark binary shares across its cases.

#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "LocalServer.h"
#include "TestEnvironment.h"
#include "TokenHost.h"

namespace zorvbench {

inline size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// A libcurl handle reused for every request, trusting the local certificate.
class CurlClient {
 public:
  enum Encoding { kIdentity, kAcceptCompressed };  // kAcceptCompressed: offer every encoding and decode it
  CurlClient(const std::string& url, const std::vector<std::string>& headers, Encoding encoding = kIdentity)
      : mHandle(curl_easy_init()) {
    for (const std::string& header : headers) mHeaders = curl_slist_append(mHeaders, header.c_str());
    if (encoding == kAcceptCompressed) curl_easy_setopt(mHandle, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(mHandle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(mHandle, CURLOPT_HTTPHEADER, mHeaders);
    curl_easy_setopt(mHandle, CURLOPT_CAINFO, zorvtest::LocalCertificate::Get().certificateFile.c_str());
    curl_easy_setopt(mHandle, CURLOPT_WRITEFUNCTION, Discard);
  }
  ~CurlClient() {
    curl_slist_free_all(mHeaders);
    curl_easy_cleanup(mHandle);
  }
  bool Get() {
    curl_easy_setopt(mHandle, CURLOPT_HTTPGET, 1L);
    return Perform();
  }
  bool Post(const std::string& body) {
    curl_easy_setopt(mHandle, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(mHandle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    return Perform();
  }

 private:
  bool Perform() {
    long status = 0;
    return curl_easy_perform(mHandle) == CURLE_OK &&
           curl_easy_getinfo(mHandle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
  }
  CURL* mHandle;
  curl_slist* mHeaders = nullptr;
};

// Times `ours` and `peer` once per iteration and reports both means and their ratio.
template <typename Ours, typename Peer>
void RunSideBySide(benchmark::State& state, Ours ours, Peer peer) {
  std::chrono::steady_clock::duration oursTime{};
  std::chrono::steady_clock::duration peerTime{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!ours()) state.SkipWithError("our call failed");
    const auto middle = std::chrono::steady_clock::now();
    if (!peer()) state.SkipWithError("the peer's call failed");
    oursTime += middle - start;
    peerTime += std::chrono::steady_clock::now() - middle;
  }
  const double iterations = static_cast<double>(state.iterations());
  if (iterations == 0 || peerTime.count() == 0) return;
  state.counters["ours_us"] = std::chrono::duration<double, std::micro>(oursTime).count() / iterations;
  state.counters["peer_us"] = std::chrono::duration<double, std::micro>(peerTime).count() / iterations;
  state.counters["ours_to_peer"] = static_cast<double>(oursTime.count()) / static_cast<double>(peerTime.count());
}

// What a benchmark of a web-service client stands on: a private environment, a keep-alive local TLS server
// it trusts, and the token host; `host` is the server's "host:port" for the host settings.
struct LocalServiceSetup {
  zorvtest::TestEnvironment environment;
  zorvtest::LocalServer server{{.tls = true, .keepAlive = true}};
  zorvtest::ScTrustLocalCertificate trust;
  zorvtest::TokenHost tokens;
  std::string host = server.URL().substr(std::string("https://").size());
};

// The binary's one Setup, made on first use and left to the process's end (the servers' threads and the
// token host outlive the benchmarks); only the private folder is removed then.
template <typename Setup>
Setup& SharedSetup() {
  static Setup* const sSetup = [] {
    auto* setup = new Setup();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(zorvtest::TestEnvironment::Root(), ignored);
    });
    return setup;
  }();
  return *sSetup;
}

}  // namespace zorvbench
