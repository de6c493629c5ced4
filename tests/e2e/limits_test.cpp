// The process stays up and ends on time whatever a request throws at it: a
// body nested far too deep, a PDF converter that never returns.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/http_client.h"
#include "e2e/process.h"
#include "support/process_group.h"
#include "support/temp_dir.h"

namespace corvane::testing {
namespace {

constexpr uint16_t kPort = 8083;

class LimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An xdg-open that does nothing, ahead of the real one.
    WriteTextFile(tmp_.Sub("bin/xdg-open"), "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(::chmod(tmp_.Sub("bin/xdg-open").c_str(), 0755), 0);
  }

  std::vector<std::string> Env() const {
    return {"CORVANE3_DATA_ROOT=" + Root(), "HOME=" + tmp_.Sub("home"),
            "PATH=" + tmp_.Sub("bin") + ":/usr/bin:/bin", "TZ=UTC"};
  }

  std::string Root() const { return tmp_.Sub("data"); }

  // Reads standard output up to the closing rule after the page address.
  static void AwaitServing(Process& process) {
    int dash_rules = 0;
    while (auto line = process.ReadLine()) {
      if (*line == std::string(65, '-') && ++dash_rules == 2) return;
    }
    FAIL() << "the server did not start";
  }

  static RawResponse PostJSON(const std::string& path, const std::string& body) {
    return Request(kPort, "POST", path, "Content-Type: application/json\r\n", body);
  }

  TempDir tmp_;
};

TEST_F(LimitsTest, DeeplyNestedBodyIsRefusedAndTheServerServesOn) {
  Process corvane(Env());
  AwaitServing(corvane);

  const std::string nested = std::string(100000, '[') + std::string(100000, ']');
  RawResponse refused =
      PostJSON("/api/journal/confirm", "{\"token\": " + nested + ", \"approved\": true}");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "Invalid confirmation\n");

  EXPECT_EQ(Request(kPort, "GET", "/api/status").status, 200);
  EXPECT_EQ(PostJSON("/api/exit", "{}").status, 200);
  EXPECT_EQ(corvane.Wait(std::chrono::seconds(15)), 0);
}

TEST_F(LimitsTest, ExitEndsTheProcessAndTheConverterWhileItHangs) {
  Process corvane(Env());
  AwaitServing(corvane);

  // A converter that records its process group, starts a child and waits
  // for it, for ten minutes.
  const std::string converter = Root() + "/Tools/Converters/md2pdf";
  WriteTextFile(converter,
                "#!/bin/sh\nsleep 600 &\nread -r _ _ _ _ pgid _ < /proc/$$/stat\n"
                "echo $pgid > " +
                    tmp_.Sub("pgid.part") + " && mv " + tmp_.Sub("pgid.part") + " " +
                    tmp_.Sub("pgid") + "\nwait\n");
  ASSERT_EQ(::chmod(converter.c_str(), 0755), 0);

  std::thread save([] {
    (void)PostJSON("/api/second-opinion/save", R"({"specialist":"Dr Who","report":"kept"})");
  });
  for (int i = 0; i < 400 && !std::filesystem::exists(tmp_.Sub("pgid")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string pgid = ReadTextFile(tmp_.Sub("pgid"));
  GroupKiller leftovers{pgid.empty() ? 0 : std::stoi(pgid)};
  EXPECT_GT(leftovers.pgid, 0) << "the converter never started";

  RawResponse exit = PostJSON("/api/exit", "{}");
  EXPECT_EQ(exit.status, 200);
  // The exit's 5 seconds of grace, then the converter is killed.
  const std::optional<int> ended = corvane.Wait(std::chrono::seconds(10));
  if (!ended) ::kill(corvane.pid(), SIGKILL);  // so that the save's connection ends
  save.join();
  EXPECT_EQ(ended, 0) << "the process did not end after the exit request";

  if (leftovers.pgid > 0) {
    EXPECT_TRUE(GroupEnds(leftovers.pgid)) << "the converter or its child outlived the process";
  }
  const std::string reports = Root() + "/PatientData/Reports";
  ASSERT_TRUE(std::filesystem::is_directory(reports));
  size_t opinions = 0;
  for (const auto& entry : std::filesystem::directory_iterator(reports)) {
    if (entry.path().extension() == ".md") ++opinions;
  }
  EXPECT_EQ(opinions, 1u);
}

}  // namespace
}  // namespace corvane::testing
