// The local endpoints' request bodies, through Server::Handle as the
// transport hands a request over. The first byte picks the endpoint, the rest
// is the body; the last choice sends the rest as a GET request target instead
// (the photo folder's paths). Nothing leaves the machine: there is no engine,
// no consultation client and the transcriber is offline; files land only in
// a temporary folder.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "core/json.h"
#include "core/path.h"
#include "fuzz/fuzz_input.h"
#include "journal/ledger/transaction_store.h"
#include "journal/manager/manager.h"
#include "server/server.h"
#include "server/url_path.h"
#include "support/temp_dir.h"

namespace corvane::fuzz {
namespace {

constexpr const char* kPostPaths[] = {
    "/api/chat",
    "/api/model",
    "/api/sanitize-input",
    "/api/transcribe-openai",
    "/api/report/save",
    "/api/second-opinion/save",
    "/api/journal/confirm",
    "/api/journal/drafts",
    "/api/exit",
};
constexpr size_t kPostCount = sizeof(kPostPaths) / sizeof(kPostPaths[0]);

// Planted beside the photo folder: no request may ever read it.
constexpr std::string_view kOutside = "outside-the-photo-folder";

std::shared_ptr<journal::ledger::TransactionStore> OpenStore(const testing::TempDir& dir) {
  auto opened = journal::ledger::OpenTransactionStore(dir.Sub("System/Journals.sqlite"));
  Check(opened.has_value(), "the journal store opens");
  return std::move(*opened);
}

server::ServerOptions Options(const testing::TempDir& dir,
                              std::shared_ptr<journal::ledger::TransactionStore> store) {
  journal::manager::ManagerOptions journal_options;
  journal_options.BaseDir = dir.Sub("Journals");
  journal_options.IntakeAuditDir = dir.Sub("System/JournalIntake");
  server::ServerOptions options;
  options.port = 8083;
  options.ImagesDir = dir.Sub("Images");
  options.ReportsDir = dir.Sub("Reports");
  options.SecondOpinionDir = dir.Sub("SecondOpinions");
  options.Journal = std::make_shared<journal::manager::Manager>(nullptr, std::move(store), nullptr,
                                                                std::move(journal_options));
  options.Now = [] { return Time::Date(2026, 8, 20, 9, 30, 0, 0, Zone::Fixed(3 * 3600)); };
  options.OpenAITranscriber = [](const Context&, std::string_view) -> Result<std::string> {
    return Error("offline");
  };
  options.Exit = [] {};
  return options;
}

server::ServerOptions WithoutJournal(server::ServerOptions options) {
  options.Journal = nullptr;
  return options;
}

struct Fixture {
  testing::TempDir dir;
  std::shared_ptr<journal::ledger::TransactionStore> store = OpenStore(dir);
  const server::ServerOptions options = Options(dir, store);
  const server::Server server{options};
  const server::Server chat{WithoutJournal(options)};  // so a turn stores nothing

  Fixture() {
    ::setenv("TMPDIR", dir.Sub("uploads").c_str(), 1);
    std::filesystem::create_directories(dir.Sub("uploads"));
    testing::WriteTextFile(dir.Sub("Images/LeftLegDermo/a.jpg"), "\xff\xd8\xff photo");
    testing::WriteTextFile(dir.Sub("secret.txt"), std::string(kOutside));
  }
};

Fixture& SharedFixture() {
  static Fixture* f = new Fixture();  // lives for the whole run
  return *f;
}

bool EmptyFolder(const std::string& folder) {
  std::error_code ignored;
  return std::filesystem::is_empty(folder, ignored) || !std::filesystem::exists(folder);
}

// A saved file must sit directly in its folder; it is removed again so the
// folder does not grow over the run.
void CheckSaved(const server::HttpResponse& res, const std::string& folder) {
  if (res.status != 200) return;
  auto reply = json::ParseDocument(res.body);
  Check(reply.has_value(), "a 200 reply is JSON");
  if (!reply->is_object() || !reply->contains("file")) return;
  const std::string file = (*reply)["file"].get<std::string>();
  Check(path::Dir(file) == folder, "a saved file stays in its folder");
  std::filesystem::remove(file);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace
}  // namespace corvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  using namespace corvane::fuzz;
  if (size == 0) return 0;
  Fixture& f = SharedFixture();
  const size_t choice = data[0] % (kPostCount + 1);
  const std::string rest(AsText(data + 1, size - 1));

  server::HttpRequest req;
  req.headers.Add("Host", "127.0.0.1:8083");
  if (choice == kPostCount) {
    req.method = "GET";
    req.target = rest;
    auto target = server::ParseRequestTarget(req.target);
    if (!target) return 0;  // the transport answers 400 before any handler
    req.path = target->path;
    req.query = target->query;
    server::HttpResponse res = f.server.Handle(req);
    // A redirect or an error may quote the request itself.
    const bool quoted = req.target.find(kOutside) != std::string::npos ||
                        req.path.find(kOutside) != std::string::npos;
    Check(quoted || res.body.find(kOutside) == std::string::npos,
          "nothing outside the photo folder is served");
    return 0;
  }

  req.method = "POST";
  req.target = req.path = kPostPaths[choice];
  req.headers.Add("Content-Type", "application/json");
  req.body = rest;
  const bool is_chat = choice == 0;
  server::HttpResponse res = (is_chat ? f.chat : f.server).Handle(req);
  Check(res.status == 200 || res.Header("Content-Type") == "text/plain; charset=utf-8",
        "a refusal is plain text");
  if (res.status == 200) {
    Check(json::ParseDocument(res.body).has_value(), "a 200 reply is JSON");
  }
  if (choice == 4) CheckSaved(res, f.options.ReportsDir);
  if (choice == 5) CheckSaved(res, f.options.SecondOpinionDir);
  Check(EmptyFolder(f.dir.Sub("uploads")), "uploaded photos are gone when the turn ends");
  return 0;
}
