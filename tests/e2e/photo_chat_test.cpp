#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "clinicalimage/convert/image_fixtures.h"
#include "core/base64.h"
#include "e2e/http_client.h"
#include "e2e/provider_run.h"
#include "fakes/fake_server.h"

namespace corvane::testing {
namespace {

// A phone photo (12 megapixels, stored sideways with Exif orientation 6) and
// a small PNG screenshot go to the physician through the real binary; the
// OpenAI fake sees each as what it is, the photo scaled to high detail's
// size and turned upright.
TEST(PhotoChatTest, PhotosReachTheProviderScaledUprightAndTrulyTyped) {
  TempDir tmp;
  auto fake = fakes::FakeServer::Start([](const fakes::FakeRequest& req) {
    fakes::FakeResponse res;
    res.headers = {{"Content-Type", "application/json"}};
    if (req.body.find("\"journal_operation_extraction\"") != std::string::npos) {
      res.body =
          R"({"choices":[{"message":{"content":"{\"language\":\"en\",\"relevant\":false,\"operations\":[],\"summary\":\"\",\"ambiguities\":[]}"}}]})";
    } else {
      res.body = R"({"choices":[{"message":{"role":"assistant","content":"Seen."}}]})";
    }
    return res;
  });
  ASSERT_TRUE(fake) << fake.error().message();
  auto corvane = StartCorvane(tmp, (*fake)->url());
  ASSERT_NE(corvane, nullptr);

  const std::string photo = MakePatternJPEG(
      4000, 3000,
      [](int x, int y) {
        return std::array<unsigned char, 3>{static_cast<unsigned char>(x < 2000 ? 230 : 20),
                                            static_cast<unsigned char>(y % 256), 60};
      },
      ExifWithOrientation(6));
  const std::string screenshot = MakePNG({120, 80, PNG_COLOR_TYPE_RGB, 8, {30, 30, 30, 255}});
  // The page's labels are wrong on purpose: only the bytes count.
  const nlohmann::json chat = {{"message", "What is this?"},
                               {"images",
                                {"data:image/png;base64," + Base64Encode(photo),
                                 "data:image/jpeg;base64," + Base64Encode(screenshot)}}};
  RawResponse reply =
      Request(kCorvanePort, "POST", "/api/chat", "Content-Type: application/json\r\n", chat.dump());
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(nlohmann::json::parse(reply.body)["response"], "Seen.") << reply.body;
  EXPECT_EQ(Stop(*corvane), 0);

  // The physician's request is the one carrying images.
  fakes::FakeRequest sent;
  for (const fakes::FakeRequest& req : (*fake)->requests()) {
    if (req.body.find("\"image_url\"") != std::string::npos) sent = req;
  }
  ASSERT_FALSE(sent.body.empty());
  // The whole request is far smaller than the photo alone was as Base64.
  EXPECT_LT(sent.body.size() * 5, Base64Encode(photo).size());

  std::vector<std::pair<std::string, std::string>> images;  // type, bytes
  const nlohmann::json body = nlohmann::json::parse(sent.body);
  for (const auto& part : body["messages"].back()["content"]) {
    if (part["type"] != "image_url") continue;
    const std::string url = part["image_url"]["url"];
    auto bytes = Base64Decode(url.substr(url.find(',') + 1));
    ASSERT_TRUE(bytes);
    images.emplace_back(url.substr(5, url.find(';') - 5), *bytes);
  }
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].first, "image/jpeg");
  const DecodedJPEG scaled = DecodeJPEG(images[0].second);
  EXPECT_EQ(scaled.width, 768);
  EXPECT_EQ(scaled.height, 1024);
  EXPECT_GT(scaled.At(scaled.width / 2, 10)[0], 180);  // the stored left half is on top
  EXPECT_EQ(images[1].first, "image/png");
  EXPECT_EQ(images[1].second, screenshot);
}

}  // namespace
}  // namespace corvane::testing
