/*
 * Tests file helpers: ReadFile across sizes, on a procfs file and on a missing path, and
 * WriteNewFileAtomic, which writes under a temporary name and links it to the first free name so
 * an existing file is never replaced. Temporary files must not survive either success or a failed
 * link.
 */
#include "core/file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace corvane {
namespace {

using ::corvane::testing::TempDir;
using ::corvane::testing::WriteTextFile;

// ReadFile sizes its buffer from the file's length; the text must come out
// whole whatever that length says.
TEST(ReadFileTest, ReadsWholeFilesOfEverySize) {
  TempDir tmp;
  // Sizes around 65536 cover an exact and a one-over length, besides empty, one byte and a large
  // file; the 23-letter pattern does not repeat on a power of two, so misplaced chunks would show.
  for (size_t size : {size_t{0}, size_t{1}, size_t{65536}, size_t{65537}, size_t{300001}}) {
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 23);
    const std::string path = tmp.Sub("f" + std::to_string(size));
    WriteTextFile(path, content);
    Result<std::string> read = ReadFile(path);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, content) << "size " << size;
  }
}

TEST(ReadFileTest, FilesThatReportNoLengthAreReadToTheirEnd) {
  // On Linux this procfs file reports a size of zero yet holds text, so reading must go on to end
  // of file.
  Result<std::string> status = ReadFile("/proc/self/status");
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_NE(status->find("VmRSS:"), std::string::npos);
}

TEST(ReadFileTest, MissingFileIsNotFound) {
  TempDir tmp;
  Result<std::string> read = ReadFile(tmp.Sub("absent"));
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().Is(ErrorKind::kNotFound));
}

TEST(WriteNewFileAtomicTest, TakesTheFirstFreeNameAndReplacesNothing) {
  TempDir dir;
  WriteTextFile(dir.Sub("report-2.md"), "older");
  std::vector<std::string> written;
  for (const char* text : {"first", "second", "third"}) {
    // report.md is free and taken first; report-2.md already holds older text, so the next writes
    // skip to report-3.md and report-4.md.
    Result<std::string> path = WriteNewFileAtomic(dir.path(), "report", ".md", text, 0640);
    ASSERT_TRUE(path) << path.error().message();
    written.push_back(*path);
  }
  EXPECT_EQ(written, (std::vector<std::string>{dir.Sub("report.md"), dir.Sub("report-3.md"),
                                               dir.Sub("report-4.md")}));
  EXPECT_EQ(testing::ReadTextFile(dir.Sub("report.md")), "first");
  EXPECT_EQ(testing::ReadTextFile(dir.Sub("report-2.md")), "older");
  EXPECT_EQ(testing::ReadTextFile(dir.Sub("report-4.md")), "third");
  // The mode passed in, 0640, is applied to the new file.
  EXPECT_EQ(testing::PermissionBits(dir.Sub("report-3.md")), 0640u);
  // The temporary names are gone.
  auto names = ReadDirNames(dir.path());
  ASSERT_TRUE(names);
  // The expected list is in byte order ('-' sorts before '.'), so ReadDirNames must return names
  // sorted.
  EXPECT_EQ(*names,
            (std::vector<std::string>{"report-2.md", "report-3.md", "report-4.md", "report.md"}));
}

TEST(WriteNewFileAtomicTest, AFailedLinkLeavesNothingBehind) {
  TempDir dir;
  // Longer than any file name may be: the temporary file is written, the
  // link fails.
  Result<std::string> path =
      WriteNewFileAtomic(dir.path(), std::string(300, 'x'), ".md", "text", 0600);
  ASSERT_FALSE(path);
  // The error names the temporary path, which sits in the target directory under a name starting
  // with a dot.
  EXPECT_EQ(path.error().message().rfind("link " + dir.path() + "/.", 0), 0u)
      << path.error().message();
  EXPECT_NE(path.error().message().find(": file name too long"), std::string::npos);
  auto names = ReadDirNames(dir.path());
  ASSERT_TRUE(names);
  // The temporary file was removed after the failed link, leaving the directory empty.
  EXPECT_TRUE(names->empty());
}

}  // namespace
}  // namespace corvane
