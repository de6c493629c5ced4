#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/http_client.h"
#include "e2e/process.h"
#include "support/temp_dir.h"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

constexpr uint16_t kPort = 8083;

// A data root, a home folder and a PATH whose xdg-open only records the
// address it was asked to open.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(tmp_.Sub("bin"));
    WriteTextFile(tmp_.Sub("bin/xdg-open"), "#!/bin/sh\necho \"$1\" > \"" + tmp_.Sub("opened.txt") +
                                                ".part\" && mv \"" + tmp_.Sub("opened.txt") +
                                                ".part\" \"" + tmp_.Sub("opened.txt") + "\"\n");
    std::filesystem::permissions(tmp_.Sub("bin/xdg-open"), std::filesystem::perms::owner_all);
  }

  std::vector<std::string> Env(const std::string& root) const {
    return {"CORVANE3_DATA_ROOT=" + root, "HOME=" + tmp_.Sub("home"),
            "PATH=" + tmp_.Sub("bin") + ":/usr/bin:/bin", "TZ=UTC"};
  }

  std::string Root() const { return tmp_.Sub("data"); }

  // Reads the start-up lines up to and including the closing rule after the
  // page address.
  std::vector<std::string> StartupLines(Process& process) {
    std::vector<std::string> lines;
    int dash_rules = 0;
    while (auto line = process.ReadLine()) {
      lines.push_back(*line);
      if (*line == std::string(65, '-') && ++dash_rules == 2) break;
    }
    return lines;
  }

  static std::set<std::string> Tree(const std::string& root) {
    std::set<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      entries.insert(entry.path().string());
    }
    return entries;
  }

  static void Exit(Process& process) {
    RawResponse exit =
        Request(kPort, "POST", "/api/exit", "Content-Type: application/json\r\n", "{}");
    EXPECT_EQ(exit.status, 200);
    EXPECT_EQ(exit.body, "{\"status\":\"exiting\"}\n");
    EXPECT_EQ(process.Wait(std::chrono::seconds(15)), 0);
  }

  TempDir tmp_;
};

TEST_F(StartupTest, PrintsItsLinesCreatesTheRootAndOpensTheBrowser) {
  Process corvane(Env(Root()));
  std::vector<std::string> lines = StartupLines(corvane);
  ASSERT_EQ(lines.size(), 10u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], std::string(65, '='));
  EXPECT_EQ(lines[1], "   CORVANE LOCAL AGENT v3.0.0");
  EXPECT_EQ(lines[2], std::string(65, '='));
  EXPECT_EQ(lines[3], "[Local Data]: " + Root());
  EXPECT_THAT(lines[4], MatchesRegex("\\[Installation\\]: [0-9a-f]{64}"));
  EXPECT_EQ(lines[5], "[Status]: Loading patient medical records from disk...");
  EXPECT_THAT(lines[6], MatchesRegex("\\[Image Conversion\\]: portable JPEG and PNG; HEIC via "
                                     "libheif [0-9.]+"));
  EXPECT_EQ(lines[7], std::string(65, '-'));
  EXPECT_EQ(lines[8], "🚀 Corvane Web App is running at: http://127.0.0.1:8083");
  EXPECT_EQ(lines[9], std::string(65, '-'));

  EXPECT_EQ(PermissionBits(Root() + "/LocalState/installation.json"), 0600u);
  for (const char* dir : {"", "/Inbox", "/PatientData", "/PatientData/Records",
                          "/PatientData/Images/ImageStore", "/LocalState"}) {
    EXPECT_EQ(PermissionBits(Root() + dir), 0700u) << dir;
  }

  // The browser is asked for the page shortly after the address is printed.
  for (int i = 0; i < 200 && !std::filesystem::exists(tmp_.Sub("opened.txt")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(ReadTextFile(tmp_.Sub("opened.txt")), "http://127.0.0.1:8083\n");

  Exit(corvane);
}

TEST_F(StartupTest, AnswersTheRoutesAndRefusesForeignSites) {
  Process corvane(Env(Root()));
  StartupLines(corvane);

  RawResponse page = Request(kPort, "GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers["cache-control"], "no-store");
  EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_THAT(page.body, ::testing::HasSubstr("<html"));

  RawResponse chat = Request(kPort, "GET", "/api/chat");
  EXPECT_EQ(chat.status, 405);
  EXPECT_EQ(chat.body, "Method not allowed\n");
  EXPECT_EQ(chat.headers["content-type"], "text/plain; charset=utf-8");

  RawResponse missing = Request(kPort, "GET", "/nonexistent");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");

  RawResponse rebound =
      SendRaw(kPort, "GET / HTTP/1.1\r\nHost: attacker.example:8083\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(rebound.status, 403);
  RawResponse cross_site =
      Request(kPort, "POST", "/api/exit",
              "Origin: http://attacker.example\r\nContent-Type: application/json\r\n", "{}");
  EXPECT_EQ(cross_site.status, 403);

  RawResponse not_json = Request(kPort, "POST", "/api/exit", "Content-Type: text/plain\r\n", "{}");
  EXPECT_EQ(not_json.status, 415);
  EXPECT_EQ(not_json.body, "JSON is required\n");

  Exit(corvane);
}

TEST_F(StartupTest, OpenCredentialFileIsRefusedAndChatFallsBackToTheProviderPath) {
  {
    Process first(Env(Root()));  // makes the data root
    StartupLines(first);
    Exit(first);
  }
  WriteTextFile(Root() + "/LocalState/service-token", "secret-token\n");
  std::filesystem::permissions(Root() + "/LocalState/service-token",
                               std::filesystem::perms::owner_read |
                                   std::filesystem::perms::owner_write |
                                   std::filesystem::perms::others_read);
  Process corvane(Env(Root()));
  std::vector<std::string> lines = StartupLines(corvane);
  EXPECT_THAT(lines, ::testing::Contains(
                         ::testing::StartsWith("[Warning]: Consultation credential not used: ")));
  for (const std::string& line : lines) EXPECT_THAT(line, Not(HasSubstr("secret-token")));

  RawResponse chat = Request(kPort, "POST", "/api/chat", "Content-Type: application/json\r\n",
                             R"({"message":"hello"})");
  EXPECT_EQ(chat.status, 200);
  // Without an OpenAI key the journal cannot structure the message either;
  // the detail names the setting to give.
  EXPECT_EQ(chat.body,
            "{\"response\":\"\",\"error\":\"Сервис модели временно недоступен. Пожалуйста, "
            "повторите попытку.\",\"error_detail\":\"Set OPENAI_API_KEY to your OpenAI API key "
            "and start Corvane again.\",\"journal_status\":\"unavailable\"}\n");
  Exit(corvane);
}

TEST_F(StartupTest, SecondCopyStopsAtThePortWithoutTouchingTheData) {
  Process first(Env(Root()));
  StartupLines(first);
  const std::set<std::string> before = Tree(Root());

  Process second(Env(Root()));
  std::vector<std::string> lines;
  while (auto line = second.ReadLine()) lines.push_back(*line);
  EXPECT_EQ(second.Wait(), 1);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "[Fatal]: Corvane local port 8083 is unavailable: listen tcp 127.0.0.1:8083: bind: "
            "address already in use");
  EXPECT_EQ(Tree(Root()), before);

  Exit(first);
}

TEST_F(StartupTest, ForeignDataRootStopsTheStart) {
  WriteTextFile(Root() + "/notes.txt", "mine");
  Process corvane(Env(Root()));
  std::vector<std::string> lines;
  while (auto line = corvane.ReadLine()) lines.push_back(*line);
  EXPECT_EQ(corvane.Wait(), 1);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3],
            "[Error]: Failed to load config: data root is not an empty or managed Corvane "
            "directory: " +
                Root());
  EXPECT_EQ(Tree(Root()), std::set<std::string>{Root() + "/notes.txt"});
}

}  // namespace
}  // namespace corvane::testing
