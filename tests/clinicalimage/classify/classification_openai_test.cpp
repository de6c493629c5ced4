#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "clinicalimage/classify/openai_clinical_classifier.h"
#include "clinicalimage/convert/image_fixtures.h"
#include "core/base64.h"
#include "core/json.h"
#include "fakes/canned.h"
#include "fakes/fake_server.h"
#include "fakes/provider_shapes.h"
#include "support/temp_dir.h"

namespace corvane::clinicalimage::classify {
namespace {

const unsigned char kSkin[3] = {210, 160, 140};

net::RetryPolicy AskOnce() {
  net::RetryPolicy policy;
  policy.max_attempts = 1;
  return policy;
}
constexpr char kKey[] = "sk-test-secret-123";

// A responses answer whose output holds the given texts, one part each, in
// separate items.
std::string Answer(const std::vector<std::string>& texts) {
  json::Json output = json::Json::array();
  for (const std::string& text : texts) {
    json::Json part = {{"type", "output_text"}, {"text", text}};
    output.push_back({{"type", "message"}, {"content", json::Json::array({part})}});
  }
  return json::Encode(json::Json{{"id", "resp_1"}, {"output", output}});
}

class OpenAIClassifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = testing::MakeJPEG(8, 6, kSkin);
    input_.ImagePath = dir_.Sub("normalized.jpg");
    testing::WriteTextFile(input_.ImagePath, image_);
    input_.OriginalFilename = "IMG_0042.HEIC";
    input_.PatientDescription = "my left forearm itches";
    input_.ExistingContext = "eczema since 2019";
  }

  // A classifier pointed at a fake that answers with reply. It asks once:
  // what these tests read is the answer to one request.
  OpenAIClassifierOptions OptionsAgainst(fakes::FakeResponse reply, std::string model = "",
                                         net::RetryPolicy retry = AskOnce()) {
    server_ = fakes::StartAnswering(std::move(reply));
    OpenAIClassifierOptions options;
    options.APIKey = std::string("  ") + kKey + "\n";
    options.Model = std::move(model);
    options.Endpoint = server_->url() + "/v1/responses";
    options.retry = std::move(retry);
    return options;
  }
  OpenAIClinicalClassifier Against(fakes::FakeResponse reply, std::string model = "",
                                   net::RetryPolicy retry = AskOnce()) {
    return OpenAIClinicalClassifier(
        OptionsAgainst(std::move(reply), std::move(model), std::move(retry)));
  }

  testing::TempDir dir_;
  std::string image_;
  ClassificationInput input_;
  std::unique_ptr<fakes::FakeServer> server_;
};

TEST_F(OpenAIClassifierTest, SendsAPhotoAtTheSizeHighDetailUses) {
  // A full-size camera frame as the derivative: OpenAI's high detail looks
  // at no more than 768 px on the short side, so that is what is sent.
  image_ = testing::MakePatternJPEG(4000, 3000, [](int x, int y) {
    return std::array<unsigned char, 3>{static_cast<unsigned char>(x % 256),
                                        static_cast<unsigned char>(y % 256), 90};
  });
  testing::WriteTextFile(input_.ImagePath, image_);
  auto classifier = Against(fakes::JsonResponse(
      200, Answer({"{\"assertions\":[{\"dimension\":\"body_site\",\"raw_wording\":\"arm\","
                   "\"normalized_value\":\"forearm\",\"confidence\":0.9}]}"})));
  auto proposal = classifier.Propose(Context::Background(), input_);
  ASSERT_TRUE(proposal) << proposal.error().message();

  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  auto body = json::ParseDocument(requests[0].body);
  ASSERT_TRUE(body) << body.error().message();
  const std::string url = (*body)["input"][0]["content"][1]["image_url"];
  constexpr std::string_view kPrefix = "data:image/jpeg;base64,";
  ASSERT_TRUE(url.starts_with(kPrefix));
  auto sent = Base64Decode(url.substr(kPrefix.size()));
  ASSERT_TRUE(sent);
  const testing::DecodedJPEG decoded = testing::DecodeJPEG(*sent);
  EXPECT_EQ(decoded.width, 1024);
  EXPECT_EQ(decoded.height, 768);
  EXPECT_LT(sent->size() * 5, image_.size());
  EXPECT_EQ(testing::ReadTextFile(input_.ImagePath), image_);  // the stored file is untouched
}

TEST_F(OpenAIClassifierTest, SendsTheImageAndInstructionAndReadsAFencedAnswer) {
  const std::string fenced =
      "```json\n{\"assertions\":[{\"dimension\":\"body_site\",\"raw_wording\":\"forearm\","
      "\"normalized_value\":\"forearm\",\"confidence\":0.9},{\"dimension\":\"laterality\","
      "\"raw_wording\":\"left\",\"normalized_value\":\"left\",\"confidence\":0.95}],"
      "\"clarification\":\"Is it the inner side?\"}\n```";
  auto classifier =
      Against(fakes::JsonResponse(200, Answer({"  \n", fenced, "ignored"})), " gpt-test ");
  auto proposal = classifier.Propose(Context::Background(), input_);
  ASSERT_TRUE(proposal) << proposal.error().message();
  ASSERT_EQ(proposal->Assertions.size(), 2u);
  EXPECT_EQ(proposal->Assertions[0].Dimension, "body_site");
  EXPECT_EQ(proposal->Assertions[1].NormalizedValue, "left");
  EXPECT_DOUBLE_EQ(proposal->Assertions[1].Confidence, 0.95);
  EXPECT_EQ(proposal->Clarification, "Is it the inner side?");
  EXPECT_EQ(proposal->ModelName, "OpenAI");
  EXPECT_EQ(proposal->ModelVersion, "gpt-test");
  EXPECT_EQ(classifier.Identity(), "OpenAI:gpt-test");

  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  const fakes::FakeRequest& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/responses");
  EXPECT_EQ(request.Header("Authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(request.Header("Content-Type"), "application/json");

  auto body = json::ParseDocument(request.body);
  ASSERT_TRUE(body) << body.error().message();
  auto keys = [](const json::OrderedJson& object) {
    std::vector<std::string> out;
    for (const auto& item : object.items()) out.push_back(item.key());
    return out;
  };
  using Keys = std::vector<std::string>;
  EXPECT_EQ(keys(*body), (Keys{"input", "model", "reasoning"}));
  EXPECT_EQ((*body)["model"], "gpt-test");
  EXPECT_EQ((*body)["reasoning"], json::OrderedJson({{"effort", "medium"}}));
  ASSERT_EQ((*body)["input"].size(), 1u);
  const json::OrderedJson& message = (*body)["input"][0];
  EXPECT_EQ(keys(message), (Keys{"content", "role"}));
  EXPECT_EQ(message["role"], "user");
  ASSERT_EQ(message["content"].size(), 2u);
  const json::OrderedJson& text = message["content"][0];
  const json::OrderedJson& image = message["content"][1];
  EXPECT_EQ(keys(text), (Keys{"text", "type"}));
  EXPECT_EQ(text["type"], "input_text");
  EXPECT_EQ(keys(image), (Keys{"detail", "image_url", "type"}));
  EXPECT_EQ(image["type"], "input_image");
  EXPECT_EQ(image["detail"], "high");
  EXPECT_EQ(image["image_url"], "data:image/jpeg;base64," + Base64Encode(image_));

  const std::string instruction = text["text"];
  EXPECT_NE(instruction.find("not as a diagnosis"), std::string::npos);
  EXPECT_NE(instruction.find("temporal_relationship"), std::string::npos);
  EXPECT_NE(instruction.find("\nOriginal filename: IMG_0042.HEIC\nPatient description: my left "
                             "forearm itches\nExisting clinical context (may be incomplete; "
                             "never override the image or patient wording): eczema since 2019"),
            std::string::npos);
  const size_t fixed = instruction.find("IMG_0042.HEIC");
  EXPECT_GT(fixed, 600u);
  EXPECT_LT(fixed, 900u);
}

TEST_F(OpenAIClassifierTest, BlankModelUsesTheDefault) {
  auto classifier = Against(fakes::JsonResponse(200, Answer({R"({"assertions":[]})"})));
  auto proposal = classifier.Propose(Context::Background(), input_);
  ASSERT_TRUE(proposal) << proposal.error().message();
  EXPECT_EQ(proposal->ModelVersion, "gpt-5.6-luna");
  EXPECT_EQ(classifier.Identity(), "OpenAI:gpt-5.6-luna");
  auto body = json::ParseDocument(server_->requests().at(0).body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["model"], "gpt-5.6-luna");
}

TEST_F(OpenAIClassifierTest, NormalizesDentalAnswers) {
  auto classifier = Against(fakes::JsonResponse(
      200, Answer({R"({"assertions":[{"dimension":"body_site","raw_wording":"",)"
                   R"("normalized_value":"lower molar tooth","confidence":0.7}]})"})));
  auto proposal = classifier.Propose(Context::Background(), input_);
  ASSERT_TRUE(proposal) << proposal.error().message();
  ASSERT_EQ(proposal->Assertions.size(), 2u);
  EXPECT_EQ(proposal->Assertions[0].NormalizedValue, "oral cavity and teeth");
  EXPECT_EQ(proposal->Assertions[1].Dimension, "target");
  EXPECT_EQ(proposal->Assertions[1].NormalizedValue, "dental plaque and oral hygiene");
  EXPECT_DOUBLE_EQ(proposal->Assertions[1].Confidence, 0.8);
}

// Two tooth sites are one site once normalised: one assertion, with the
// higher confidence and both wordings, not a duplicate that fails the photo.
TEST_F(OpenAIClassifierTest, SitesThatNormaliseAlikeAreMerged) {
  auto classifier = Against(fakes::JsonResponse(
      200, Answer({R"({"assertions":[{"dimension":"body_site","raw_wording":"molar",)"
                   R"("normalized_value":"upper molar tooth","confidence":0.6},)"
                   R"({"dimension":"body_site","raw_wording":"front teeth",)"
                   R"("normalized_value":"lower front teeth","confidence":0.9}]})"})));
  auto proposal = classifier.Propose(Context::Background(), input_);
  ASSERT_TRUE(proposal) << proposal.error().message();
  ASSERT_EQ(proposal->Assertions.size(), 2u);
  EXPECT_EQ(proposal->Assertions[0].NormalizedValue, "oral cavity and teeth");
  EXPECT_DOUBLE_EQ(proposal->Assertions[0].Confidence, 0.9);
  EXPECT_EQ(proposal->Assertions[0].RawWording, "molar; front teeth");
  EXPECT_EQ(proposal->Assertions[1].Dimension, "target");

  // The same goes for a value the model repeats, in any letter case: the
  // index keys an assertion by its lower-cased value.
  auto repeated = Against(fakes::JsonResponse(
      200, Answer({R"({"assertions":[{"dimension":"view","normalized_value":"close-up",)"
                   R"("confidence":0.5},{"dimension":"view","normalized_value":"Close-up",)"
                   R"("confidence":0.4}]})"})));
  auto merged = repeated.Propose(Context::Background(), input_);
  ASSERT_TRUE(merged) << merged.error().message();
  ASSERT_EQ(merged->Assertions.size(), 1u);
  EXPECT_EQ(merged->Assertions[0].NormalizedValue, "close-up");
  EXPECT_DOUBLE_EQ(merged->Assertions[0].Confidence, 0.5);
}

TEST_F(OpenAIClassifierTest, FailuresNameTheirCauseButNeverTheKey) {
  auto assertion = [](const std::string& fields) {
    return std::string(R"({"assertions":[)") + fields + "]}";
  };
  struct Case {
    const char* name;
    fakes::FakeResponse reply;
    std::string want;  // the whole message, or a prefix ending in ": "
  };
  const std::vector<Case> cases = {
      {"bad status", fakes::JsonResponse(401, R"({"error":{"message":"bad key sk-test"}})"),
       "OpenAI image classification API HTTP 401"},
      {"server error", fakes::JsonResponse(503, "upstream down"),
       "OpenAI image classification API HTTP 503"},
      {"only blank texts", fakes::JsonResponse(200, Answer({" ", "\n\t"})),
       "classification returned no candidate"},
      {"no output", fakes::JsonResponse(200, R"({"output":[]})"),
       "classification returned no candidate"},
      {"body not JSON", fakes::JsonResponse(200, "<html>"),
       "decode OpenAI image classification response: "},
      {"text not JSON", fakes::JsonResponse(200, Answer({"I cannot help with that."})),
       "decode classification proposal: "},
      {"number as normalized value",
       fakes::JsonResponse(
           200,
           Answer({assertion(R"({"dimension":"scale","normalized_value":5,"confidence":0.5})")})),
       "decode classification proposal: "},
      {"capitalised dimension",
       fakes::JsonResponse(
           200, Answer({assertion(
                    R"({"dimension":"Body_site","normalized_value":"arm","confidence":0.5})")})),
       "unsupported classification dimension \"Body_site\""},
      {"confidence 1.2",
       fakes::JsonResponse(
           200, Answer({assertion(
                    R"({"dimension":"view","normalized_value":"close-up","confidence":1.2})")})),
       "confidence outside 0..1"},
  };
  for (const Case& c : cases) {
    auto classifier = Against(c.reply);
    auto proposal = classifier.Propose(Context::Background(), input_);
    ASSERT_FALSE(proposal) << c.name;
    const std::string& message = proposal.error().message();
    if (c.want.ends_with(": ")) {
      EXPECT_TRUE(message.starts_with(c.want)) << c.name << ": " << message;
      EXPECT_GT(message.size(), c.want.size()) << c.name;
    } else {
      EXPECT_EQ(message, c.want) << c.name;
    }
    EXPECT_EQ(message.find("sk-test"), std::string::npos) << c.name;
    EXPECT_EQ(server_->requests().size(), 1u) << c.name;
  }
}

// A busy service is asked again, waiting as it asks; one that stays busy
// fails with its last status after the policy's attempts.
TEST_F(OpenAIClassifierTest, BusyServiceIsAskedAgain) {
  const fakes::FakeResponse answer = fakes::JsonResponse(200, Answer({R"({"assertions":[]})"}));
  struct Case {
    const char* name;
    fakes::FakeResponse busy;
    int busy_replies;
    std::string want;  // empty: a proposal
    std::vector<std::chrono::milliseconds> waits;
  };
  using std::chrono::milliseconds;
  const std::vector<Case> cases = {
      {"rate limited once",
       fakes::OpenAIError(429, "Rate limit reached", "requests", "rate_limit_exceeded", "2"),
       1,
       "",
       {milliseconds(2000)}},
      {"overloaded once",
       fakes::OpenAIError(503, "overloaded", "server_error", "overloaded"),
       1,
       "",
       {milliseconds(1000)}},
      {"overloaded throughout",
       fakes::OpenAIError(503, "overloaded", "server_error", "overloaded"),
       3,
       "OpenAI image classification API HTTP 503",
       {milliseconds(1000), milliseconds(2000)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto replies = std::make_shared<std::atomic<int>>(0);
    auto server = fakes::FakeServer::Start([&c, replies, answer](const fakes::FakeRequest&) {
      return replies->fetch_add(1) < c.busy_replies ? c.busy : answer;
    });
    ASSERT_TRUE(server) << server.error().message();
    std::vector<std::chrono::milliseconds> waits;
    OpenAIClassifierOptions options;
    options.APIKey = kKey;
    options.Endpoint = (*server)->url() + "/v1/responses";
    options.retry = fakes::InstantRetry(&waits);
    OpenAIClinicalClassifier classifier(std::move(options));
    auto proposal = classifier.Propose(Context::Background(), input_);
    if (c.want.empty()) {
      ASSERT_TRUE(proposal) << proposal.error().message();
      EXPECT_EQ(proposal->ModelName, "OpenAI");
    } else {
      ASSERT_FALSE(proposal);
      EXPECT_EQ(proposal.error().message(), c.want);
    }
    EXPECT_EQ((*server)->requests().size(), c.waits.size() + 1);
    EXPECT_EQ(waits, c.waits);
    // Every attempt carries the same photo and instruction.
    for (const fakes::FakeRequest& request : (*server)->requests()) {
      EXPECT_EQ(request.body, (*server)->requests().front().body);
    }
  }
}

TEST_F(OpenAIClassifierTest, RefusesBeforeSendingWithoutAKeyOrImage) {
  OpenAIClassifierOptions options =
      OptionsAgainst(fakes::JsonResponse(200, Answer({R"({"assertions":[]})"})));
  options.APIKey = " \t ";
  auto proposal = OpenAIClinicalClassifier(options).Propose(Context::Background(), input_);
  ASSERT_FALSE(proposal);
  EXPECT_EQ(proposal.error().message(), "OpenAI API key is not configured");

  options.APIKey = kKey;
  input_.ImagePath = dir_.Sub("missing.jpg");
  proposal = OpenAIClinicalClassifier(options).Propose(Context::Background(), input_);
  ASSERT_FALSE(proposal);
  EXPECT_TRUE(proposal.error().Is(ErrorKind::kNotFound)) << proposal.error().message();
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(OpenAIClassifierTest, TransportFailureIsReturned) {
  OpenAIClassifierOptions options = OptionsAgainst(fakes::JsonResponse(200, "{}"));
  options.Endpoint = "http://127.0.0.1:9/v1/responses";  // discard port, nothing listens
  OpenAIClinicalClassifier classifier(std::move(options));
  auto proposal = classifier.Propose(Context::Background(), input_);
  ASSERT_FALSE(proposal);
  EXPECT_TRUE(proposal.error().message().starts_with("OpenAI image classification request: "))
      << proposal.error().message();
  EXPECT_EQ(proposal.error().message().find(kKey), std::string::npos);
}

}  // namespace
}  // namespace corvane::clinicalimage::classify
