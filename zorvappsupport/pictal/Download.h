#pragma once
// Downloads of Pictal assets and of plain media files to a destination path, through one download manager
// that the process shares (5 concurrent chunk requests, 5,242,880-byte chunks), made on first use and released
// by FlushMediaDownloads. An asset download resolves its asset URL (built for an asset already licensed, or
// returned by licensing it), asks that URL for its redirection, and downloads the media URL the answer names
// with a progress item; the host can cancel it by its destination, flush every download, download any media
// URL, or fetch one response synchronously.
//
// Contract:
// - Every download call ends in exactly one call of its callback (when the shared pointer and the function
//   are both non-empty): false at once when it cannot start (no token, no URL, a refused licence, an answer
//   that is not a usable redirection, a destination that already has a download under way), else from the
//   end of the transfer, true only when the file was written whole. A download paused from its progress item
//   calls back when the resumed download ends; CancelDownload and FlushMediaDownloads end it with false.
// - Threads: the download calls block their caller while the token (up to 50 s), the licence and the
//   redirection (each up to the query time-out plus a day) are awaited; not for the host's user-interface
//   thread. The transfer runs on the manager's executors; its callback runs on the thread that ends the
//   stream (an executor thread, or the thread of CancelDownload or FlushMediaDownloads). FlushMediaDownloads
//   blocks until the manager's streams have ended (at most 60 s). Any function may be called from any thread
//   and from a callback.
// - No callback runs under a lock of this client, of the manager or of a stream.
// - At most one download per destination (UTF-16, compared code unit by code unit) from its call until its
//   callback: a second one is refused before any request and touches neither the first nor its files.
// - Secrets: the bearer token, API key and product go only with the asset request; the media requests, the
//   resume state and FetchResponseForURL carry none of them.

#include <cstddef>
#include <functional>
#include <memory>

#include <boost/shared_ptr.hpp>

#include <zorvcore/ImmutableString.h>
#include <zorvcore/Strings.h>
#include <zorvnet/Response.h>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/http/HTTPDownloadManager.h"
#include "zorvappsupport/pictal/PictalTypes.h"

namespace zorvappsupport::pictal {

using zorvcore::UTF16String;

using AssetDownloadCallback = std::function<void(bool succeeded)>;
using MediaDownloadCallback = std::function<void(bool succeeded, const UTF8String& url)>;

// Downloads the asset `contentID` to `destination`; licenses it first unless `alreadyLicensed`.
ZORVAPPSUPPORT_API void DownloadPictalAsset(const UTF16String& contentID, const UTF16String& destination,
                                            const std::shared_ptr<ClientPictalConnection>& connection,
                                            bool alreadyLicensed,
                                            const std::shared_ptr<AssetDownloadCallback>& callback);
// Downloads from an asset URL the host already holds (sent as given, no host override).
ZORVAPPSUPPORT_API void DownloadLicensedPictalAsset(const ImmutableString& assetURL, const UTF16String& destination,
                                                    const std::shared_ptr<ClientPictalConnection>& connection,
                                                    const std::shared_ptr<AssetDownloadCallback>& callback);
// Downloads `url` to `destination` (UTF-8 path) without any credential; the callback also gets the URL.
ZORVAPPSUPPORT_API void DownloadMediaFromURL(const UTF8String& url, const UTF8String& destination,
                                             const std::shared_ptr<MediaDownloadCallback>& callback);
// Cancels the asset download to `destination`; nothing when there is none.
ZORVAPPSUPPORT_API void CancelDownload(const UTF16String& destination);
// Cancels every download, waits for the manager's streams to end, and releases the manager.
ZORVAPPSUPPORT_API void FlushMediaDownloads();
// A blocking GET of `url` without any header; the response whatever its status, empty when nothing was sent
// or nothing arrived within the query time-out. An answer over 64 MiB fails as a transport failure.
ZORVAPPSUPPORT_API std::shared_ptr<zorvnet::Response> FetchResponseForURL(const UTF8String& url);

// For diagnostics and tests: the shared manager now (empty before the first download and after a flush), the
// asset downloads that CancelDownload can reach, and the downloads whose callback is still due.
ZORVAPPSUPPORT_API boost::shared_ptr<http::HTTPDownloadManager> GetPictalDownloadManager();
ZORVAPPSUPPORT_API std::size_t MappedPictalDownloadCount();
ZORVAPPSUPPORT_API std::size_t PictalDownloadsUnderWay();

// The download URL of an asset: the web host's "/Rest/Libraries/Download/<id>/<licence number>" (2 for
// kExtended, 1 otherwise; another type than kStandard or kExtended asserts), the id percent-encoded as one
// path segment, through the connection's host override. Empty for an empty id, "." or "..".
ImmutableString BuildPictalAssetURL(const UTF16String& contentID, LicenseType licenseType,
                                    const std::shared_ptr<ClientPictalConnection>& connection);
// The redirection request and the transfer of an asset download; see the contract above.
void DownloadPictalAssetInternal(const ImmutableString& assetURL, const UTF16String& destination,
                                 const UTF8String& token, const std::shared_ptr<ClientPictalConnection>& connection,
                                 const std::shared_ptr<AssetDownloadCallback>& callback);
// The URL a redirection's "Location" names, resolved against `base`: empty when it is empty, not http or
// https, https to http, or holds a control character or a space.
UTF8String ResolveRedirection(const UTF8String& base, const UTF8String& location);

}  // namespace zorvappsupport::pictal
