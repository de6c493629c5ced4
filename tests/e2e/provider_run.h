#ifndef CORVANE_TESTS_E2E_PROVIDER_RUN_H_
#define CORVANE_TESTS_E2E_PROVIDER_RUN_H_

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "e2e/http_client.h"
#include "e2e/process.h"
#include "support/temp_dir.h"

// Starting and stopping the real binary with its OpenAI providers on a
// loopback fake.
namespace corvane::testing {

inline constexpr uint16_t kCorvanePort = 8083;

// The binary with its data root under tmp and OpenAI at fake_url, once it
// serves; null when it did not get that far.
inline std::unique_ptr<Process> StartCorvane(const TempDir& tmp, const std::string& fake_url) {
  auto corvane = std::make_unique<Process>(std::vector<std::string>{
      "CORVANE3_DATA_ROOT=" + tmp.Sub("data"), "HOME=" + tmp.Sub("home"), "PATH=/usr/bin:/bin",
      "TZ=UTC", "OPENAI_API_KEY=sk-test-key", "OPENAI_BASE_URL=" + fake_url + "/v1"});
  int rules = 0;
  while (auto line = corvane->ReadLine()) {
    if (*line == std::string(65, '-') && ++rules == 2) return corvane;
  }
  return nullptr;
}

// Ends the binary through the exit endpoint; its exit status.
inline int Stop(Process& corvane) {
  Request(kCorvanePort, "POST", "/api/exit", "Content-Type: application/json\r\n", "{}");
  return corvane.Wait(std::chrono::seconds(15)).value_or(-1);
}

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_E2E_PROVIDER_RUN_H_
