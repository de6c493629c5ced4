#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "agent/ollama_structured_answers.h"
#include "clinicalimage/classify/openai_clinical_classifier.h"
#include "clinicalimage/convert/image_fixtures.h"
#include "core/base64.h"
#include "core/json.h"
#include "fakes/fake_ollama.h"
#include "fakes/fake_server.h"
#include "support/temp_dir.h"

namespace corvane::clinicalimage::classify {
namespace {

// The classifier on a local vision model: no key is needed, the photo goes
// as Base64 in "images" at the size the cloud path sends, and the proposal
// names the local model. A bad answer is refused as a cloud one is.
TEST(LocalClassifierTest, ClassifiesOnTheLocalVisionModel) {
  testing::TempDir dir;
  const std::string image = testing::MakePatternJPEG(4000, 3000, [](int x, int y) {
    return std::array<unsigned char, 3>{static_cast<unsigned char>(x % 256),
                                        static_cast<unsigned char>(y % 256), 90};
  });
  ClassificationInput input;
  input.ImagePath = dir.Sub("normalized.jpg");
  testing::WriteTextFile(input.ImagePath, image);
  input.OriginalFilename = "IMG_0042.HEIC";
  input.PatientDescription = "my left forearm itches";

  struct Case {
    const char* name;
    fakes::FakeResponse reply;
    std::string error;  // the start of the refusal; empty: accepted
  };
  const Case cases[] = {
      {"valid",
       fakes::OllamaChatAnswer(
           "{\"assertions\":[{\"dimension\":\"body_site\",\"raw_wording\":\"forearm\","
           "\"normalized_value\":\"forearm\",\"confidence\":0.9}]}"),
       ""},
      {"not JSON", fakes::OllamaChatAnswer("It looks like a forearm."),
       "decode classification proposal: "},
      {"confidence out of range",
       fakes::OllamaChatAnswer("{\"assertions\":[{\"dimension\":\"body_site\",\"raw_wording\":\"\","
                               "\"normalized_value\":\"forearm\",\"confidence\":7}]}"),
       "confidence outside 0..1"},
      // The failure names the service asked, not OpenAI.
      {"model not pulled", fakes::OllamaModelNotFound("llama3.2-vision"),
       "Ollama image classification API HTTP 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = fakes::FakeServer::Start([&c](const fakes::FakeRequest&) { return c.reply; });
    ASSERT_TRUE(server) << server.error().message();
    agent::OllamaStructuredOptions options;
    options.base_url = (*server)->url();
    options.model = "llama3.2-vision";
    OpenAIClinicalClassifier classifier(
        std::make_shared<const agent::OllamaStructuredAnswers>(std::move(options)), "Ollama",
        "llama3.2-vision");
    EXPECT_EQ(classifier.Identity(), "Ollama:llama3.2-vision");

    auto proposal = classifier.Propose(Context::Background(), input);
    const auto requests = (*server)->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/chat");
    auto body = json::ParseDocument(requests[0].body);
    ASSERT_TRUE(body) << body.error().message();
    EXPECT_EQ((*body)["model"], "llama3.2-vision");
    EXPECT_EQ((*body)["format"], "json");
    EXPECT_EQ((*body)["stream"], false);
    auto sent = Base64Decode((*body)["messages"][0]["images"][0].get<std::string>());
    ASSERT_TRUE(sent);
    const testing::DecodedJPEG decoded = testing::DecodeJPEG(*sent);
    EXPECT_EQ(decoded.width, 1024);
    EXPECT_EQ(decoded.height, 768);

    if (!c.error.empty()) {
      ASSERT_FALSE(proposal);
      EXPECT_TRUE(proposal.error().message().starts_with(c.error)) << proposal.error().message();
      continue;
    }
    ASSERT_TRUE(proposal) << proposal.error().message();
    EXPECT_EQ(proposal->ModelName, "Ollama");
    EXPECT_EQ(proposal->ModelVersion, "llama3.2-vision");
    ASSERT_EQ(proposal->Assertions.size(), 1u);
  }
}

}  // namespace
}  // namespace corvane::clinicalimage::classify
