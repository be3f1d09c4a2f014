#include "quorvint/text_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <map>
#include <string>

#include "tests/support/memory_file_ops.h"

namespace qv {
namespace {

using testing::FileCall;
using testing::MemoryFileOps;

constexpr const char* kPath = "OUT.TXT";
constexpr std::size_t kFlushSize = 64 * 1024;  // what the file buffers before it writes

// A TextFile writing into OUT.TXT, a file of a file system in memory whose disk can fill up.
class TextFileTest : public ::testing::Test {
 protected:
  TextFileTest() {
    int error = 0;
    const FileHandle file = ops.open(kPath, OpenMode::create_new, &error);
    EXPECT_NE(file, kNoFile);
    ops.make_everything_durable();
    text.adopt(ops, file);
  }

  // What the file holds so far.
  const std::string& written() const { return ops.files.at(kPath); }
  int calls(FileCall call) const { return ops.count(call); }
  // Writes fail from this offset of OUT.TXT on, as on a disk that fills up there.
  void fill_the_disk_at(std::uint64_t offset) {
    ops.transfer_faults.push_back(
        {.call = FileCall::write_at, .path = kPath, .offset = offset, .error = ENOSPC});
  }

  MemoryFileOps ops;
  TextFile text;
};

TEST_F(TextFileTest, StoresEveryNewlineAsCrLfAndEveryOtherByteAsItStands) {
  text.put("one\ntwo\n\n");
  text.put("a carriage\rreturn, \x1A and \xFE stay\nno line end");
  text.put_stored([](TextBuilder& out) { out.text(", as stored\n"); });
  const std::string stored =
      "one\r\ntwo\r\n\r\na carriage\rreturn, \x1A and \xFE stay\r\nno line end, as stored\n";
  EXPECT_EQ(text.size(), stored.size());  // CR LF counts two
  ASSERT_EQ(text.finish(), 0);
  EXPECT_EQ(written(), stored);
}

TEST_F(TextFileTest, WritesNothingUntilItHoldsTheFlushSize) {
  text.put(std::string(kFlushSize - 3, 'x') + "\n");  // one byte short of it, as stored
  EXPECT_EQ(calls(FileCall::write_at), 0);
  EXPECT_EQ(written(), "");
  text.put("y");
  EXPECT_EQ(calls(FileCall::write_at), 1);
  EXPECT_EQ(written().size(), kFlushSize);
  text.put("z");
  EXPECT_EQ(calls(FileCall::write_at), 1);
  ASSERT_EQ(text.finish(), 0);
  EXPECT_EQ(written(), std::string(kFlushSize - 3, 'x') + "\r\nyz");
}

TEST_F(TextFileTest, ManyFlushesAndShortWritesStoreEveryByteInOrder) {
  ops.max_transfer = 1000;  // every write is cut short, and completed
  std::string expected;
  for (int line = 0; line < 5000; ++line) {
    const std::string text_line = "line " + std::to_string(line) + std::string(line % 90, '-');
    text.put(text_line + "\n");
    expected += text_line + "\r\n";
  }
  EXPECT_EQ(text.size(), expected.size());
  ASSERT_EQ(text.finish(), 0);
  EXPECT_GT(expected.size(), 4 * kFlushSize);
  EXPECT_EQ(written(), expected);
}

TEST_F(TextFileTest, AWriteThatFailsStaysFailedAndNothingIsWrittenAfterIt) {
  fill_the_disk_at(kFlushSize + 100);
  text.put(std::string(kFlushSize, 'a'));  // written whole
  EXPECT_EQ(text.write_error(), 0);
  text.put(std::string(kFlushSize, 'b'));  // the disk fills up 100 bytes into it
  EXPECT_EQ(text.write_error(), ENOSPC);
  const int writes = calls(FileCall::write_at);
  text.put(std::string(kFlushSize, 'c'));
  text.put_stored([](TextBuilder& out) { out.text(std::string(kFlushSize, 'd')); });
  EXPECT_EQ(calls(FileCall::write_at), writes);
  EXPECT_EQ(written(), std::string(kFlushSize, 'a') + std::string(100, 'b'));
  EXPECT_EQ(text.finish(), ENOSPC);
  EXPECT_EQ(calls(FileCall::write_at), writes);
  EXPECT_EQ(calls(FileCall::sync), 0);  // a file known to be short is not made durable
  EXPECT_EQ(ops.open_handles(), 0);
}

TEST_F(TextFileTest, FinishWritesOutSyncsAndClosesTheFile) {
  text.put("the last line\n");
  ASSERT_EQ(text.finish(), 0);
  EXPECT_EQ(written(), "the last line\r\n");
  EXPECT_EQ(calls(FileCall::sync), 1);
  EXPECT_EQ(ops.open_handles(), 0);
  EXPECT_FALSE(text.is_open());
  EXPECT_TRUE(ops.everything_durable());
  text.put("after the end\n");  // a file no longer open takes nothing
  EXPECT_EQ(written(), "the last line\r\n");
}

TEST(TextFileFinishTest, ReportsTheFirstErrorAndAlwaysCloses) {
  struct Case {
    const char* what;
    std::map<FileCall, int> failing;
    int reported;
  };
  // Which calls fail, and what finish() says.
  const Case cases[] = {
      {"the write", {{FileCall::write_at, ENOSPC}}, ENOSPC},
      {"the sync", {{FileCall::sync, EIO}}, EIO},
      {"the close", {{FileCall::close, EBADF}}, EBADF},
      {"the write and the close", {{FileCall::write_at, ENOSPC}, {FileCall::close, EBADF}}, ENOSPC},
      {"the sync and the close", {{FileCall::sync, EIO}, {FileCall::close, EBADF}}, EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileOps ops;
    int error = 0;
    const FileHandle file = ops.open(kPath, OpenMode::create_new, &error);
    ops.fault = [&c](FileCall call, const std::string&) {
      const auto it = c.failing.find(call);
      return it != c.failing.end() ? it->second : 0;
    };
    TextFile text;
    text.adopt(ops, file);
    text.put("buffered\n");
    EXPECT_EQ(text.finish(), c.reported);
    EXPECT_EQ(ops.open_handles(), 0);
  }
}

TEST_F(TextFileTest, CloseDropsWhatIsBuffered) {
  text.put("never written\n");
  text.close();
  EXPECT_EQ(written(), "");
  EXPECT_EQ(calls(FileCall::write_at), 0);
  EXPECT_EQ(ops.open_handles(), 0);
}

std::uint32_t crc_of(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The CRC-32 is taken as the bytes go out, flush by flush, and is what reading the file back
// gives: in pieces larger than the read's own, and in the short reads a file system may give.
TEST_F(TextFileTest, ItsChecksumIsTheStoredFilesAsAReadOfItGivesIt) {
  for (int line = 0; line < 40000; ++line)
    text.put("line " + std::to_string(line) + " of a long log\n");
  ASSERT_EQ(text.finish(), 0);
  ASSERT_GT(written().size(), 3 * 64 * 1024u);
  EXPECT_EQ(text.checksum(), crc_of(written()));
  ops.max_transfer = 1000;
  std::uint32_t read_back = 0;
  ASSERT_EQ(checksum_of_file(ops, kPath, &read_back), 0);
  EXPECT_EQ(read_back, text.checksum());
  ops.files["EMPTY.TXT"] = "";
  ASSERT_EQ(checksum_of_file(ops, "EMPTY.TXT", &read_back), 0);
  EXPECT_EQ(read_back, crc_of(""));
}

TEST(ChecksumOfFileTest, AFileThatCannotBeReadIsItsError) {
  MemoryFileOps ops;
  ops.files["OUT.TXT"] = "bytes";
  ops.directories.insert("A.DIR");
  std::uint32_t checksum = 0;
  EXPECT_EQ(checksum_of_file(ops, "MISSING.TXT", &checksum), ENOENT);
  EXPECT_NE(checksum_of_file(ops, "A.DIR", &checksum), 0);
  ops.transfer_faults.push_back(
      {.call = FileCall::read_at, .path = "OUT.TXT", .offset = 0, .error = EIO});
  EXPECT_EQ(checksum_of_file(ops, "OUT.TXT", &checksum), EIO);
  EXPECT_EQ(ops.open_handles(), 0);
}

TEST(TextFileWithoutFileTest, TakesTextAndFinishesWithoutAFile) {
  TextFile text;
  text.put("nowhere\n");
  text.put_stored([](TextBuilder& out) { out.text("nowhere either"); });
  EXPECT_EQ(text.size(), 0u);
  EXPECT_EQ(text.finish(), 0);
}

}  // namespace
}  // namespace qv
