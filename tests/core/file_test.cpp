#include "core/file.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace corvane {
namespace {

using ::corvane::testing::TempDir;
using ::corvane::testing::WriteTextFile;

// ReadFile sizes its buffer from the file's length; the text must come out
// whole whatever that length says.
TEST(ReadFileTest, ReadsWholeFilesOfEverySize) {
  TempDir tmp;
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

}  // namespace
}  // namespace corvane
