// Loopback GET throughput: zorvnet's request processor beside a plain libcurl easy-handle loop, both against the
// same local server, one request at a time. BM_ZorvnetVersusCurl reports the ratio of the two rates.

#include <benchmark/benchmark.h>

#define CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#include <httplib.h>

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <zorvnet/NetworkRequestProcessor.h>

namespace {

using Clock = std::chrono::steady_clock;

// One server for the whole run: answers GET /json with a small JSON body.
class LoopbackServer {
 public:
  LoopbackServer() {
    mServer.set_socket_options([](int socket) {
      httplib::default_socket_options(socket);
      const int on = 1;
      ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    });
    mServer.Get("/json", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(R"({"balance":42,"currency":"credits"})", "application/json");
    });
    mPort = mServer.bind_to_any_port("127.0.0.1");
    mThread = std::thread([this] { mServer.listen_after_bind(); });
    while (!mServer.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() {
    mServer.stop();
    mThread.join();
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(mPort) + "/json"; }

 private:
  httplib::Server mServer;
  int mPort = 0;
  std::thread mThread;
};

LoopbackServer& Server() {
  static LoopbackServer sServer;
  return sServer;
}

// Sends one GET through zorvnet and waits for its completion; false unless it answered 200.
class ZorvnetClient {
 public:
  // The plain loop below asks for no compressed answer, so neither does this one.
  ZorvnetClient() : mURL(Server().URL()) { mConfig.mAcceptCompressedContent = false; }
  ~ZorvnetClient() { mProcessor->Shutdown(); }

  bool Get() {
    std::unique_lock lock(mMutex);
    mDone = false;
    const bool started = mProcessor->GET(
        zorvcore::Guid::CreateUnique(),
        [this](const zorvcore::Guid&, const std::shared_ptr<zorvnet::Response>& response) {
          std::lock_guard doneLock(mMutex);
          mDone = true;
          mOK = response && response->GetStatus() == 200;
          mFinished.notify_one();
        },
        mURL, {}, mConfig);
    if (!started) return false;
    mFinished.wait(lock, [this] { return mDone; });
    return mOK;
  }

 private:
  std::shared_ptr<zorvnet::NetworkRequestProcessor> mProcessor = zorvnet::NetworkRequestProcessor::Create();
  zorvcore::ImmutableString mURL;
  zorvnet::Configuration mConfig;
  std::mutex mMutex;
  std::condition_variable mFinished;
  bool mDone = false;
  bool mOK = false;
};

// The same GET with one reused libcurl easy handle.
class CurlClient {
 public:
  CurlClient() : mURL(Server().URL()), mHandle(curl_easy_init()) {
    curl_easy_setopt(mHandle, CURLOPT_URL, mURL.c_str());
    curl_easy_setopt(mHandle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(mHandle, CURLOPT_WRITEFUNCTION, &CurlClient::Append);
    curl_easy_setopt(mHandle, CURLOPT_WRITEDATA, &mBody);
  }
  ~CurlClient() { curl_easy_cleanup(mHandle); }

  bool Get() {
    mBody.clear();
    long status = 0;
    return curl_easy_perform(mHandle) == CURLE_OK &&
           curl_easy_getinfo(mHandle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
  }

 private:
  static std::size_t Append(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
  }

  std::string mURL;
  CURL* mHandle;
  std::string mBody;
};

void BM_ZorvnetGET(benchmark::State& state) {
  ZorvnetClient client;
  for (auto _ : state) {
    if (!client.Get()) state.SkipWithError("GET failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ZorvnetGET)->UseRealTime();

void BM_CurlEasyGET(benchmark::State& state) {
  CurlClient client;
  for (auto _ : state) {
    if (!client.Get()) state.SkipWithError("GET failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CurlEasyGET)->UseRealTime();

// Each iteration sends one GET each way; the counters give both rates and zorvnet's rate over libcurl's.
void BM_ZorvnetVersusCurl(benchmark::State& state) {
  ZorvnetClient zorvnet;
  CurlClient curl;
  Clock::duration zorvnetTime{};
  Clock::duration curlTime{};
  for (auto _ : state) {
    const auto start = Clock::now();
    const bool zorvnetOK = zorvnet.Get();
    const auto middle = Clock::now();
    const bool curlOK = curl.Get();
    curlTime += Clock::now() - middle;
    zorvnetTime += middle - start;
    if (!zorvnetOK || !curlOK) state.SkipWithError("GET failed");
  }
  const double iterations = static_cast<double>(state.iterations());
  const double zorvnetRate = iterations / std::chrono::duration<double>(zorvnetTime).count();
  const double curlRate = iterations / std::chrono::duration<double>(curlTime).count();
  state.counters["zorvnet_per_s"] = zorvnetRate;
  state.counters["curl_per_s"] = curlRate;
  state.counters["zorvnet_to_curl"] = zorvnetRate / curlRate;
}
BENCHMARK(BM_ZorvnetVersusCurl)->UseRealTime();

}  // namespace
