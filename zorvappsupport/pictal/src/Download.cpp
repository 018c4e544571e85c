#include "zorvappsupport/pictal/Download.h"

#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/any.hpp>
#include <boost/make_shared.hpp>

#include <zorvcore/Assert.h>
#include <zorvcore/File.h>
#include <zorvcore/RecursiveMutex.h>
#include <zorvcore/Trace.h>
#include <zorvnet/Redaction.h>
#include <zorvnet/URL.h>

#include "zorvappsupport/pictal/License.h"

namespace zorvappsupport::pictal {
namespace {

using http::HTTPDownloadManager;
using http::HTTPDownloadStream;
using zorvcore::filesupport::File;
using MapLock = zorvcore::threads::Lock;

constexpr const char* kTraceChannel = "PictalDownload";
constexpr std::uint32_t kMapLockTimeoutMs = 60000;
constexpr int kStorageType = 0;

template <class Callback, class... Args>
void Call(const std::shared_ptr<Callback>& callback, const Args&... args) {
  if (callback && *callback) (*callback)(args...);
}

std::string Redacted(std::string_view url) { return zorvcore::UTF8ToStd8String(zorvnet::RedactURL(url)); }

// One download, from its call until its callback. It holds its stream (and, weakly, the stream's manager),
// remembers a cancel that comes before the stream starts, and calls back once.
class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  enum class Kind { kAsset, kMedia };

  Transfer(Kind kind, UTF16String destination, std::function<void(bool)> report)
      : kind(kind), destination(std::move(destination)), mReport(std::move(report)) {}

  const Kind kind;
  const UTF16String destination;

  // Leaves the download's entries and calls back; only the first call does anything.
  void Finish(bool succeeded);
  bool Cancelled() const {
    std::lock_guard guard(mMutex);
    return mCancelled;
  }
  // Creates the stream, connects the completion and starts it, unless the transfer was cancelled.
  void Start(const ImmutableString& url, const File& output);
  // The failure path after an exception of Start: a stream that did not start is removed and the transfer
  // ends with false; a started one reports from its completion.
  void Abandon();
  // Ends the download with false through the stream's completion (before this returns for a paused one);
  // a download that has not started yet ends when its start sees the cancel.
  void Cancel();

 private:
  enum class Phase { kIdle, kStarting, kStarted };
  void CancelStream();

  mutable std::mutex mMutex;
  bool mCancelled = false;
  Phase mPhase = Phase::kIdle;
  boost::shared_ptr<HTTPDownloadStream> mStream;
  boost::weak_ptr<HTTPDownloadManager> mManager;
  std::atomic<bool> mFinished{false};
  const std::function<void(bool)> mReport;
};

// The process's downloads. The map lock guards both maps and is never held while another component is
// called; the manager has a lock of its own, taken only to make or release it.
struct Downloads {
  zorvcore::threads::RecursiveMutex mapLock;
  std::map<UTF16String, std::shared_ptr<Transfer>> map;       // asset downloads CancelDownload reaches
  std::map<UTF16String, std::shared_ptr<Transfer>> underWay;  // every download until its callback
  std::mutex managerMutex;
  boost::shared_ptr<HTTPDownloadManager> manager;
};

// Never destroyed: streams that end while the process exits still find the maps. The manager itself goes
// with the library's static destruction.
Downloads& TheDownloads() {
  static Downloads* const downloads = new Downloads();
  return *downloads;
}

struct ReleaseManagerAtExit {
  ~ReleaseManagerAtExit() {
    boost::shared_ptr<HTTPDownloadManager> released;
    Downloads& d = TheDownloads();
    std::lock_guard guard(d.managerMutex);
    released.swap(d.manager);
  }
} gReleaseManagerAtExit;

boost::shared_ptr<HTTPDownloadManager> SharedManager() {
  Downloads& d = TheDownloads();
  std::lock_guard guard(d.managerMutex);
  if (!d.manager) {
    d.manager = boost::make_shared<HTTPDownloadManager>(HTTPDownloadManager::kDefaultMaxConcurrentRequests,
                                                        HTTPDownloadManager::kDefaultChunkSize);
  }
  return d.manager;
}

// The transfer of a new download to `destination`; empty when that destination has one under way.
std::shared_ptr<Transfer> Reserve(Transfer::Kind kind, const UTF16String& destination,
                                  std::function<void(bool)> report) {
  auto transfer = std::make_shared<Transfer>(kind, destination, std::move(report));
  Downloads& d = TheDownloads();
  MapLock lock(d.mapLock, {}, kMapLockTimeoutMs);
  if (!d.underWay.emplace(destination, transfer).second) return {};
  if (kind == Transfer::Kind::kAsset) d.map.emplace(destination, transfer);
  return transfer;
}

void Transfer::Finish(bool succeeded) {
  if (mFinished.exchange(true)) return;
  {
    Downloads& d = TheDownloads();
    MapLock lock(d.mapLock, {}, kMapLockTimeoutMs);
    for (auto* entries : {&d.map, &d.underWay}) {
      const auto found = entries->find(destination);
      if (found != entries->end() && found->second.get() == this) entries->erase(found);
    }
  }
  try {
    mReport(succeeded);
  } catch (const std::exception& error) {
    ZORV_ASSERT_MSG(false, "download callback failed: " << error.what());
  } catch (...) {
    ZORV_ASSERT_MSG(false, "download callback failed");
  }
}

void Transfer::Start(const ImmutableString& url, const File& output) {
  if (Cancelled()) return Finish(false);
  const auto manager = SharedManager();
  const auto stream = manager->NewDownload(url, output, {}, false, false);
  {
    std::lock_guard guard(mMutex);
    mStream = stream;
    mManager = manager;
  }
  // The stream holds its listeners, and this transfer holds the stream: the completion holds it weakly.
  // It judges the stream the signal names, which is the replacement of a download paused from its item.
  const std::weak_ptr<Transfer> weak = weak_from_this();
  stream->GetDownloadCompleteSignal().Connect(
      [weak](const boost::shared_ptr<HTTPDownloadManager>&, const boost::shared_ptr<HTTPDownloadStream>& ended) {
        if (const auto transfer = weak.lock()) transfer->Finish(ended && ended->Succeeded());
      });
  bool refused = false;
  {
    std::lock_guard guard(mMutex);
    refused = mCancelled;
    if (!refused) mPhase = Phase::kStarting;
  }
  if (refused) return Abandon();
  stream->StartDownload();  // may end the stream, and call back, before it returns
  bool cancelled = false;
  {
    std::lock_guard guard(mMutex);
    mPhase = Phase::kStarted;
    cancelled = mCancelled;
  }
  if (cancelled) CancelStream();  // the cancel came while the stream was starting
}

void Transfer::Abandon() {
  boost::shared_ptr<HTTPDownloadStream> stream;
  boost::shared_ptr<HTTPDownloadManager> manager;
  {
    std::lock_guard guard(mMutex);
    if (mPhase == Phase::kStarted) return;
    stream = mStream;
    manager = mManager.lock();
  }
  if (stream && manager) manager->RemoveDownload(stream);
  Finish(false);
}

void Transfer::Cancel() {
  bool started = false;
  {
    std::lock_guard guard(mMutex);
    if (mCancelled) return;
    mCancelled = true;
    started = mPhase == Phase::kStarted;
  }
  // Not started: the start refuses, or cancels once StartDownload has returned.
  if (started) CancelStream();
}

void Transfer::CancelStream() {
  boost::shared_ptr<HTTPDownloadStream> stream;
  {
    std::lock_guard guard(mMutex);
    stream = mStream;
  }
  const auto current = stream->GetCurrentStream();
  if (!current) return Finish(false);  // a paused download whose manager is gone
  current->CancelDownload();  // its end, at once or from the run, reaches the completion
}

// Resolves the dot segments of a path followed by its query.
std::string RemoveDotSegments(std::string_view target) {
  const std::size_t queryAt = target.find('?');
  const std::string_view path = target.substr(0, queryAt);
  std::vector<std::string_view> kept;
  std::size_t at = path.empty() ? 0 : 1;
  while (at <= path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view segment = path.substr(at, end - at);
    const bool last = end == path.size();
    if (segment == "." || segment == "..") {
      if (segment == ".." && !kept.empty()) kept.pop_back();
      if (last) kept.emplace_back();
    } else {
      kept.push_back(segment);
    }
    at = end + 1;
  }
  std::string out;
  for (const std::string_view segment : kept) {
    out += '/';
    out += segment;
  }
  if (out.empty()) out = "/";
  if (queryAt != std::string_view::npos) out += target.substr(queryAt);
  return out;
}

bool HasScheme(std::string_view reference) {
  const std::size_t colon = reference.find(':');
  if (colon == 0 || colon == std::string_view::npos || !std::isalpha(static_cast<unsigned char>(reference[0]))) {
    return false;
  }
  for (std::size_t i = 1; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(reference[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Steps 3 to 8 of an asset download: the redirection and the transfer.
void TransferAsset(const std::shared_ptr<Transfer>& transfer, const ImmutableString& assetURL, const UTF8String& token,
                   const std::shared_ptr<ClientPictalConnection>& connection) {
  if (assetURL.empty() || transfer->Cancelled()) return transfer->Finish(false);
  const PictalGETOutcome outcome = PictalBlockingGET(assetURL, BuildPictalHeaders(connection, token), false);
  const std::int32_t status = outcome.response ? outcome.response->GetStatus() : 0;
  if (status == 401) ForgetRejectedPictalToken(connection, token);
  if (!outcome.started || status < 300 || status > 399) {
    ZORV_TRACE(1, kTraceChannel,
               "asset request " << Redacted(assetURL.AsStringView()) << " ended with status " << status << "\r\n");
    return transfer->Finish(false);
  }
  try {
    const UTF8String mediaURL = ResolveRedirection(
        assetURL.ToUTF8String(), zorvcore::Std8ToUTF8String(outcome.response->GetHeader("LOCATION")));
    if (mediaURL.empty()) {
      ZORV_TRACE(1, kTraceChannel,
                 "asset request " << Redacted(assetURL.AsStringView()) << ": no usable redirection\r\n");
      return transfer->Finish(false);
    }
    transfer->Start(ImmutableString(mediaURL), File(transfer->destination, kStorageType));
  } catch (const std::runtime_error& error) {
    ZORV_ASSERT_MSG(false, "Exception caught in zorvappsupport::pictal::DownloadPictalAssetInternal with error "
                               << error.what());
    transfer->Abandon();
  } catch (...) {
    ZORV_ASSERT_MSG(false, "Exception caught in zorvappsupport::pictal::DownloadPictalAssetInternal");
    transfer->Abandon();
  }
}

std::shared_ptr<Transfer> ReserveAsset(const UTF16String& destination,
                                       const std::shared_ptr<AssetDownloadCallback>& callback) {
  auto report = [callback](bool succeeded) { Call(callback, succeeded); };
  if (destination.empty()) {
    report(false);
    return {};
  }
  auto transfer = Reserve(Transfer::Kind::kAsset, destination, report);
  if (!transfer) {
    ZORV_TRACE(1, kTraceChannel, "a download to this destination is under way: refused\r\n");
    report(false);
  }
  return transfer;
}

}  // namespace

UTF8String ResolveRedirection(const UTF8String& base, const UTF8String& location) {
  const std::string_view reference = zorvcore::AsStringView(location);
  if (reference.empty()) return {};
  for (const char c : reference) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return {};
  }
  const auto baseParts = zorvnet::http::SplitURL(zorvcore::AsStringView(base));
  if (!baseParts) return {};
  std::string origin = baseParts->scheme + "://" + baseParts->host;
  if (baseParts->port) origin += ":" + std::to_string(*baseParts->port);
  std::string basePath = baseParts->path.substr(0, baseParts->path.find_first_of("?#"));
  if (basePath.empty()) basePath = "/";

  std::string target;
  if (HasScheme(reference)) {
    target = reference;
  } else if (reference.starts_with("//")) {
    target = baseParts->scheme + ":" + std::string(reference);
  } else if (reference.front() == '/') {
    target = origin + RemoveDotSegments(reference);
  } else if (reference.front() == '?' || reference.front() == '#') {
    target = origin + basePath + std::string(reference);
  } else {
    target = origin + RemoveDotSegments(basePath.substr(0, basePath.rfind('/') + 1) + std::string(reference));
  }
  target = target.substr(0, target.find('#'));  // a fragment is never sent
  const auto parts = zorvnet::http::SplitURL(target);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https")) return {};
  if (baseParts->scheme == "https" && parts->scheme != "https") return {};
  return zorvcore::Std8ToUTF8String(target);
}

ImmutableString BuildPictalAssetURL(const UTF16String& contentID, LicenseType inLicenseType,
                                    const std::shared_ptr<ClientPictalConnection>& connection) {
  int licenseNumber = 1;
  if (inLicenseType == LicenseType::kExtended) {
    licenseNumber = 2;
  } else {
    ZORV_ASSERT_MSG(inLicenseType == LicenseType::kStandard,
                    "Unexpected license type " << static_cast<int>(inLicenseType)
                                               << ". Will use Standard license download URL.");
  }
  const UTF8String id = zorvcore::UTF16to8(contentID);
  const std::string_view plain = zorvcore::AsStringView(id);
  if (plain.empty() || plain == "." || plain == "..") return {};  // would name another path
  const ImmutableString base = PictalWebURL(kAssetDownloadPath);
  if (base.empty()) return {};
  UTF8String url = base.ToUTF8String();
  url += u8'/';
  url += URLEncode(id);
  url += u8'/';
  url += zorvcore::Std8ToUTF8String(std::to_string(licenseNumber));
  return UpdateURLAuthority(connection, ImmutableString(url));
}

void DownloadPictalAssetInternal(const ImmutableString& assetURL, const UTF16String& destination,
                                 const UTF8String& token, const std::shared_ptr<ClientPictalConnection>& connection,
                                 const std::shared_ptr<AssetDownloadCallback>& callback) {
  if (const auto transfer = ReserveAsset(destination, callback)) TransferAsset(transfer, assetURL, token, connection);
}

void DownloadPictalAsset(const UTF16String& contentID, const UTF16String& destination,
                         const std::shared_ptr<ClientPictalConnection>& connection, bool alreadyLicensed,
                         const std::shared_ptr<AssetDownloadCallback>& callback) {
  if (contentID.empty()) return Call(callback, false);
  const auto transfer = ReserveAsset(destination, callback);
  if (!transfer) return;
  UTF8String token;
  if (!GetPictalAccessTokenSynchronous(connection, token) || transfer->Cancelled()) return transfer->Finish(false);
  ImmutableString url;
  if (alreadyLicensed) {
    url = BuildPictalAssetURL(contentID, LicenseType::kStandard, connection);
  } else {
    LicenseResponse licensed;
    if (PurchaseLicense(contentID, token, connection, licensed)) {
      const auto item = licensed.mContents.find(zorvcore::UTF16to8(contentID));
      if (item != licensed.mContents.end() && !item->second.mPurchaseDetails.mLicense.empty() &&
          !item->second.mPurchaseDetails.mURL.empty()) {
        url = UpdateURLAuthority(connection, item->second.mPurchaseDetails.mURL);
      }
    }
  }
  TransferAsset(transfer, url, token, connection);
}

void DownloadLicensedPictalAsset(const ImmutableString& assetURL, const UTF16String& destination,
                                 const std::shared_ptr<ClientPictalConnection>& connection,
                                 const std::shared_ptr<AssetDownloadCallback>& callback) {
  const auto transfer = ReserveAsset(destination, callback);
  if (!transfer) return;
  UTF8String token;
  if (!GetPictalAccessTokenSynchronous(connection, token)) return transfer->Finish(false);
  TransferAsset(transfer, assetURL, token, connection);
}

void DownloadMediaFromURL(const UTF8String& url, const UTF8String& destination,
                          const std::shared_ptr<MediaDownloadCallback>& callback) {
  auto report = [callback, url](bool succeeded) { Call(callback, succeeded, url); };
  if (url.empty() || destination.empty()) return report(false);
  const auto transfer = Reserve(Transfer::Kind::kMedia, zorvcore::UTF8to16(destination), report);
  if (!transfer) return report(false);
  try {
    transfer->Start(ImmutableString(url), File(zorvcore::UTF8StringView(destination), kStorageType));
  } catch (const boost::bad_any_cast& error) {
    ZORV_ASSERT_MSG(false, "Exception caught in zorvappsupport::pictal::DownloadMediaFromURL with error "
                               << error.what());
    transfer->Abandon();
  } catch (...) {
    ZORV_ASSERT_MSG(0, "");
    transfer->Abandon();
  }
}

void CancelDownload(const UTF16String& destination) {
  if (destination.empty()) return;
  std::shared_ptr<Transfer> transfer;
  {
    Downloads& d = TheDownloads();
    MapLock lock(d.mapLock, {}, kMapLockTimeoutMs);
    const auto found = d.map.find(destination);
    if (found == d.map.end()) return;
    transfer = found->second;
    d.map.erase(found);
  }
  transfer->Cancel();
}

void FlushMediaDownloads() {
  Downloads& d = TheDownloads();
  boost::shared_ptr<HTTPDownloadManager> released;
  {
    std::lock_guard guard(d.managerMutex);
    released.swap(d.manager);  // the next download makes a new manager
  }
  std::vector<std::shared_ptr<Transfer>> transfers;
  {
    MapLock lock(d.mapLock, {}, kMapLockTimeoutMs);
    d.map.clear();
    for (const auto& entry : d.underWay) transfers.push_back(entry.second);
  }
  for (const auto& transfer : transfers) transfer->Cancel();
  if (released) released->FlushAllDownloads();
  // What no stream ended (a download still asking for its redirection, or one the flush gave up on) ends here.
  for (const auto& transfer : transfers) transfer->Finish(false);
}

std::shared_ptr<zorvnet::Response> FetchResponseForURL(const UTF8String& url) {
  if (url.empty()) return {};
  const PictalGETOutcome outcome = PictalBlockingGET(ImmutableString(url), {});
  return outcome.started ? outcome.response : nullptr;
}

boost::shared_ptr<HTTPDownloadManager> GetPictalDownloadManager() {
  Downloads& d = TheDownloads();
  std::lock_guard guard(d.managerMutex);
  return d.manager;
}

std::size_t MappedPictalDownloadCount() {
  Downloads& d = TheDownloads();
  MapLock lock(d.mapLock, {}, kMapLockTimeoutMs);
  return d.map.size();
}

std::size_t PictalDownloadsUnderWay() {
  Downloads& d = TheDownloads();
  MapLock lock(d.mapLock, {}, kMapLockTimeoutMs);
  return d.underWay.size();
}

}  // namespace zorvappsupport::pictal
