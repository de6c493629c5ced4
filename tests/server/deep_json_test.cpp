// Request bodies nested far deeper than any real one are refused by every
// JSON endpoint with its own bad-request text, and the server serves on.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "journal/manager/manager.h"
#include "server/local_request.h"
#include "server/server.h"
#include "support/temp_dir.h"

namespace corvane::server {
namespace {

std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(DeepJsonTest, EveryEndpointRefusesDeepNestingWithItsOwnText) {
  testing::TempDir dir;
  ServerOptions options;
  options.port = kLocalTestPort;
  options.Journal = std::make_shared<journal::manager::Manager>(nullptr, nullptr, nullptr,
                                                                journal::manager::ManagerOptions{});
  options.ReportsDir = dir.Sub("Reports");
  options.SecondOpinionDir = dir.Sub("Reports");
  const Server server(std::move(options));

  struct Case {
    const char* path;
    const char* key;
    const char* text;
  };
  const Case cases[] = {
      {"/api/journal/confirm", "token", "Invalid confirmation"},
      {"/api/report/save", "response", "Invalid review payload"},
      {"/api/second-opinion/save", "report", "Invalid JSON payload"},
      {"/api/model", "model", "Invalid model name"},
      {"/api/sanitize-input", "text", "Invalid JSON payload"},
      {"/api/transcribe-openai", "audio", "Invalid audio payload"},
      {"/api/chat", "message", "Invalid JSON payload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Deep enough to overflow any recursive walk of the tree; the reply
    // comes back at all only if nothing recursed.
    const std::string body =
        std::string("{\"") + c.key + "\": " + Nested(100000) + ", \"approved\": true}";
    HttpRequest req = LocalRequest("POST", c.path, body);
    HttpResponse res = server.Handle(req);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, std::string(c.text) + "\n");
  }
}

}  // namespace
}  // namespace corvane::server
