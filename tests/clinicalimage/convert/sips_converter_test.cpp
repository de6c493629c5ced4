/*
 * Tests SIPSJPEGConverter and DetectSIPSVersion with a shell script standing in for the tool, so
 * each test controls what it prints, writes and exits with. The converter runs the tool with six
 * arguments, reads the JPEG written to a temporary output path, and records the tool name with its
 * trimmed version. DetectSIPSVersion reads a version from the tool's output. Failures carry the
 * exit status and the tool's output.
 */
#include "clinicalimage/convert/sips_converter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "clinicalimage/convert/image_fixtures.h"
#include "support/temp_dir.h"

namespace corvane::clinicalimage::convert {
namespace {

using ::corvane::testing::MakeJPEG;
using ::corvane::testing::ReadTextFile;
using ::corvane::testing::TempDir;
using ::corvane::testing::WriteTextFile;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Writes an executable shell script standing in for the tool.
std::string WriteTool(const TempDir& dir, const std::string& name, const std::string& body) {
  const std::string path = dir.Sub(name);
  WriteTextFile(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0700);
  return path;
}

// Only newline-terminated lines are kept; text after the last newline is dropped, which suits the
// script's output, where every argument ends with one.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return lines;
}

TEST(SIPSJPEGConverterTest, RefusesABlankVersion) {
  TempDir dir;
  // The script leaves a marker file whenever it runs; that file's absence below shows the blank
  // version is refused before the tool starts.
  const std::string tool = WriteTool(dir, "sips", "touch \"$0.ran\"\n");
  SIPSJPEGConverter converter(tool, " \t ");
  Result<JPEGConversion> result = converter.ConvertToJPEG(Context::Background(), dir.Sub("a.heic"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "sips version must be recorded explicitly");
  EXPECT_FALSE(std::filesystem::exists(tool + ".ran"));
}

TEST(SIPSJPEGConverterTest, RunsTheToolWithSixArgumentsAndReturnsWhatItWrote) {
  TempDir dir;
  const unsigned char rgb[3] = {1, 2, 3};
  WriteTextFile(dir.Sub("made.jpg"), MakeJPEG(4, 4, rgb));
  // Records its arguments one per line, then writes the JPEG to the sixth.
  const std::string tool =
      WriteTool(dir, "fake sips",
                "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" + dir.Sub("args") +
                    "\"; done\ncp \"" + dir.Sub("made.jpg") + "\" \"$6\"\n");
  const std::string source = dir.Sub("IMG 0001.heic");
  // The tool path holds a space and padding, and the source name a space. The path and the version
  // " 14.2 " are both trimmed, and each argument must arrive whole, one per line.
  SIPSJPEGConverter converter("  " + tool + " ", " 14.2 ");

  Result<JPEGConversion> result = converter.ConvertToJPEG(Context::Background(), source);

  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->data, ReadTextFile(dir.Sub("made.jpg")));
  EXPECT_EQ(result->tool_name, "sips");
  EXPECT_EQ(result->tool_version, "14.2");
  EXPECT_EQ(result->parameters, (json::Json{{"format", "jpeg"}}));
  std::vector<std::string> args = Lines(ReadTextFile(dir.Sub("args")));
  ASSERT_EQ(args.size(), 6u);
  EXPECT_THAT(std::vector<std::string>(args.begin(), args.begin() + 5),
              ElementsAre("-s", "format", "jpeg", source, "--out"));
  // The sixth argument is a generated temporary path, which must be gone once the result has been
  // read.
  EXPECT_THAT(args[5], MatchesRegex(".*/corvane-derivative-[^/]+\\.jpg"));
  EXPECT_FALSE(std::filesystem::exists(args[5]));  // the output name does not outlive the run
}

TEST(SIPSJPEGConverterTest, ReportsAFailingToolWithItsOutput) {
  TempDir dir;
  // The script prints its third argument, writes to stderr, writes one byte to the output and
  // exits 3. The error holds stdout then stderr, joined by a newline, and no data is returned.
  const std::string tool = WriteTool(
      dir, "sips", "echo \"out $3\"\necho 'cannot read' >&2\nprintf x > \"$6\"\nexit 3\n");
  SIPSJPEGConverter converter(tool, "14.2");
  Result<JPEGConversion> result = converter.ConvertToJPEG(Context::Background(), "/x/a.heic");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "sips JPEG conversion failed: exit status 3: out jpeg\ncannot read");
}

TEST(DetectSIPSVersionTest, ReadsTheTrimmedOutputOrFails) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string script;  // empty: no such program
    Result<std::string> expected;
  };
  const std::string missing = dir.Sub("none/sips");
  // Version output is trimmed and may come on stderr. A silent success and a failing exit are both
  // errors, and a missing program reports the exec failure with its path.
  const Case cases[] = {
      {"version", "echo ' sips-10.4.4 '\n", std::string("sips-10.4.4")},
      {"version on stderr", "echo 'sips-11' >&2\n", std::string("sips-11")},
      {"silent", "exit 0\n", Error("sips returned an empty version")},
      {"failing", "echo ' bad flag '\nexit 2\n",
       Error("read sips version: exit status 2: bad flag")},
      {"missing", "",
       Error("read sips version: fork/exec " + missing + ": no such file or directory: ")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tool = c.script.empty() ? missing : WriteTool(dir, "sips", c.script);
    Result<std::string> version = DetectSIPSVersion(Context::Background(), tool);
    ASSERT_EQ(version.has_value(), c.expected.has_value());
    if (version) {
      EXPECT_EQ(*version, *c.expected);
    } else {
      EXPECT_EQ(version.error().message(), c.expected.error().message());
    }
  }
}

TEST(DetectSIPSVersionTest, KillsTheToolWhenTheContextEnds) {
  TempDir dir;
  // exec makes the sleep replace the shell, so ending the started process ends the sleep; the 100
  // ms deadline must stop it long before 30 s.
  const std::string tool = WriteTool(dir, "sips", "exec sleep 30\n");
  Context ctx = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(100));
  Result<std::string> version = DetectSIPSVersion(ctx, tool);
  ASSERT_FALSE(version);
  EXPECT_TRUE(version.error().Is(ErrorKind::kDeadlineExceeded)) << version.error().message();
}

}  // namespace
}  // namespace corvane::clinicalimage::convert
