#pragma once
// HTTPDownloadState and HTTPChunk: the resumable part of one download (its URL, headers, output, size, entity
// tag, saved byte count, chunk plan and partial file) and their JSON form, the resume state of a paused
// download.
//
// Contract:
// - Plain values; the stream that owns one guards it with its own lock. The two sizes are atomic so that the
//   transfer may count saved bytes while another thread reads them.
// - ConvertHTTPDownloadStateToJSON never writes the value of a secret header (IsSecretHeaderName of zorvnet):
//   such headers are left out of the text and kept in memory by whoever pauses.
// - The readers throw std::bad_any_cast for a value of the wrong JSON type (or a header entry with fewer than
//   two strings); a missing key is reported as an assertion "Unable to find key: <key>" and read as its
//   default. Plans of more than 512 chunks are converted in parallel on the CPU-bound executor.

#include <any>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>

#include <zorvcore/File.h>
#include <zorvcore/Guid.h>
#include <zorvcore/ImmutableString.h>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/twisted/defer.h"

namespace zorvappsupport::http {

using zorvcore::ImmutableString;
using zorvcore::filesupport::File;
using zorvcore::utility::Guid;
using RequestHeaders = std::multimap<ImmutableString, ImmutableString>;

struct ZORVAPPSUPPORT_API HTTPChunk {
  std::uint64_t mStartByte = 0;
  std::uint64_t mEndByte = 0;  // inclusive
  bool mComplete = false;
  Guid mRequestID = Guid::CreateUnique();
  boost::shared_ptr<twisted::defer> mChunkDeferred;
};

struct ZORVAPPSUPPORT_API HTTPDownloadState {
  HTTPDownloadState() = default;
  HTTPDownloadState(const HTTPDownloadState& other) { *this = other; }
  HTTPDownloadState& operator=(const HTTPDownloadState& other);

  ImmutableString mUrl;
  RequestHeaders mHeaders;
  File mOutput;
  boost::posix_time::ptime mStarted;  // not-a-date-time until a start
  std::atomic<std::uint64_t> mSize{0};
  std::string mETag;
  std::atomic<std::uint64_t> mDownloadedSize{0};
  std::vector<HTTPChunk> mChunks;
  File mTempFile;
};

// The partial file of `output`: its name followed by ".download.bin", in its folder.
ZORVAPPSUPPORT_API File PartialFileFor(const File& output);

ZORVAPPSUPPORT_API std::any ConvertHTTPChunkToJSON(const HTTPChunk& chunk);
ZORVAPPSUPPORT_API HTTPChunk ConvertJSONToHTTPChunk(const std::any& json);
ZORVAPPSUPPORT_API std::any ConvertHTTPDownloadStateToJSON(const HTTPDownloadState& state);
ZORVAPPSUPPORT_API HTTPDownloadState ConvertJSONToHTTPDownloadState(const std::any& json);

}  // namespace zorvappsupport::http
