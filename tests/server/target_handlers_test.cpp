// The photo target endpoints over an index filled by the real pipeline.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "clinicalimage/ingest/target_photos_fixture.h"
#include "core/json.h"
#include "server/local_request.h"
#include "server/server.h"

namespace corvane::server {
namespace {

using clinicalimage::ingest::IngestionResult;

class TargetHandlersTest : public clinicalimage::ingest::TargetPhotosTest {
 protected:
  void SetUp() override {
    TargetPhotosTest::SetUp();
    options_server_.port = kLocalTestPort;
    options_server_.longitudinal = manager_;
    // The fixture owns the store; the server only borrows it.
    options_server_.image_store =
        std::shared_ptr<clinicalimage::store::ImageStore>(store_.get(), [](auto*) {});
  }

  HttpResponse Send(const std::string& method, const std::string& target,
                    const std::string& body = "") {
    HttpRequest req = LocalRequest(method, target, body);
    return Server(options_server_).Handle(req);
  }

  // The JSON of a 200 reply.
  json::Json JsonOf(const HttpResponse& res) {
    EXPECT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.Header("Content-Type"), "application/json");
    return json::Json::parse(res.body);
  }

  std::string Snapshot() {
    std::string all;
    for (const std::string& row : Rows("SELECT id, status FROM clinical_targets ORDER BY id"))
      all += row + "\n";
    for (const std::string& row :
         Rows("SELECT id, to_status FROM target_status_events ORDER BY id"))
      all += row + "\n";
    return all;
  }

  ServerOptions options_server_;
};

TEST_F(TargetHandlersTest, RefusalsSayWhatIsWrongAndWriteNothing) {
  const IngestionResult photo = Photo(1, Day(1), "left forearm", "mole");
  const std::string active = TargetOf(photo);
  const std::string rejected = TargetOf(Photo(2, Day(2), "chin", "rash"));
  ASSERT_EQ(
      Send("POST", "/api/images/targets/confirm", R"({"target_id":")" + active + "\"}").status,
      200);
  ASSERT_EQ(
      Send("POST", "/api/images/targets/reject", R"({"TARGET_ID":")" + rejected + "\"}").status,
      200);

  struct Case {
    std::string method;
    std::string target;
    std::string body;
    int status;
    std::string text;
  };
  const std::string unknown = R"({"target_id":"target:00000000000000000000000000000000"})";
  const Case cases[] = {
      {"POST", "/api/images/targets/confirm", R"({"target_id":)", 400, "Invalid JSON payload"},
      {"POST", "/api/images/targets/confirm", R"({"target_id":7})", 400, "Invalid JSON payload"},
      {"POST", "/api/images/targets/reject", "{}", 400, "target_id is required"},
      {"POST", "/api/images/targets/confirm", R"({"target_id":"  "})", 400,
       "target_id is required"},
      {"POST", "/api/images/targets/confirm", unknown, 404, "Unknown target"},
      {"POST", "/api/images/targets/reject", unknown, 404, "Unknown target"},
      {"POST", "/api/images/targets/confirm", R"({"target_id":")" + active + "\"}", 409,
       "Target is already confirmed"},
      {"POST", "/api/images/targets/reject", R"({"target_id":")" + active + "\"}", 409,
       "Target is active; only a proposed target can be rejected"},
      {"POST", "/api/images/targets/reject", R"({"target_id":")" + rejected + "\"}", 409,
       "Target is already rejected"},
      {"POST", "/api/images/targets/confirm", R"({"target_id":")" + rejected + "\"}", 409,
       "Target is entered_in_error; only a proposed target can be confirmed"},
      {"GET", "/api/images/targets/confirm", "", 405, "Method not allowed"},
      {"POST", "/api/images/targets", "", 405, "Method not allowed"},
      {"DELETE", "/api/images/targets/" + active + "/timeline", "", 405, "Method not allowed"},
      {"GET", "/api/images/targets/target:0000/timeline", "", 404, "Unknown target"},
      {"GET", "/api/images/targets/" + active, "", 404, "404 page not found"},
      {"GET", "/api/images/targets/" + active + "/timeline/x", "", 404, "404 page not found"},
      {"GET", "/api/images/derivatives/" + std::string(64, 'a'), "", 404, "404 page not found"},
      {"GET", "/api/images/derivatives/" + PictureOf(photo).substr(1), "", 404,
       "404 page not found"},
      {"GET", "/api/images/derivatives/Originals", "", 404, "404 page not found"},
  };
  const std::string before = Snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
    HttpResponse res = Send(c.method, c.target, c.body);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.text + "\n");
    EXPECT_EQ(res.Header("Content-Type"), "text/plain; charset=utf-8");
  }
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(TargetHandlersTest, ListConfirmAndTimelineThroughThePictures) {
  const IngestionResult later = Photo(1, Day(4), "left forearm", "Mole");
  const IngestionResult earlier = Photo(2, Day(2), "left forearm", "mole");
  const std::string target = TargetOf(later);
  const std::string picture_url = "/api/images/derivatives/" + PictureOf(later);

  const json::Json proposed = {
      {"id", target},           {"type", "image-defined-region"},
      {"display_name", "Mole"}, {"anatomic_site", "left forearm"},
      {"status", "proposed"},   {"first_observed", "2025-03-04T09:30:00Z"},
      {"photo_count", 2},       {"thumbnail_url", picture_url},
  };
  EXPECT_EQ(JsonOf(Send("GET", "/api/images/targets")), (json::Json{{"targets", {proposed}}}));
  // A proposed target has no timeline yet; its status says why.
  EXPECT_EQ(JsonOf(Send("GET", "/api/images/targets/" + target + "/timeline")),
            (json::Json{{"target", proposed}, {"photos", json::Json::array()}}));

  // The newest photo's picture is the stored JPEG, found by its hash.
  HttpResponse picture = Send("GET", picture_url);
  ASSERT_EQ(picture.status, 200);
  EXPECT_EQ(picture.Header("Content-Type"), "image/jpeg");
  const std::string stored = testing::ReadTextFile(*store_->ResolveStorageKey(
      One("SELECT storage_key FROM image_derivatives WHERE id = ?", later.DerivativeID)));
  EXPECT_EQ(BodyOf(picture), stored);

  json::Json active = proposed;
  active["status"] = "active";
  EXPECT_EQ(
      JsonOf(Send("POST", "/api/images/targets/confirm", json::Json{{"target_id", target}}.dump())),
      (json::Json{{"target", active}}));

  // The target ID is percent-encoded in the page's URL.
  std::string escaped = target;
  escaped.replace(escaped.find(':'), 1, "%3A");
  auto photo = [&](const IngestionResult& p, const char* taken) {
    return json::Json{{"image_id", p.ImageObjectID},
                      {"taken_at", taken},
                      {"thumbnail_url", "/api/images/derivatives/" + PictureOf(p)},
                      {"view", "close-up"},
                      {"quality", "unknown"}};
  };
  EXPECT_EQ(JsonOf(Send("GET", "/api/images/targets/" + escaped + "/timeline")),
            (json::Json{
                {"target", active},
                {"photos",
                 {photo(earlier, "2025-03-02T09:30:00Z"), photo(later, "2025-03-04T09:30:00Z")}}}));
}

TEST_F(TargetHandlersTest, WithoutTheImageIndexTheRoutesAreUnavailable) {
  options_server_.longitudinal = nullptr;
  options_server_.image_store = nullptr;
  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/api/images/targets"},
           {"POST", "/api/images/targets/confirm"},
           {"POST", "/api/images/targets/reject"},
           {"GET", "/api/images/targets/target:1/timeline"},
           {"GET", "/api/images/derivatives/" + std::string(64, 'a')}}) {
    EXPECT_EQ(Send(method, target, R"({"target_id":"target:1"})").status, 503) << target;
  }
}

}  // namespace
}  // namespace corvane::server
