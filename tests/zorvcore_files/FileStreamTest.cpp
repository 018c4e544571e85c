// Byte streams: strings in and out, positioned writes into a sized file, and damaged input.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include <zorvcore/Errors.h>
#include <zorvcore/FileStream.h>

#include "FilesTestFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace zorvcore::filesupport;
using FileStreamTest = zorvtest::FilesTestFolder;

// Writes files through OPlatformByteStream and reads them back through IPlatformByteStream or as
// plain text, checking content, position and length. A string is stored behind its count, which is
// why damaged counts get a test of their own. The output streams that are read back by another
// stream are closed first, by the end of an inner scope.
TEST_F(FileStreamTest, StringsReadBackExactly) {
  const File file(mFolder / "id.dat");
  // The length is given for the string with a nul, which would otherwise end there. 70000
  // characters exceed what a 16-bit count could hold (65535).
  const std::string strings[] = {"", "8c1b7a2e-0d4f-4f5e-9a51-3b6c2d1e0f9a", std::string("nul\0inside", 10),
                                 std::string(70000, 'x')};
  {
    OPlatformByteStream out(file);
    for (const std::string& text : strings) out << text;
  }
  IPlatformByteStream in(file);
  for (const std::string& expected : strings) {
    std::string text = "junk";
    in >> text;
    EXPECT_EQ(text, expected);
  }
  // Nothing may be left over, so reading took exactly the bytes that were written.
  EXPECT_EQ(in.GetPosition(), in.Length());
}

TEST_F(FileStreamTest, DamagedStringFailsCleanly) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The count takes four bytes. The first two cases end before it is complete; the last two
  // promise more than the three characters that follow.
  const Case cases[] = {
      {"empty file", ""},
      {"short count", std::string("\x05\x00", 2)},
      {"count past the end", std::string("\x10\x00\x00\x00", 4) + "abc"},
      {"huge count", std::string("\xff\xff\xff\xff", 4) + "abc"},
  };
  for (const Case& c : cases) {
    const fs::path path = mFolder / "damaged.dat";
    WriteText(path, c.bytes);
    IPlatformByteStream in{File(path)};
    std::string text = "unchanged";
    EXPECT_THROW(in >> text, file_exception) << c.what;
    // A failed read must leave the target as it was, not half filled.
    EXPECT_EQ(text, "unchanged") << c.what;
  }
}

TEST_F(FileStreamTest, KeepContentFlagWritesIntoExistingFile) {
  const File file(mFolder / "part.bin");
  WriteText(file.GetPath(), "0123456789");
  {
    OPlatformByteStream out(file, kByteStreamKeepContent);
    // Writing at offset 4 replaces bytes 4 and 5 and leaves the rest: 0123, ab, 6789.
    out.SetPosition(4);
    out.WriteBlock("ab", 2);
  }
  EXPECT_EQ(ReadText(file.GetPath()), "0123ab6789");
  { OPlatformByteStream truncating(file); }
  EXPECT_EQ(ReadText(file.GetPath()), "");
}

TEST_F(FileStreamTest, SizedFileTakesChunksInAnyOrder) {
  const File file(mFolder / "chunks.bin");
  OPlatformByteStream out(file, kByteStreamKeepContent);
  // The full length is set first, so the last chunk can be written first at offset 2 * 3 = 6,
  // inside the file.
  out.SetLength(9, true);
  EXPECT_EQ(out.Length(), 9u);
  for (int chunk : {2, 0, 1}) {
    const std::string body(3, static_cast<char>('a' + chunk));
    out.SetPosition(static_cast<std::uint64_t>(chunk) * 3);
    out.WriteBlock(body.data(), 3);
  }
  // The stream is still open when the file is read, so its writes are pushed out here.
  out.Sync();
  EXPECT_EQ(ReadText(file.GetPath()), "aaabbbccc");
}

TEST_F(FileStreamTest, ReadBlockStopsAtTheEnd) {
  const File file(mFolder / "short.txt");
  WriteText(file.GetPath(), "abcde");
  IPlatformByteStream in(file, 1);
  char buffer[16] = {};
  in.SetPosition(2);
  // Of 5 bytes, 3 remain after position 2. The buffer was zeroed, so the text compared next ends
  // after them.
  EXPECT_EQ(in.ReadBlock(buffer, sizeof buffer), 3u);
  EXPECT_EQ(std::string(buffer), "cde");
  // At the end, ReadBlock reports 0 bytes, whereas ReadExactly treats too few as an error.
  EXPECT_EQ(in.ReadBlock(buffer, sizeof buffer), 0u);
  EXPECT_THROW(in.ReadExactly(buffer, 1), file_exception);
}

TEST_F(FileStreamTest, OpeningWhatIsNoFileThrows) {
  EXPECT_THROW(IPlatformByteStream{File(mFolder / "missing")}, file_exception);
  EXPECT_THROW(IPlatformByteStream{File(mFolder)}, file_exception);
  EXPECT_THROW(OPlatformByteStream{File(mFolder)}, file_exception);
  // Opening a stream does not create the missing parent folder, unlike File's Create.
  EXPECT_THROW(OPlatformByteStream{File(mFolder / "no-folder" / "f")}, file_exception);
  EXPECT_THROW(IPlatformByteStream{File()}, file_exception);
  // A FIFO would block an ordinary open until a writer came.
  ASSERT_EQ(::mkfifo((mFolder / "fifo").c_str(), 0600), 0);
  EXPECT_THROW(IPlatformByteStream{File(mFolder / "fifo")}, file_exception);
  EXPECT_THROW(OPlatformByteStream{File(mFolder / "fifo")}, file_exception);
}

}  // namespace
