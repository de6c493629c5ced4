#include "agent/engine.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/provider_error.h"
#include "clinicalimage/convert/image_fixtures.h"
#include "clinicalimage/convert/model_photo.h"
#include "core/base64.h"
#include "fakes/fake_server.h"
#include "fakes/provider_shapes.h"
#include "support/temp_dir.h"

namespace corvane::agent {
namespace {

using fakes::FakeRequest;
using fakes::FakeResponse;
using fakes::FakeServer;
using Ordered = nlohmann::ordered_json;

constexpr const char* kSystemPrompt = "SYSTEM PROMPT";
constexpr const char* kRecording = "data:audio/webm;codecs=opus;base64,T2dnUw==";
constexpr const char* kChatPath = "/v1beta/models/gemini-default:generateContent";
constexpr const char* kFlashPath = "/v1beta/models/gemini-flash-latest:generateContent";

FakeResponse Json(std::string body, int status = 200) {
  FakeResponse reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = std::move(body);
  return reply;
}

// A Gemini answer with one candidate holding `text`, plus fields the engine
// does not read.
FakeResponse GeminiText(const std::string& text) {
  Ordered body = {{"candidates",
                   {{{"content", {{"role", "model"}, {"parts", {{{"text", text}}}}}},
                     {"finishReason", "STOP"}}}},
                  {"usageMetadata", {{"totalTokenCount", 12}}}};
  return Json(body.dump());
}

std::unique_ptr<FakeServer> Start(fakes::Handler handler) {
  auto server = FakeServer::Start(std::move(handler));
  EXPECT_TRUE(server) << server.error().message();
  return server ? std::move(*server) : nullptr;
}

std::unique_ptr<FakeServer> StartFixed(FakeResponse reply) {
  return Start([reply](const FakeRequest&) { return reply; });
}

// The four providers on loopback; Claude, OpenAI and Ollama always answer
// with their own name.
struct Providers {
  std::unique_ptr<FakeServer> gemini;
  std::unique_ptr<FakeServer> claude = StartFixed(
      Json(R"({"content":[{"type":"text","text":"from claude"}],"stop_reason":"end_turn"})"));
  std::unique_ptr<FakeServer> openai =
      StartFixed(Json(R"({"choices":[{"message":{"role":"assistant","content":"from openai"}}]})"));
  std::unique_ptr<FakeServer> ollama = StartFixed(Json(R"({"response":"from ollama"})"));

  explicit Providers(fakes::Handler geminiHandler) : gemini(Start(std::move(geminiHandler))) {}
  explicit Providers(FakeResponse geminiReply)
      : Providers([geminiReply](const FakeRequest&) { return geminiReply; }) {}

  bool ok() const { return gemini && claude && openai && ollama; }

  size_t RequestCount() const {
    return gemini->requests().size() + claude->requests().size() + openai->requests().size() +
           ollama->requests().size();
  }

  // An engine over the four services, with a key for each of them.
  RazoraEngineOptions Options(std::string geminiKey = "gemini-key") const {
    RazoraEngineOptions options;
    options.APIKey = std::move(geminiKey);
    options.Model = "gemini-default";
    options.SystemPrompt = kSystemPrompt;
    options.AnthropicAPIKey = "anthropic-key";
    options.OpenAIAPIKey = "openai-key";
    options.Endpoints.GeminiBaseURL = gemini->url();
    options.Endpoints.AnthropicBaseURL = claude->url();
    options.Endpoints.OpenAIBaseURL = openai->url() + "/v1";
    options.Endpoints.OllamaBaseURL = ollama->url();
    options.Endpoints.Retry = fakes::InstantRetry();
    options.Photos = std::make_shared<clinicalimage::convert::ModelPhotoPreparer>();
    return options;
  }

  std::unique_ptr<RazoraEngine> Engine(std::string geminiKey = "gemini-key") const {
    return NewRazoraEngine(Options(std::move(geminiKey)));
  }
};

// The URL of a port that nothing listens on any more.
std::string ClosedURL() {
  auto server = StartFixed(Json("{}"));
  return server ? server->url() : "http://127.0.0.1:1";
}

Ordered Body(const FakeRequest& request) { return Ordered::parse(request.body); }

Ordered TurnJson(const std::vector<Content>& history) {
  Ordered out = Ordered::array();
  for (const Content& content : history) out.push_back(Ordered::parse(content.ToJson().dump()));
  return out;
}

// Waits (without asserting on time) until `server` has seen n requests.
void WaitForRequests(const FakeServer& server, size_t n) {
  for (int i = 0; i < 3000 && server.requests().size() < n; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(server.requests().size(), n);
}

Ordered TextPart(const std::string& text) { return {{"text", text}}; }
Ordered InlinePart(const std::string& mime, const std::string& data) {
  return {{"inline_data", {{"mime_type", mime}, {"data", data}}}};
}

TEST(RazoraEngineTest, RoutesEachTurnByProviderAndModel) {
  struct Case {
    std::string provider;
    std::string model;
    std::string answer;
  };
  const std::vector<Case> cases = {
      // Claude is tested before OpenAI, Ollama before both.
      {"Anthropic", "gpt-4o", "from claude"},
      {"", "Claude-Opus", "from claude"},
      {"", "o1-mini", "from openai"},
      {"openai", "", "from openai"},
      {"", "GPT-5.6-luna", "from openai"},
      {"gemini", "ollama-mistral", "from ollama"},
      {"OLLAMA", "gpt-4o", "from ollama"},
      {"gemini", "", "from gemini"},
      {"", "", "from gemini"},
  };
  Providers providers(GeminiText("from gemini"));
  ASSERT_TRUE(providers.ok());
  for (const Case& c : cases) {
    auto engine = providers.Engine();
    auto answer = engine->CallUniversalProviderWithAudio(Context::Background(), "hello", {}, "",
                                                         c.provider, c.model);
    ASSERT_TRUE(answer) << c.provider << "/" << c.model << ": " << answer.error().message();
    EXPECT_EQ(*answer, c.answer) << c.provider << "/" << c.model;
  }
  ASSERT_EQ(providers.RequestCount(), cases.size());

  // Each adapter got the engine's key and prompt; Ollama gets llama3 and the
  // question alone.
  const FakeRequest claude = providers.claude->requests().front();
  EXPECT_EQ(claude.Header("x-api-key"), "anthropic-key");
  EXPECT_EQ(Body(claude)["system"], kSystemPrompt);
  EXPECT_EQ(Body(claude)["messages"].size(), 1u);
  EXPECT_EQ(providers.openai->requests().front().Header("Authorization"), "Bearer openai-key");
  EXPECT_EQ(Body(providers.openai->requests().front())["model"], "o1-mini");
  const Ordered ollama = Body(providers.ollama->requests().front());
  EXPECT_EQ(ollama["model"], "llama3");
  EXPECT_EQ(ollama["prompt"], "SYSTEM PROMPT\n\nUser: hello");
  // An empty model name means the engine's default.
  EXPECT_EQ(providers.gemini->requests().front().target, kChatPath);
}

TEST(RazoraEngineTest, HistoryKeepsOnlyCompletedExchanges) {
  int calls = 0;
  Providers providers([calls](const FakeRequest&) mutable {
    ++calls;
    if (calls == 1) return GeminiText("first answer");
    if (calls == 2) return GeminiText("second answer");
    return Json(R"({"error":{"code":503,"message":"overloaded"}})", 503);
  });
  ASSERT_TRUE(providers.ok());
  // Claude's service cannot be reached; the first turns go to Gemini.
  RazoraEngineOptions options = providers.Options();
  options.Endpoints.AnthropicBaseURL = ClosedURL();
  auto engine = NewRazoraEngine(std::move(options));
  const Context ctx = Context::Background();

  ASSERT_TRUE(engine->CallUniversalProviderWithAudio(ctx, "first question", {}, "", "gemini", ""));
  ASSERT_EQ(engine->History().size(), 2u);
  EXPECT_EQ(TurnJson(engine->History()),
            Ordered::parse(R"([{"role":"user","parts":[{"text":"first question"}]},
                               {"role":"model","parts":[{"text":"first answer"}]}])"));

  // The second turn carries the first exchange.
  ASSERT_TRUE(engine->CallUniversalProviderWithAudio(ctx, "second question", {}, "", "", ""));
  const Ordered contents = Body(providers.gemini->requests().at(1))["contents"];
  EXPECT_EQ(contents, Ordered::parse(R"([{"role":"user","parts":[{"text":"first question"}]},
                                         {"role":"model","parts":[{"text":"first answer"}]},
                                         {"role":"user","parts":[{"text":"second question"}]}])"));
  ASSERT_EQ(engine->History().size(), 4u);
  const Ordered before = TurnJson(engine->History());

  // A Gemini refusal and an unreachable adapter both leave it as it was.
  auto refused = engine->CallUniversalProviderWithAudio(ctx, "third", {}, "", "", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Gemini API error (503): overloaded");
  EXPECT_EQ(TurnJson(engine->History()), before);

  auto unreachable = engine->CallUniversalProviderWithAudio(ctx, "fourth", {}, "", "anthropic", "");
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(TurnJson(engine->History()), before);
}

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

TEST(RazoraEngineTest, TranscribesRecordingsForProvidersWithoutAudio) {
  struct Case {
    std::string name;
    FakeResponse transcription;
    std::string provider;
    std::string query;
    Ordered userParts;
  };
  const Ordered audio = InlinePart("audio/webm", "T2dnUw==");
  const std::vector<Case> cases = {
      {"voice only",
       GeminiText(" Болит голова \n"),
       "openai",
       "",
       {audio, TextPart("🎤 Voice Message: Болит голова")}},
      {"text and voice",
       GeminiText("Болит голова"),
       "anthropic",
       "Note:",
       {TextPart("Note:\n[Voice Message Transcript]: Болит голова"), audio}},
      {"failed transcription", Json(R"({"error":{"code":400,"message":"bad audio"}})"), "openai",
       "", Ordered::array({audio})},
      {"silent recording", GeminiText("   "), "openai", "", Ordered::array({audio})},
  };
  for (const Case& c : cases) {
    Providers providers(c.transcription);
    ASSERT_TRUE(providers.ok());
    auto engine = providers.Engine();
    auto answer = engine->CallUniversalProviderWithAudio(Context::Background(), c.query, {},
                                                         kRecording, c.provider, "");
    ASSERT_TRUE(answer) << c.name << ": " << answer.error().message();
    ASSERT_EQ(providers.gemini->requests().size(), 1u) << c.name;
    EXPECT_EQ(providers.gemini->requests().front().target, kFlashPath) << c.name;
    ASSERT_EQ(engine->History().size(), 2u) << c.name;
    EXPECT_EQ(TurnJson(engine->History())[0]["parts"], c.userParts) << c.name;
  }
}

TEST(RazoraEngineTest, RefusesTurnsBeforeAnyRequest) {
  testing::TempDir dir;
  const std::string missing = dir.Sub("gone.jpg");
  const std::string notPhoto = dir.Sub("notes.jpg");
  testing::WriteTextFile(notPhoto, "JPEGDATA");
  struct Case {
    std::string query;
    std::vector<std::string> photos;
    std::string provider;
    std::string model;
    std::string geminiKey;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"Can you pip install numpy?",
       {},
       "openai",
       "",
       "gemini-key",
       "[PRE-EXECUTION HALT]: Tool call blocked by System Architect rules! Command contains "
       "'pip'. Python/Pip usage is strictly forbidden. All tools must be executed via compiled "
       "binaries of the system or standard shell utilities."},
      {"hello", {}, "gemini", "models/gemini-pro", "gemini-key", "invalid Gemini model"},
      {"hello",
       {notPhoto},
       "anthropic",
       "",
       "gemini-key",
       "failed to load image '" + notPhoto +
           "': photo of type \"text/plain; charset=utf-8\" cannot be sent to the model"},
      {"hello",
       {missing},
       "openai",
       "",
       "gemini-key",
       "failed to load image '" + missing + "': open " + missing + ": no such file or directory"},
      {"hello", {}, "", "", "", "failed to create HTTP request: Gemini API key is not configured"},
      {"hello", {}, "", "", " ", "failed to create HTTP request: Gemini API key is not configured"},
  };
  Providers providers(GeminiText("unexpected"));
  ASSERT_TRUE(providers.ok());
  for (const Case& c : cases) {
    auto engine = providers.Engine(c.geminiKey);
    auto answer = engine->CallUniversalProviderWithAudio(Context::Background(), c.query, c.photos,
                                                         kRecording, c.provider, c.model);
    ASSERT_FALSE(answer) << c.error;
    EXPECT_EQ(answer.error().message(), c.error);
    EXPECT_TRUE(engine->History().empty()) << c.error;
  }
  EXPECT_EQ(providers.RequestCount(), 0u);
}

// The guard reads the patient's words, not the internal blocks after them: a
// supplement in the journal context ("piperine" holds "pip") used to block
// every later turn.
TEST(RazoraEngineTest, TheToolGuardReadsOnlyThePatientsWords) {
  Providers providers(GeminiText("Rest the knee."));
  ASSERT_TRUE(providers.ok());
  auto engine = providers.Engine();
  const std::string journal =
      "\n\n[INTERNAL VERIFIED JOURNAL CONTEXT - rolling window 2026-12-08 through 2026-12-15] "
      "medication: piperine 10 mg daily";
  auto answered = engine->CallUniversalProviderWithAudio(
      Context::Background(), "How is my knee today?" + journal, {}, "", "gemini", "");
  ASSERT_TRUE(answered) << answered.error().message();
  EXPECT_EQ(*answered, "Rest the knee.");

  auto refused = engine->CallUniversalProviderWithAudio(
      Context::Background(), "Should I keep taking piperine?" + journal, {}, "", "gemini", "");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("Command contains 'pip'"), std::string::npos);
  EXPECT_EQ(providers.RequestCount(), 1u);
}

TEST(RazoraEngineTest, ReadsGeminiAnswers) {
  struct Case {
    FakeResponse reply;
    std::optional<std::string> answer;  // none: fails
    std::string error;                  // the message, or its beginning when it ends in ": "
  };
  const std::string noCandidate = "empty response candidate received from Gemini";
  const std::vector<Case> cases = {
      {Json(R"({"error":{"code":400,"message":"bad","status":"INVALID_ARGUMENT"}})", 400),
       std::nullopt, "Gemini API error (400): bad"},
      // The error wins over candidates; the status is never looked at.
      {Json(R"({"candidates":[{"content":{"parts":[{"text":"x"}]}}],)"
            R"("error":{"code":429,"message":"quota"}})"),
       std::nullopt, "Gemini API error (429): quota"},
      {Json(R"({"candidates":[{"content":{"parts":[{"text":"fine"}]}}]})", 500), std::nullopt,
       "Gemini API error: HTTP 500"},
      {Json(R"({"error":null,"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})"), "ok", ""},
      // An empty answer never enters the history.
      {Json(R"({"candidates":[{"content":{"parts":[{"text":""},{"text":"second"}]}}]})"), "second",
       ""},
      {Json(R"({"candidates":[{"content":{"parts":[{"inlineData":{}}]}}]})"), std::nullopt,
       noCandidate},
      {Json(R"({"candidates":[{"content":{"parts":[{"text":"  "}]},"finishReason":"STOP"}]})"),
       std::nullopt, noCandidate},
      {Json(R"({"candidates":[]})"), std::nullopt, noCandidate},
      {Json(R"({})"), std::nullopt, noCandidate},
      {Json(R"({"candidates":[{"finishReason":"SAFETY"}]})"), std::nullopt,
       noCandidate + " (finish reason SAFETY)"},
      {Json(R"({"candidates":[{"content":{"parts":[]}}]})"), std::nullopt, noCandidate},
      {Json("<html>Bad Gateway</html>", 502), std::nullopt, "Gemini API error: HTTP 502"},
      {Json("<html>Bad Gateway</html>", 200), std::nullopt, "failed to unmarshal API response: "},
      {Json(R"({"candidates":[{"content":{"parts":[{"text":7}]}}]})"), std::nullopt,
       "failed to unmarshal API response: "},
      {Json(R"({"error":{"code":"400","message":"bad"}})"), std::nullopt,
       "failed to unmarshal API response: "},
  };
  for (const Case& c : cases) {
    Providers providers(c.reply);
    ASSERT_TRUE(providers.ok());
    auto engine = providers.Engine();
    auto answer =
        engine->CallUniversalProviderWithAudio(Context::Background(), "hi", {}, "", "gemini", "");
    if (c.answer) {
      ASSERT_TRUE(answer) << c.reply.body << ": " << answer.error().message();
      EXPECT_EQ(*answer, *c.answer) << c.reply.body;
      EXPECT_EQ(engine->History().size(), 2u);
      continue;
    }
    ASSERT_FALSE(answer) << c.reply.body;
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(answer.error().message().starts_with(c.error)) << answer.error().message();
      EXPECT_GT(answer.error().message().size(), c.error.size());
    } else {
      EXPECT_EQ(answer.error().message(), c.error) << c.reply.body;
    }
    EXPECT_TRUE(engine->History().empty()) << c.reply.body;
  }
}

TEST(RazoraEngineTest, NamesTheModelInTheURL) {
  Providers providers(GeminiText("ok"));
  ASSERT_TRUE(providers.ok());
  auto engine = providers.Engine();
  EXPECT_EQ(engine->CurrentModel(), "gemini-default");
  ASSERT_TRUE(engine->CallGemini(Context::Background(), "gemini exp 1"));
  engine->SetModel("gemini-2.5-pro");
  EXPECT_EQ(engine->CurrentModel(), "gemini-2.5-pro");
  ASSERT_TRUE(engine->CallGemini(Context::Background(), ""));

  const std::vector<FakeRequest> requests = providers.gemini->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/v1beta/models/gemini%20exp%201:generateContent");
  EXPECT_EQ(requests[1].target, "/v1beta/models/gemini-2.5-pro:generateContent");
  // CallGemini alone sends the conversation as it is and keeps nothing.
  EXPECT_EQ(Body(requests[1])["contents"], Ordered::array());
  EXPECT_TRUE(engine->History().empty());
}

TEST(RazoraEngineTest, TransportFailuresAndCancellationRollBack) {
  {
    Providers providers(GeminiText("unused"));
    ASSERT_TRUE(providers.ok());
    RazoraEngineOptions options = providers.Options();
    options.Endpoints.GeminiBaseURL = ClosedURL();
    auto engine = NewRazoraEngine(std::move(options));
    auto answer =
        engine->CallUniversalProviderWithAudio(Context::Background(), "hi", {}, "", "", "");
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().message().starts_with("HTTP request failed: "))
        << answer.error().message();
    EXPECT_TRUE(engine->History().empty());
  }

  // The page goes away while Gemini is still thinking.
  FakeResponse stalled = GeminiText("too late");
  stalled.stall = true;
  Providers providers(stalled);
  ASSERT_TRUE(providers.ok());
  auto engine = providers.Engine();
  const Context ctx = Context::WithCancel(Context::Background());
  std::thread page([&] {
    WaitForRequests(*providers.gemini, 1);
    ctx.Cancel();
  });
  auto answer = engine->CallUniversalProviderWithAudio(ctx, "hi", {}, "", "", "");
  page.join();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "HTTP request failed: context canceled");
  EXPECT_TRUE(answer.error().Is(ErrorKind::kCanceled));
  EXPECT_TRUE(engine->History().empty());
}

TEST(RazoraEngineTest, OverlappingTurnsRunOneAfterTheOther) {
  FakeResponse held = GeminiText("answer");
  held.stall = true;
  Providers providers(held);
  ASSERT_TRUE(providers.ok());
  auto engine = providers.Engine();

  Result<std::string> first = Error("not run");
  Result<std::string> second = Error("not run");
  std::thread a([&] {
    first = engine->CallUniversalProviderWithAudio(Context::Background(), "first", {}, "", "", "");
  });
  WaitForRequests(*providers.gemini, 1);
  std::thread b([&] {
    second =
        engine->CallUniversalProviderWithAudio(Context::Background(), "second", {}, "", "", "");
  });
  // Give the second turn every chance to overtake; it must not send while
  // the first is unanswered.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(providers.gemini->requests().size(), 1u);
  providers.gemini->Release();
  a.join();
  b.join();
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(second) << second.error().message();

  const std::vector<FakeRequest> requests = providers.gemini->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(Body(requests[1])["contents"],
            Ordered::parse(R"([{"role":"user","parts":[{"text":"first"}]},
                               {"role":"model","parts":[{"text":"answer"}]},
                               {"role":"user","parts":[{"text":"second"}]}])"));
  EXPECT_EQ(engine->History().size(), 4u);
}

TEST(RazoraEngineTest, QueuedTurnGivesUpWhenItsPageGoes) {
  FakeResponse held = GeminiText("answer");
  held.stall = true;
  Providers providers(held);
  ASSERT_TRUE(providers.ok());
  auto engine = providers.Engine();

  Result<std::string> first = Error("not run");
  std::thread a([&] {
    first = engine->CallUniversalProviderWithAudio(Context::Background(), "first", {}, "", "", "");
  });
  WaitForRequests(*providers.gemini, 1);
  const Context gone = Context::WithCancel(Context::Background());
  gone.Cancel();
  auto queued = engine->CallUniversalProviderWithAudio(gone, "second", {}, "", "", "");
  ASSERT_FALSE(queued);
  EXPECT_TRUE(queued.error().Is(ErrorKind::kCanceled));
  providers.gemini->Release();
  a.join();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(providers.gemini->requests().size(), 1u);
  EXPECT_EQ(engine->History().size(), 2u);
}

TEST(TranscribeAudioTest, SendsTheRecordingWithTheInstruction) {
  Providers providers(GeminiText("  Колено болит третий день.\n"));
  ASSERT_TRUE(providers.ok());
  auto engine = providers.Engine();
  engine->SetModel("gemini-chat-model");  // transcription keeps its own model
  auto transcript = engine->TranscribeAudio(Context::Background(), kRecording);
  ASSERT_TRUE(transcript) << transcript.error().message();
  EXPECT_EQ(*transcript, "Колено болит третий день.");

  ASSERT_EQ(providers.gemini->requests().size(), 1u);
  const FakeRequest request = providers.gemini->requests().front();
  EXPECT_EQ(request.target, kFlashPath);
  EXPECT_EQ(request.Header("x-goog-api-key"), "gemini-key");
  Ordered expected = {
      {"contents",
       {{{"role", "user"},
         {"parts",
          {InlinePart("audio/webm", "T2dnUw=="),
           TextPart("Transcribe this audio message verbatim in the language spoken. Output ONLY "
                    "the spoken text transcript without any comments.")}}}}}};
  EXPECT_EQ(Body(request), expected);
  EXPECT_TRUE(engine->History().empty());
}

TEST(TranscribeAudioTest, ReadsAnswersAndRefusals) {
  struct Case {
    std::string name;
    FakeResponse reply;
    std::string key;
    std::string audio;
    std::optional<std::string> transcript;  // none: fails with error
    std::string error;
  };
  const std::string refusal = "no audio or missing API key for transcription";
  const std::vector<Case> cases = {
      {"no parts", Json(R"({"candidates":[{"content":{"role":"model"}}]})"), "k",
       "T2dnUw==", std::nullopt, "empty transcript"},
      {"no candidates", Json(R"({"candidates":[]})"), "k", "T2dnUw==", std::nullopt,
       "empty transcript"},
      {"empty text", Json(R"({"candidates":[{"content":{"parts":[{"text":""}]}}]})"), "k",
       "T2dnUw==", "", ""},
      {"error object", Json(R"({"error":{"code":400,"message":"bad"}})", 400), "k",
       "T2dnUw==", std::nullopt, "transcription error: bad"},
      {"empty key", GeminiText("unused"), "", "T2dnUw==", std::nullopt, refusal},
      {"empty audio", GeminiText("unused"), "k", "", std::nullopt, refusal},
      // A blank key passes the first check and is refused by the request.
      {"blank key", GeminiText("unused"), "  ", "T2dnUw==", std::nullopt,
       "Gemini API key is not configured"},
  };
  for (const Case& c : cases) {
    Providers providers(c.reply);
    ASSERT_TRUE(providers.ok());
    auto transcript = providers.Engine(c.key)->TranscribeAudio(Context::Background(), c.audio);
    if (c.transcript) {
      ASSERT_TRUE(transcript) << c.name << ": " << transcript.error().message();
      EXPECT_EQ(*transcript, *c.transcript) << c.name;
    } else {
      ASSERT_FALSE(transcript) << c.name;
      EXPECT_EQ(transcript.error().message(), c.error) << c.name;
    }
  }
}

TEST(SanitizeUserInputTest, SendsTextRecordingAndInstruction) {
  struct Case {
    std::string text;
    std::string audio;
    std::vector<Ordered> leading;  // the parts before the instruction
  };
  const std::vector<Case> cases = {
      {"", "", {}},
      {"ну, короче, um, knee hurts", "", {TextPart("User Input Text: ну, короче, um, knee hurts")}},
      {"", kRecording, {InlinePart("audio/webm", "T2dnUw==")}},
      {"see recording",
       "T2dnUw==",
       {TextPart("User Input Text: see recording"), InlinePart("audio/webm", "T2dnUw==")}},
  };
  std::string instruction;
  for (const Case& c : cases) {
    Providers providers(GeminiText("\n# Patient statement\n\nKnee pain.\n"));
    ASSERT_TRUE(providers.ok());
    auto summary = providers.Engine()->SanitizeUserInput(Context::Background(), c.text, c.audio);
    ASSERT_TRUE(summary) << c.text << ": " << summary.error().message();
    EXPECT_EQ(*summary, "# Patient statement\n\nKnee pain.");

    ASSERT_EQ(providers.gemini->requests().size(), 1u);
    const FakeRequest request = providers.gemini->requests().front();
    EXPECT_EQ(request.target, kFlashPath);
    const Ordered body = Body(request);
    EXPECT_FALSE(body.contains("system_instruction"));
    ASSERT_EQ(body["contents"].size(), 1u);
    const Ordered parts = body["contents"][0]["parts"];
    ASSERT_EQ(parts.size(), c.leading.size() + 1) << c.text;
    for (size_t i = 0; i < c.leading.size(); ++i) EXPECT_EQ(parts[i], c.leading[i]) << c.text;
    // The same fixed instruction always comes last.
    const std::string last = parts.back()["text"].get<std::string>();
    if (instruction.empty()) instruction = last;
    EXPECT_EQ(last, instruction);
  }
  EXPECT_NE(instruction.find("Dr. Corvane"), std::string::npos) << instruction;
  EXPECT_NE(instruction.find("Markdown"), std::string::npos) << instruction;
}

TEST(SanitizeUserInputTest, ReadsAnswersAndRefusals) {
  struct Case {
    FakeResponse reply;
    std::string key;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Json(R"({"error":{"code":500,"message":"bad"}})"), "k", "sanitization error: bad"},
      {Json(R"({"candidates":[]})"), "k", "empty sanitization output"},
      {Json(R"({"candidates":[{"content":{"parts":[]}}]})"), "k", "empty sanitization output"},
      {GeminiText("unused"), "", "Gemini API key is not configured"},
  };
  for (const Case& c : cases) {
    Providers providers(c.reply);
    ASSERT_TRUE(providers.ok());
    auto summary = providers.Engine(c.key)->SanitizeUserInput(Context::Background(), "text", "");
    ASSERT_FALSE(summary) << c.error;
    EXPECT_EQ(summary.error().message(), c.error);
    EXPECT_EQ(providers.gemini->requests().size(), c.key.empty() ? 0u : 1u) << c.error;
  }
}

}  // namespace
}  // namespace corvane::agent

namespace corvane::agent {
namespace {

// A declined turn leaves the history as it was, so the next request carries
// only real exchanges and never an empty or null message.
TEST(RazoraEngineTest, DeclinedTurnsStayOutOfTheHistory) {
  struct Case {
    const char* provider;
    FakeResponse declined;
  };
  const std::vector<Case> cases = {
      {"openai", fakes::OpenAIRefusal("I can't help with that.")},
      {"anthropic", fakes::AnthropicRefusal()},
      {"gemini", fakes::GeminiWithheld("SAFETY")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    auto calls = std::make_shared<int>(0);
    const FakeResponse declined = c.declined;
    const std::string provider = c.provider;
    auto answer_after = [calls, declined, provider](const FakeRequest&) {
      if ((*calls)++ == 0) return declined;
      if (provider == "openai") return fakes::OpenAIText("Rest the leg.");
      if (provider == "anthropic") {
        return Json(
            R"({"content":[{"type":"text","text":"Rest the leg."}],"stop_reason":"end_turn"})");
      }
      return GeminiText("Rest the leg.");
    };
    Providers providers(answer_after);
    providers.openai = Start(answer_after);
    providers.claude = Start(answer_after);
    ASSERT_TRUE(providers.ok());
    auto engine = providers.Engine();

    auto refused = engine->CallUniversalProviderWithAudio(Context::Background(), "first", {}, "",
                                                          c.provider, "");
    ASSERT_FALSE(refused);
    ASSERT_NE(ProviderErrorOf(refused.error()), nullptr);
    EXPECT_EQ(ProviderErrorOf(refused.error())->Problem, ProviderProblem::kDeclined);
    EXPECT_TRUE(engine->History().empty());

    auto answered = engine->CallUniversalProviderWithAudio(Context::Background(), "second", {}, "",
                                                           c.provider, "");
    ASSERT_TRUE(answered) << answered.error().message();
    EXPECT_EQ(*answered, "Rest the leg.");
    ASSERT_EQ(engine->History().size(), 2u);

    const fakes::FakeServer& server = provider == "openai"      ? *providers.openai
                                      : provider == "anthropic" ? *providers.claude
                                                                : *providers.gemini;
    const std::string body = server.requests().back().body;
    EXPECT_EQ(body.find("first"), std::string::npos) << body;
    EXPECT_EQ(body.find("null"), std::string::npos) << body;
    EXPECT_EQ(body.find("\"content\":\"\""), std::string::npos) << body;
  }
}

}  // namespace
}  // namespace corvane::agent
