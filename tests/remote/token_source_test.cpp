#include "remote/token_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace corvane::remote {
namespace {

using ::corvane::testing::ScopedEnv;

constexpr char kTooOpen[] =
    "service credential LocalState/service-token must be readable by its owner only";

class TokenSourceTest : public ::testing::Test {
 protected:
  void WriteToken(const std::string& content, mode_t mode) {
    testing::WriteTextFile(path_, content);
    ASSERT_EQ(::chmod(path_.c_str(), mode), 0);
  }
  Result<std::string> TokenOf(const std::shared_ptr<TokenSource>& source) {
    return source->Token(Context::Background());
  }

  ScopedEnv no_env_{kServiceTokenEnv, std::nullopt};
  testing::TempDir dir_;
  const std::string path_ = dir_.Sub("service-token");
};

TEST_F(TokenSourceTest, EnvironmentWinsOverFile) {
  WriteToken("file-token", 0600);
  ScopedEnv env(kServiceTokenEnv, " env-token\n");
  auto source = LoadTokenSource(dir_.path());
  ASSERT_TRUE(source && *source);
  auto token = TokenOf(*source);
  ASSERT_TRUE(token);
  EXPECT_EQ(*token, "env-token");
}

TEST_F(TokenSourceTest, FileOnlyForItsOwner) {
  struct Case {
    mode_t mode;
    bool usable;
  };
  for (const Case& c : {Case{0600, true}, Case{0400, true}, Case{0640, false}, Case{0604, false},
                        Case{0644, false}}) {
    SCOPED_TRACE(c.mode);
    WriteToken("  file-token\n", c.mode);
    auto source = LoadTokenSource(dir_.path());
    if (c.usable) {
      ASSERT_TRUE(source && *source);
      auto token = TokenOf(*source);
      ASSERT_TRUE(token) << token.error().message();
      EXPECT_EQ(*token, "file-token");
    } else {
      ASSERT_FALSE(source);
      EXPECT_EQ(source.error().message(), kTooOpen);
    }
  }
}

TEST_F(TokenSourceTest, NoCredentialGivesNoSource) {
  // No variable (a blank one counts as none), no file.
  ScopedEnv blank(kServiceTokenEnv, "  ");
  auto source = LoadTokenSource(dir_.path());
  ASSERT_TRUE(source);
  EXPECT_EQ(*source, nullptr);

  WriteToken(" \n", 0600);
  source = LoadTokenSource(dir_.path());
  ASSERT_TRUE(source);
  EXPECT_EQ(*source, nullptr);

  ASSERT_EQ(::unlink(path_.c_str()), 0);
  ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);
  source = LoadTokenSource(dir_.path());
  ASSERT_FALSE(source);
  EXPECT_EQ(source.error().message(),
            "service credential LocalState/service-token is not a regular file");
}

TEST_F(TokenSourceTest, FileIsReadAgainOnEveryCall) {
  WriteToken("first-token", 0600);
  auto source = LoadTokenSource(dir_.path());
  ASSERT_TRUE(source && *source);
  ASSERT_EQ(TokenOf(*source).value_or(""), "first-token");

  WriteToken("renewed-token\n", 0600);
  EXPECT_EQ(TokenOf(*source).value_or(""), "renewed-token");

  // Opened up later: refused again, without showing the credential.
  ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
  auto token = TokenOf(*source);
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message(), kTooOpen);

  ASSERT_EQ(::unlink(path_.c_str()), 0);
  EXPECT_FALSE(TokenOf(*source));
}

}  // namespace
}  // namespace corvane::remote
