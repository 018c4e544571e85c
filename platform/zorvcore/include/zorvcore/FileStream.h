#pragma once
// Byte streams on files. IPlatformByteStream reads, OPlatformByteStream writes; both keep a position and close
// the file when destroyed. Failures throw file_exception naming the file. One thread at a time per stream.
//
// Strings go through operator<< / operator>> as a 32-bit little-endian byte count followed by the bytes.

#include <cstdint>
#include <string>
#include <string_view>

#include <zorvcore/File.h>

namespace zorvcore::filesupport {

// Flags of the byte streams.
enum ByteStreamFlags : std::uint32_t {
  kByteStreamDefault = 0,
  // Output: open an existing file without truncating it (it is still made when missing).
  kByteStreamKeepContent = 1,
};

class IPlatformByteStream {
 public:
  IPlatformByteStream(const File& file, std::uint32_t flags = kByteStreamDefault);
  ~IPlatformByteStream();
  IPlatformByteStream(const IPlatformByteStream&) = delete;
  IPlatformByteStream& operator=(const IPlatformByteStream&) = delete;

  std::uint64_t Length() const;
  std::uint64_t GetPosition() const noexcept { return mPosition; }
  void SetPosition(std::uint64_t position) noexcept { mPosition = position; }
  // Reads up to `length` bytes at the position and advances it; fewer only at the end of the file.
  std::uint32_t ReadBlock(void* buffer, std::uint32_t length);
  // Reads exactly `length` bytes or throws.
  void ReadExactly(void* buffer, std::uint32_t length);
  const File& GetFile() const noexcept { return mFile; }

 private:
  File mFile;
  int mDescriptor = -1;
  std::uint64_t mPosition = 0;
};

class OPlatformByteStream {
 public:
  OPlatformByteStream(const File& file, std::uint32_t flags = kByteStreamDefault);
  ~OPlatformByteStream();
  OPlatformByteStream(const OPlatformByteStream&) = delete;
  OPlatformByteStream& operator=(const OPlatformByteStream&) = delete;

  std::uint64_t Length() const;
  // Makes the file `length` bytes long (new bytes read as 0); with `reserveSpace` the disk space is allocated
  // at once, so that a full disk fails here and not in a later write.
  void SetLength(std::uint64_t length, bool reserveSpace);
  std::uint64_t GetPosition() const noexcept { return mPosition; }
  void SetPosition(std::uint64_t position) noexcept { mPosition = position; }
  // Writes all `length` bytes at the position and advances it.
  void WriteBlock(const void* data, std::uint32_t length);
  // Pushes the written bytes to the disk (fsync).
  void Sync();
  const File& GetFile() const noexcept { return mFile; }

 private:
  File mFile;
  int mDescriptor = -1;
  std::uint64_t mPosition = 0;
};

OPlatformByteStream& operator<<(OPlatformByteStream& stream, std::string_view text);
// Throws file_exception when the stream ends before the string does.
IPlatformByteStream& operator>>(IPlatformByteStream& stream, std::string& text);

}  // namespace zorvcore::filesupport
