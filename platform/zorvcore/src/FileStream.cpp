/*
 * Reads and writes regular files in blocks through a descriptor that each stream opens in its
 * constructor and closes in its destructor. The streams keep their own position and pass it to
 * pread and pwrite, so the descriptor's offset plays no part. Failures are thrown with the file's
 * path. The string operators build on the block calls and store a four-byte length before the
 * text.
 */
#include <zorvcore/FileStream.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "FileErrors.h"

namespace zorvcore::filesupport {
namespace {

using detail::ThrowFileError;

// Opens a regular file only (O_NONBLOCK keeps a FIFO from blocking the open; it means nothing for files).
int OpenFile(const File& file, int openFlags) {
  // Each failure below closes the descriptor before throwing: when a stream's constructor throws,
  // its destructor does not run.
  if (file.IsEmpty()) ThrowFileError(file.GetPath(), "open (empty path)", 0);
  const int descriptor = ::open(file.GetPath().c_str(), openFlags | O_CLOEXEC | O_NONBLOCK, 0666);
  if (descriptor < 0) ThrowFileError(file.GetPath(), "open", errno);
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(descriptor);
    ThrowFileError(file.GetPath(), "open", error);
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(descriptor);
    ThrowFileError(file.GetPath(), "open (not a file)", 0);
  }
  return descriptor;
}

std::uint64_t DescriptorLength(int descriptor, const File& file) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) ThrowFileError(file.GetPath(), "stat", errno);
  return static_cast<std::uint64_t>(status.st_size);
}

void CloseDescriptor(int& descriptor) {
  if (descriptor >= 0) ::close(descriptor);
  // With -1 stored, a second call does nothing.
  descriptor = -1;
}

}  // namespace

IPlatformByteStream::IPlatformByteStream(const File& file, std::uint32_t)
    : mFile(file), mDescriptor(OpenFile(file, O_RDONLY)) {}

IPlatformByteStream::~IPlatformByteStream() { CloseDescriptor(mDescriptor); }

std::uint64_t IPlatformByteStream::Length() const { return DescriptorLength(mDescriptor, mFile); }

// Returns fewer bytes than asked only at the end of the file; short reads are continued and
// interrupted ones repeated. The position moves with each piece, so it also counts what was read
// before an error.
std::uint32_t IPlatformByteStream::ReadBlock(void* buffer, std::uint32_t length) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::uint32_t done = 0;
  while (done < length) {
    const ssize_t count = ::pread(mDescriptor, bytes + done, length - done, static_cast<off_t>(mPosition));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) ThrowFileError(mFile.GetPath(), "read", errno);
    if (count == 0) break;
    done += static_cast<std::uint32_t>(count);
    mPosition += static_cast<std::uint64_t>(count);
  }
  return done;
}

// When the file ends early, the buffer already holds the bytes that were there and the position
// has moved past them.
void IPlatformByteStream::ReadExactly(void* buffer, std::uint32_t length) {
  if (ReadBlock(buffer, length) != length) ThrowFileError(mFile.GetPath(), "read (file ends early)", 0);
}

// The file is created if missing and emptied unless kByteStreamKeepContent is set.
OPlatformByteStream::OPlatformByteStream(const File& file, std::uint32_t flags)
    : mFile(file),
      mDescriptor(OpenFile(file, O_WRONLY | O_CREAT | ((flags & kByteStreamKeepContent) != 0 ? 0 : O_TRUNC))) {}

OPlatformByteStream::~OPlatformByteStream() { CloseDescriptor(mDescriptor); }

std::uint64_t OPlatformByteStream::Length() const { return DescriptorLength(mDescriptor, mFile); }

void OPlatformByteStream::SetLength(std::uint64_t length, bool reserveSpace) {
  if (::ftruncate(mDescriptor, static_cast<off_t>(length)) != 0) ThrowFileError(mFile.GetPath(), "resize", errno);
  if (reserveSpace && length > 0) {
    // posix_fallocate returns its error code and does not set errno.
    const int error = ::posix_fallocate(mDescriptor, 0, static_cast<off_t>(length));
    // File systems without allocation support report EOPNOTSUPP; the size is set all the same.
    if (error != 0 && error != EOPNOTSUPP && error != EINVAL) ThrowFileError(mFile.GetPath(), "allocate", error);
  }
}

void OPlatformByteStream::WriteBlock(const void* data, std::uint32_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::uint32_t done = 0;
  while (done < length) {
    const ssize_t count = ::pwrite(mDescriptor, bytes + done, length - done, static_cast<off_t>(mPosition));
    if (count < 0 && errno == EINTR) continue;
    // A write of zero bytes sets no errno and would repeat forever, so it is reported as a full
    // disk.
    if (count <= 0) ThrowFileError(mFile.GetPath(), "write", count < 0 ? errno : ENOSPC);
    done += static_cast<std::uint32_t>(count);
    mPosition += static_cast<std::uint64_t>(count);
  }
}

void OPlatformByteStream::Sync() {
  if (::fsync(mDescriptor) != 0) ThrowFileError(mFile.GetPath(), "sync", errno);
}

OPlatformByteStream& operator<<(OPlatformByteStream& stream, std::string_view text) {
  // The length must fit the 32-bit header.
  if (text.size() > UINT32_MAX) ThrowFileError(stream.GetFile().GetPath(), "write (string too long)", 0);
  const auto size = static_cast<std::uint32_t>(text.size());
  // Lowest byte first, whatever the machine's byte order: 300 characters give 44, 1, 0, 0.
  const std::array<unsigned char, 4> header = {static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                                               static_cast<unsigned char>(size >> 16),
                                               static_cast<unsigned char>(size >> 24)};
  stream.WriteBlock(header.data(), header.size());
  stream.WriteBlock(text.data(), size);
  return stream;
}

IPlatformByteStream& operator>>(IPlatformByteStream& stream, std::string& text) {
  std::array<unsigned char, 4> header{};
  stream.ReadExactly(header.data(), header.size());
  // The top byte is widened to unsigned first, as 128 or more shifted by 24 would not fit an int.
  // In the check below, a file of 100 bytes read up to 10 allows at most 90; std::min keeps the
  // subtraction from wrapping when the position is past the end.
  const std::uint32_t size = header[0] | (header[1] << 8) | (header[2] << 16) | (std::uint32_t{header[3]} << 24);
  // A count beyond the end of the file is damage, not a reason to allocate gigabytes.
  if (size > stream.Length() - std::min(stream.Length(), stream.GetPosition())) {
    ThrowFileError(stream.GetFile().GetPath(), "read (string longer than the file)", 0);
  }
  // Filled separately, so that text keeps its old value if the read throws.
  std::string value(size, '\0');
  stream.ReadExactly(value.data(), size);
  text = std::move(value);
  return stream;
}

}  // namespace zorvcore::filesupport
