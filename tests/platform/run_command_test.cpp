#include "platform/run_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "platform/command_output.h"
#include "support/process_group.h"
#include "support/temp_dir.h"

namespace corvane::platform {
namespace {

using ::corvane::testing::ReadTextFile;
using ::corvane::testing::TempDir;
using ::corvane::testing::WriteTextFile;
using ::testing::HasSubstr;

Result<int> RunCommand(const std::string& program, const std::vector<std::string>& args) {
  return platform::RunCommand(Context::Background(), program, args,
                              std::chrono::milliseconds::zero());
}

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

// A program that starts a child of its own and waits for it: both must be
// gone when the run is stopped, whichever limit stopped it.
TEST(RunCommandTest, LimitsStopTheWholeGroup) {
  using std::chrono::milliseconds;
  using Runner = std::function<Status(const Context&, const std::string&, milliseconds)>;
  const Runner run_command = [](const Context& ctx, const std::string& program,
                                milliseconds limit) {
    Result<int> status = platform::RunCommand(ctx, program, {}, limit);
    return status ? Status() : Status(status.error());
  };
  // Its output pipe stays open in the grandchild, so only the limit ends it.
  const Runner combined_output = [](const Context& ctx, const std::string& program,
                                    milliseconds limit) {
    return RunCombinedOutput(ctx, program, {}, limit).status;
  };
  struct Case {
    const char* name;
    Runner run;
    bool ignores_term;
    milliseconds ctx_timeout;  // zero: the context never ends
    milliseconds time_limit;
    std::string error;
    ErrorKind kind;
  };
  // Limits of seconds, so that even a loaded machine starts the script and
  // lets it record its group before the limit ends it.
  const Case cases[] = {
      {"time limit", run_command, false, milliseconds(0), milliseconds(2500),
       "timed out after 2500 ms", ErrorKind::kDeadlineExceeded},
      {"context deadline", run_command, false, milliseconds(2500), milliseconds(60000),
       "context deadline exceeded", ErrorKind::kDeadlineExceeded},
      {"deaf to SIGTERM", run_command, true, milliseconds(0), milliseconds(2000),
       "timed out after 2 s", ErrorKind::kDeadlineExceeded},
      {"combined output, time limit", combined_output, false, milliseconds(0), milliseconds(2500),
       "timed out after 2500 ms", ErrorKind::kDeadlineExceeded},
      {"combined output, context deadline", combined_output, true, milliseconds(2500),
       milliseconds(0), "context deadline exceeded", ErrorKind::kDeadlineExceeded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string script = dir.Sub("hang.sh");
    WriteTextFile(script, std::string("#!/bin/sh\n") + (c.ignores_term ? "trap '' TERM\n" : "") +
                              "read -r _ _ _ _ pgid _ < /proc/$$/stat\n"
                              "echo $pgid > " +
                              dir.Sub("pgid") + "\nsleep 600 &\nwait\n");
    ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
    const Context ctx = c.ctx_timeout.count() > 0
                            ? Context::WithTimeout(Context::Background(), c.ctx_timeout)
                            : Context::Background();
    Status status = c.run(ctx, script, c.time_limit);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), c.error);
    EXPECT_TRUE(status.error().Is(c.kind));

    const std::string pgid = ReadTextFile(dir.Sub("pgid"));
    ASSERT_FALSE(pgid.empty()) << "the script never started";
    testing::GroupKiller leftovers{std::stoi(pgid)};
    EXPECT_NE(leftovers.pgid, ::getpgrp()) << "the script ran in the test's own group";
    // SIGKILL is delivered asynchronously: the group is gone soon, not at once.
    EXPECT_TRUE(testing::GroupEnds(leftovers.pgid));
  }
}

TEST(RunCommandTest, AnEndedContextStartsNothing) {
  TempDir dir;
  const Context ctx = Context::WithCancel(Context::Background());
  ctx.Cancel();
  Result<int> status = platform::RunCommand(ctx, "/bin/sh", {"-c", "touch " + dir.Sub("ran")},
                                            std::chrono::milliseconds::zero());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "context canceled");
  EXPECT_FALSE(std::filesystem::exists(dir.Sub("ran")));
}

}  // namespace
}  // namespace corvane::platform
