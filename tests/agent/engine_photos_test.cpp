#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "agent/engine.h"
#include "agent/engine_fixture.h"
#include "clinicalimage/convert/image_fixtures.h"
#include "core/base64.h"
#include "support/temp_dir.h"

namespace corvane::agent {
namespace {

TEST(RazoraEngineTest, SendsPromptConversationAndPhotosToGemini) {
  Providers providers(GeminiText("  Looks like eczema.\n"));
  ASSERT_TRUE(providers.ok());
  testing::TempDir dir;
  // Names say nothing: a PNG screenshot saved as .jpg (as the page's
  // uploads are) and a JPEG without an extension.
  const std::string png = dir.Sub("upload_0.jpg");
  const std::string jpeg = dir.Sub("photos.png/shot");
  testing::WriteTextFile(png, testing::MakePNG({40, 30, PNG_COLOR_TYPE_RGB, 8, {9, 9, 200, 255}}));
  const unsigned char skin[3] = {200, 150, 120};
  testing::WriteTextFile(jpeg, testing::MakeJPEG(40, 30, skin));

  auto engine = providers.Engine();
  auto answer =
      engine->CallUniversalProviderWithAudio(Context::Background(), "What is this rash?",
                                             {png, jpeg}, kRecording, "gemini", "gemini-test");
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(*answer, "  Looks like eczema.\n");  // passed on unchanged

  // Gemini hears the recording itself: no transcription request.
  ASSERT_EQ(providers.gemini->requests().size(), 1u);
  const FakeRequest request = providers.gemini->requests().front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1beta/models/gemini-test:generateContent");
  EXPECT_EQ(request.Header("x-goog-api-key"), "gemini-key");
  EXPECT_EQ(request.Header("Content-Type"), "application/json");

  const Ordered body = Body(request);
  EXPECT_EQ(body["system_instruction"], Ordered::parse(R"({"parts":[{"text":"SYSTEM PROMPT"}]})"));
  ASSERT_EQ(body["contents"].size(), 1u);
  EXPECT_EQ(body["contents"][0]["role"], "user");
  const Ordered parts = body["contents"][0]["parts"];
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0], TextPart("What is this rash?"));
  EXPECT_EQ(parts[1], InlinePart("audio/webm", "T2dnUw=="));
  // Small and upright, both go as they are, labelled by their bytes.
  const std::vector<std::pair<std::string, std::string>> photos = {{png, "image/png"},
                                                                   {jpeg, "image/jpeg"}};
  for (size_t i = 0; i < photos.size(); ++i) {
    const Ordered& photo = parts[2 + i]["inline_data"];
    EXPECT_EQ(photo["mime_type"], photos[i].second) << photos[i].first;
    auto bytes = Base64Decode(photo["data"].get<std::string>());
    ASSERT_TRUE(bytes) << photos[i].first;
    EXPECT_EQ(*bytes, testing::ReadTextFile(photos[i].first)) << photos[i].first;
  }
}

// The image a provider's request carries in its last user turn: media type
// and bytes, read the way each provider's API lays it out.
std::pair<std::string, std::string> SentImage(const std::string& provider, const Ordered& body) {
  std::string type;
  std::string data;
  if (provider == "gemini") {
    for (const Ordered& part : body["contents"].back()["parts"]) {
      if (part.contains("inline_data") &&
          part["inline_data"]["mime_type"].get<std::string>().starts_with("image/")) {
        type = part["inline_data"]["mime_type"];
        data = part["inline_data"]["data"];
      }
    }
  } else if (provider == "anthropic") {
    for (const Ordered& block : body["messages"].back()["content"]) {
      if (block["type"] == "image") {
        type = block["source"]["media_type"];
        data = block["source"]["data"];
      }
    }
  } else {
    for (const Ordered& part : body["messages"].back()["content"]) {
      if (part["type"] == "image_url") {
        const std::string url = part["image_url"]["url"];
        const size_t comma = url.find(',');
        type = url.substr(5, url.find(';') - 5);
        data = url.substr(comma + 1);
      }
    }
  }
  auto bytes = Base64Decode(data);
  return {type, bytes ? *bytes : std::string()};
}

TEST(RazoraEngineTest, SendsEachProviderPhotosAtItsUsefulSize) {
  testing::TempDir dir;
  // A 12-megapixel camera frame turned by Exif (orientation 6, as phones
  // held upright store it), and a full-screen PNG screenshot, both stored.
  const std::string camera = dir.Sub("IMG_0001.jpg");
  testing::WriteTextFile(camera, testing::MakePatternJPEG(
                                     4000, 3000,
                                     [](int x, int y) {
                                       return std::array<unsigned char, 3>{
                                           static_cast<unsigned char>(x < 2000 ? 230 : 20),
                                           static_cast<unsigned char>(y % 256), 40};
                                     },
                                     testing::ExifWithOrientation(6)));
  const std::string camera_bytes = testing::ReadTextFile(camera);
  struct Case {
    std::string provider;
    int width, height;  // upright: the 4000x3000 frame shown as 3000x4000
  };
  const std::vector<Case> cases = {
      {"gemini", 1152, 1536}, {"anthropic", 1176, 1568}, {"openai", 768, 1024}};
  for (const Case& c : cases) {
    Providers providers(GeminiText("seen"));
    ASSERT_TRUE(providers.ok());
    auto engine = providers.Engine();
    auto answer = engine->CallUniversalProviderWithAudio(Context::Background(), "Look", {camera},
                                                         "", c.provider, "");
    ASSERT_TRUE(answer) << c.provider << ": " << answer.error().message();
    const FakeServer& server = c.provider == "gemini"      ? *providers.gemini
                               : c.provider == "anthropic" ? *providers.claude
                                                           : *providers.openai;
    ASSERT_EQ(server.requests().size(), 1u) << c.provider;
    const auto [type, bytes] = SentImage(c.provider, Body(server.requests().front()));
    EXPECT_EQ(type, "image/jpeg") << c.provider;
    const testing::DecodedJPEG sent = testing::DecodeJPEG(bytes);
    EXPECT_EQ(sent.width, c.width) << c.provider;
    EXPECT_EQ(sent.height, c.height) << c.provider;
    // Turned a quarter clockwise: the stored left half (red) is now on top.
    EXPECT_GT(sent.At(sent.width / 2, 10)[0], 180) << c.provider;
    EXPECT_LT(sent.At(sent.width / 2, sent.height - 10)[0], 80) << c.provider;
    EXPECT_LT(bytes.size() * 5, camera_bytes.size()) << c.provider;
  }
  EXPECT_EQ(testing::ReadTextFile(camera), camera_bytes);  // the original is untouched
}

}  // namespace
}  // namespace corvane::agent
