#include "platform/run_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace corvane::platform {
namespace {

using ::corvane::testing::ReadTextFile;
using ::corvane::testing::TempDir;
using ::corvane::testing::WriteTextFile;
using ::testing::HasSubstr;

TEST(RunCommandTest, ReturnsTheExitStatus) {
  struct Case {
    const char* script;
    int status;
  };
  const Case cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Result<int> status = RunCommand("/bin/sh", {"-c", c.script});
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(*status, c.status);
  }
}

TEST(RunCommandTest, PassesArgumentsWithoutAShell) {
  TempDir dir;
  const std::string script = dir.Sub("args.sh");
  WriteTextFile(script, "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"$1\"\n");
  ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
  const std::string out = dir.Sub("out with blank.txt");
  Result<int> status = RunCommand(script, {out, "a b; echo x", "$HOME", "*"});
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(ReadTextFile(out), "4|" + out + "|a b; echo x|$HOME|*|");
}

TEST(RunCommandTest, ChildOutputGoesNowhere) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  Result<int> status = RunCommand("/bin/sh", {"-c", "echo out; echo err >&2"});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(*status, 0);
}

TEST(RunCommandTest, FailuresAreErrors) {
  TempDir dir;
  Result<int> missing = RunCommand(dir.Sub("no-such-tool"), {"x"});
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), HasSubstr("no such file or directory"));

  const std::string not_executable = dir.Sub("plain.txt");
  WriteTextFile(not_executable, "#!/bin/sh\nexit 0\n");
  Result<int> refused = RunCommand(not_executable, {});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), HasSubstr("permission denied"));

  Result<int> killed = RunCommand("/bin/sh", {"-c", "kill -9 $$"});
  ASSERT_FALSE(killed);
  EXPECT_THAT(killed.error().message(), HasSubstr("killed by signal 9"));
}

}  // namespace
}  // namespace corvane::platform
