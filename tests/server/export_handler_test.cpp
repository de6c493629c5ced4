// GET /api/export/fhir: the record as a FHIR Bundle download.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "fhir/store.h"
#include "server/http_server.h"
#include "server/local_request.h"
#include "server/server.h"
#include "server/serving_fixture.h"
#include "server/test_client.h"
#include "support/temp_dir.h"

namespace corvane::server {
namespace {

using testing::RawRequest;

constexpr char kEntryID[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

std::string Observation(const std::string& id, const std::string& status) {
  return R"({"resourceType":"Observation","id":")" + id + R"(","status":")" + status + R"("})";
}

fhir::PutInput Input(const std::string& resource) {
  fhir::PutInput input;
  input.Resource.text = resource;
  input.SourceText = "weight 71 kg";
  input.SourceLanguage = "en";
  input.status = std::string(fhir::kAssertionPatientReported);
  input.Provenance.ActorType = "patient";
  input.Provenance.SourceType = "journal_transaction";
  input.Provenance.Activity = "add";
  input.RecordedAt = Time::Date(2026, 3, 1, 9, 0, 0, 0, Zone::Utc());
  return input;
}

// Collects a streamed body, and whether it was aborted; `on_write` runs
// before each piece is taken.
class RecordingStream final : public BodyStream {
 public:
  bool Write(std::string_view data) override {
    if (aborted) return false;
    ++writes;
    if (on_write) on_write(writes);
    text.append(data);
    return true;
  }
  void Abort() override { aborted = true; }

  std::function<void(int)> on_write;
  std::string text;
  int writes = 0;
  bool aborted = false;
};

class ExportHandlerTest : public ServingFixture {
 protected:
  void SetUp() override {
    auto store = fhir::OpenStore(dir_.Sub("fhir/ClinicalRecord.sqlite"));
    ASSERT_TRUE(store) << store.error().message();
    store_ = std::move(*store);
    options_.fhir_store = store_;
    options_.port = kLocalTestPort;
    // Half past midnight in the patient's zone is still the day before in
    // UTC: the file is named by the patient's day.
    options_.Now = [] { return Time::Date(2026, 3, 2, 0, 30, 0, 0, Zone::Fixed(2 * 3600)); };
  }
  void TearDown() override {
    ServingFixture::TearDown();
    EXPECT_TRUE(store_->Close());
  }

  void Put(const std::string& resource) {
    auto written = store_->Put(Context::Background(), Input(resource));
    ASSERT_TRUE(written) << written.error().message();
  }

  // The service behind the real transport.
  void Serve() {
    auto listened = HttpServer::Listen("127.0.0.1", 0);
    ASSERT_TRUE(listened.has_value()) << listened.error().message();
    server_ = std::move(*listened);
    // The Host check compares against the real port.
    options_.port = server_->Port();
    service_ = std::make_unique<Server>(options_);
    serve_result_ = std::async(std::launch::async, [this] {
      return server_->Serve([this](HttpRequest& req) { return service_->Handle(req); },
                            &Server::MaxBodyBytes);
    });
  }

  std::optional<testing::ClientResponse> Get(const std::string& method = "GET") {
    auto client = Connect();
    EXPECT_NE(client, nullptr);
    if (client == nullptr || !client->Send(RawRequest(method, "/api/export/fhir", server_->Port())))
      return std::nullopt;
    return client->ReadResponse(method == "HEAD");
  }

  corvane::testing::TempDir dir_;
  std::shared_ptr<fhir::Store> store_;
  ServerOptions options_;
  std::unique_ptr<Server> service_;
};

TEST_F(ExportHandlerTest, DownloadsTheNewestVersionOfEachResourceAsABundle) {
  Serve();
  // Empty at first: still a whole Bundle, without entries.
  auto empty = Get();
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->status, 200);
  auto empty_bundle = json::ParseDocument(empty->body);
  ASSERT_TRUE(empty_bundle) << empty->body;
  EXPECT_EQ((*empty_bundle)["resourceType"], "Bundle");
  EXPECT_FALSE(empty_bundle->contains("entry"));

  Put(Observation(kEntryID, "final"));
  Put(Observation(kEntryID, "entered-in-error"));
  Put(R"({"resourceType":"MedicationStatement","id":"m1","status":"active"})");
  auto res = Get();
  ASSERT_TRUE(res.has_value()) << "the body must end with its last chunk";
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->Header("Content-Type"), "application/fhir+json");
  EXPECT_EQ(res->Header("Content-Disposition"),
            R"(attachment; filename="corvane-record-2026-03-02.json")");
  EXPECT_EQ(res->Header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(res->Header("Cache-Control"), "no-store");
  auto bundle = json::ParseDocument(res->body);
  ASSERT_TRUE(bundle) << res->body;
  EXPECT_EQ((*bundle)["type"], "collection");
  EXPECT_EQ((*bundle)["timestamp"], "2026-03-01T22:30:00Z");
  EXPECT_EQ((*bundle)["id"].get<std::string>().size(), 36u);
  ASSERT_EQ((*bundle)["entry"].size(), 2u);
  EXPECT_EQ(json::Encode((*bundle)["entry"][0]),
            R"({"resource":{"resourceType":"MedicationStatement","id":"m1","status":"active"}})");
  EXPECT_EQ(json::Encode((*bundle)["entry"][1]),
            std::string(R"({"fullUrl":"urn:uuid:)") + kEntryID + R"(","resource":)" +
                Observation(kEntryID, "entered-in-error") + "}");
}

TEST_F(ExportHandlerTest, RefusesOtherMethodsAndAnswers503WithoutTheStore) {
  struct Case {
    std::string method;
    bool with_store;
    int status;
  };
  for (const Case& c : std::vector<Case>{
           {"POST", true, 405}, {"DELETE", true, 405}, {"HEAD", true, 405}, {"GET", false, 503}}) {
    SCOPED_TRACE(c.method);
    ServerOptions options = options_;
    if (!c.with_store) options.fhir_store = nullptr;
    Server service(options);
    HttpRequest req = LocalRequest(c.method, "/api/export/fhir");
    HttpResponse res = service.Handle(req);
    EXPECT_EQ(res.status, c.status);
    EXPECT_FALSE(res.stream_body);
    EXPECT_EQ(res.Header("Content-Type"), "text/plain; charset=utf-8");
  }
}

// A store read that fails after the first page was sent aborts the body, so
// the download can never be taken for the whole record.
TEST_F(ExportHandlerTest, AFailureMidWayAbortsTheBody) {
  // More resources than one page holds.
  for (int i = 0; i < 300; ++i) Put(Observation("o" + std::to_string(1000 + i), "final"));
  Server service(options_);
  HttpRequest req = LocalRequest("GET", "/api/export/fhir");
  HttpResponse res = service.Handle(req);
  ASSERT_EQ(res.status, 200);
  ASSERT_TRUE(res.stream_body);
  RecordingStream out;
  out.on_write = [this](int writes) {
    if (writes == 2) {
      EXPECT_TRUE(store_->DB()->Exec("ALTER TABLE fhir_resources RENAME TO unreadable"));
    }
  };
  res.stream_body(out);
  EXPECT_TRUE(out.aborted);
  EXPECT_EQ(out.writes, 2);
  EXPECT_NE(out.text.find("\"o1000\""), std::string::npos);
  EXPECT_FALSE(json::ParseDocument(out.text));
  EXPECT_TRUE(store_->DB()->Exec("ALTER TABLE unreadable RENAME TO fhir_resources"));

  // Read whole, the same record ends properly.
  RecordingStream whole;
  HttpRequest again = LocalRequest("GET", "/api/export/fhir");
  service.Handle(again).stream_body(whole);
  EXPECT_FALSE(whole.aborted);
  auto bundle = json::ParseDocument(whole.text);
  ASSERT_TRUE(bundle);
  EXPECT_EQ((*bundle)["entry"].size(), 300u);
}

}  // namespace
}  // namespace corvane::server
