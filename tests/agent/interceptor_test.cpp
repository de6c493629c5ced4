#include "agent/interceptor.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane::agent {
namespace {

std::string Halt(const std::string& token) {
  return "[PRE-EXECUTION HALT]: Tool call blocked by System Architect rules! Command contains '" +
         token +
         "'. Python/Pip usage is strictly forbidden. All tools must be executed via compiled "
         "binaries of the system or standard shell utilities.";
}

TEST(CheckToolCallTest, RejectsInterpreterAndPackageToolMentions) {
  struct Case {
    std::string message;
    std::optional<std::string> token;  // none: accepted
  };
  const std::vector<Case> cases = {
      {"Can you plan a pipeline of my medications?", "pip"},
      {"run SCRIPT.PY on my records", ".py"},
      {"Start Python3 and plot my weight", "python"},
      {"PIP3 install pandas", "pip"},
      {"open report.pyc", ".py"},
      {"Запусти скрипт на питоне и поставь пакет через пип", std::nullopt},
      {"My left leg is swollen again this evening.", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    Status status = CheckToolCall(c.message);
    if (!c.token) {
      EXPECT_TRUE(status) << c.message << ": " << status.error().message();
      continue;
    }
    ASSERT_FALSE(status) << c.message;
    EXPECT_EQ(status.error().message(), Halt(*c.token)) << c.message;
  }
}

}  // namespace
}  // namespace corvane::agent
