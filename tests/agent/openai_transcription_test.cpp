#include "agent/openai_transcription.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/provider_error.h"
#include "core/base64.h"
#include "fakes/canned.h"
#include "fakes/fake_server.h"
#include "fakes/multipart.h"
#include "fakes/provider_shapes.h"
#include "support/error_text.h"
#include "support/scoped_env.h"

namespace corvane::agent {
namespace {

using ::corvane::testing::ScopedEnv;
using fakes::FakePart;
using fakes::FakeRequest;
using fakes::FakeResponse;
using fakes::FakeServer;
using fakes::JsonResponse;
using fakes::StartAnswering;

// A few bytes of "audio" with a NUL and high bytes, so the file part must be
// carried as binary.
const std::string kAudio("\x1a\x45\xdf\xa3\x00\x01\xff webm", 12);

// A client of the transcription URL that retries without waiting.
ModelClient ClientFor(const std::string& url) {
  ModelClientOptions options;
  options.provider = "OpenAI";
  options.base_url = url;
  options.key = "key";
  options.headers = {{"Authorization", "Bearer key"}};
  options.retry = fakes::InstantRetry();
  return ModelClient(std::move(options));
}

std::vector<FakePart> PartsOf(const FakeRequest& request) {
  auto parts = fakes::ParseMultipart(request.Header("Content-Type"), request.body);
  EXPECT_TRUE(parts) << parts.error().message();
  return parts ? *parts : std::vector<FakePart>();
}

TEST(TranscribeOpenAITest, SendsRecordingAsMultipartForm) {
  auto server = StartAnswering(JsonResponse(200, R"({"text":"  Принимаю Ozempic 0,5 мг  \n"})"));
  ASSERT_TRUE(server);
  ProviderEndpoints endpoints;
  endpoints.openai_base_url = server->url() + "/v1";

  auto transcript = TranscribeOpenAI(Context::Background(), endpoints, "openai-test-key",
                                     "data:Audio/MPEG;base64," + Base64Encode(kAudio));
  ASSERT_TRUE(transcript) << transcript.error().message();
  EXPECT_EQ(*transcript, "Принимаю Ozempic 0,5 мг");

  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/audio/transcriptions");
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer openai-test-key");
  EXPECT_TRUE(requests[0].Header("Content-Type").starts_with("multipart/form-data; boundary="));

  const std::vector<FakePart> parts = PartsOf(requests[0]);
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].name, "file");
  EXPECT_EQ(parts[0].filename, "corvane-voice.mp3");
  EXPECT_EQ(parts[0].data, kAudio);
  EXPECT_EQ(parts[1].name, "model");
  EXPECT_EQ(parts[1].data, "gpt-transcribe");
  EXPECT_EQ(parts[2].name, "language");
  EXPECT_EQ(parts[2].data, "ru");
  EXPECT_EQ(parts[3].name, "prompt");
  EXPECT_FALSE(parts[3].filename.has_value());
  const std::string& prompt = parts[3].data;
  EXPECT_NE(prompt.find("Russian"), std::string::npos);
  EXPECT_NE(prompt.find("Latin letters"), std::string::npos);
  for (const char* spelling : {"OpenAI", "Anthropic", "Claude", "Gemini", "Google", "Ollama", "GPT",
                               "Opus", "Sonnet", "Haiku", "Corvane", "Luna"}) {
    EXPECT_NE(prompt.find(spelling), std::string::npos) << spelling;
  }
}

// How the recording's data URL picks the file name, and which payload is
// decoded.
TEST(TranscribeOpenAITest, FileNameFollowsRecordingType) {
  auto server = StartAnswering(JsonResponse(200, R"({"text":"ok"})"));
  ASSERT_TRUE(server);
  const std::string b64 = Base64Encode(kAudio);
  struct Case {
    std::string recording;
    const char* filename;
  };
  const Case cases[] = {
      {"data:audio/webm;codecs=opus;base64," + b64, "corvane-voice.webm"},
      {"data:audio/ogg;base64," + b64, "corvane-voice.ogg"},
      {"data:audio/mp3;base64," + b64, "corvane-voice.mp3"},
      {"data:audio/mp4;base64," + b64, "corvane-voice.m4a"},
      {"data:audio/x-m4a;base64," + b64, "corvane-voice.m4a"},
      {"data:AUDIO/X-WAV;base64," + b64, "corvane-voice.wav"},
      {"data:audio/aac;base64," + b64, "corvane-voice.webm"},
      // A header without ";" names no type: the default applies.
      {"data:audio/ogg," + b64, "corvane-voice.webm"},
      // Bare Base64 is the whole payload with the default type.
      {b64, "corvane-voice.webm"},
  };
  const ModelClient client = ClientFor(server->url() + "/t");
  for (const Case& c : cases) {
    auto transcript = transcribeOpenAIWithClient(Context::Background(), client, c.recording);
    ASSERT_TRUE(transcript) << c.recording << ": " << transcript.error().message();
  }
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (size_t i = 0; i < requests.size(); ++i) {
    const std::vector<FakePart> parts = PartsOf(requests[i]);
    ASSERT_FALSE(parts.empty());
    EXPECT_EQ(parts[0].filename, cases[i].filename) << cases[i].recording;
    EXPECT_EQ(parts[0].data, kAudio) << cases[i].recording;
  }
}

TEST(TranscribeOpenAITest, InvalidRecordingSendsNothing) {
  auto server = StartAnswering(JsonResponse(200, R"({"text":"ok"})"));
  ASSERT_TRUE(server);
  const char* recordings[] = {
      "",
      "data:audio/webm;base64,",  // decodes to no bytes
      "not base64!",
      "AAA",                               // padding missing
      "data:audio/webm;base64,AAAA,AAAA",  // three pieces: the whole text is the payload
  };
  const ModelClient client = ClientFor(server->url() + "/t");
  for (const char* recording : recordings) {
    auto transcript = transcribeOpenAIWithClient(Context::Background(), client, recording);
    ASSERT_FALSE(transcript) << recording;
    EXPECT_EQ(transcript.error().message(), "invalid audio recording") << recording;
  }
  EXPECT_TRUE(server->requests().empty());
}

TEST(TranscribeOpenAITest, ServiceFailures) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    std::string error;
  };
  const Case cases[] = {
      {"blank transcript", 200, R"({"text":" \n\t "})", "empty OpenAI transcript"},
      {"no text", 200, R"({})", "empty OpenAI transcript"},
      {"rejected", 401, R"({"error":{"message":"Incorrect API key provided: sk-leak"}})",
       "OpenAI transcription request failed"},
      {"non-2xx with text", 500, R"({"text":"partial"})", "OpenAI transcription request failed"},
      {"error object with 200", 200, R"({"text":"hi","error":{"message":"sk-leak"}})",
       "OpenAI transcription request failed"},
      {"not JSON", 502, "<html>Bad gateway</html>", "OpenAI transcription request failed"},
      {"not JSON with 200", 200, "<html>Bad gateway</html>",
       "failed to parse OpenAI transcription response: "},
  };
  const std::string recording = "data:audio/webm;base64," + Base64Encode(kAudio);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = StartAnswering(JsonResponse(c.status, c.body));
    ASSERT_TRUE(server);
    auto transcript = transcribeOpenAIWithClient(Context::Background(),
                                                 ClientFor(server->url() + "/t"), recording);
    ASSERT_FALSE(transcript);
    // Exactly the message where the row gives one: nothing the service said
    // leaks into it.
    testing::ExpectErrorText(transcript.error(), c.error);
  }

  auto closed = StartAnswering(JsonResponse(200, "{}"));
  ASSERT_TRUE(closed);
  const std::string closed_url = closed->url() + "/t";
  closed.reset();
  auto offline =
      transcribeOpenAIWithClient(Context::Background(), ClientFor(closed_url), recording);
  ASSERT_FALSE(offline);
  EXPECT_TRUE(offline.error().message().starts_with("OpenAI transcription HTTP error: "))
      << offline.error().message();
}

TEST(TranscribeOpenAITest, KeyFallsBackToEnvironment) {
  auto server = StartAnswering(JsonResponse(200, R"({"text":"ok"})"));
  ASSERT_TRUE(server);
  ProviderEndpoints endpoints;
  endpoints.openai_base_url = server->url() + "/v1";
  const std::string recording = Base64Encode(kAudio);
  {
    ScopedEnv unset("OPENAI_API_KEY", std::nullopt);
    auto transcript = TranscribeOpenAI(Context::Background(), endpoints, "", recording);
    ASSERT_FALSE(transcript);
    EXPECT_EQ(transcript.error().message(), "OPENAI_API_KEY is not configured");
    EXPECT_TRUE(server->requests().empty());
  }
  {
    ScopedEnv set("OPENAI_API_KEY", "openai-env-key");
    auto transcript = TranscribeOpenAI(Context::Background(), endpoints, "", recording);
    ASSERT_TRUE(transcript) << transcript.error().message();
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(server->requests()[0].Header("Authorization"), "Bearer openai-env-key");
  }
}

TEST(TranscribeOpenAITest, BusyServiceIsAskedAgain) {
  for (int busy : {429, 503}) {
    SCOPED_TRACE(busy);
    auto replies = std::make_shared<std::atomic<int>>(0);
    auto server = FakeServer::Start([replies, busy](const FakeRequest&) {
      if (replies->fetch_add(1) == 0) return JsonResponse(busy, R"({"error":{"message":"busy"}})");
      return JsonResponse(200, R"({"text":"ok"})");
    });
    ASSERT_TRUE(server);
    ProviderEndpoints endpoints;
    endpoints.openai_base_url = (*server)->url() + "/v1";
    endpoints.retry = fakes::InstantRetry();
    auto transcript =
        TranscribeOpenAI(Context::Background(), endpoints, "key", Base64Encode(kAudio));
    ASSERT_TRUE(transcript) << transcript.error().message();
    EXPECT_EQ(*transcript, "ok");
    const auto requests = (*server)->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(PartsOf(requests[1]).at(0).data, kAudio);  // the same recording again
  }
}

// The page going away cancels the caller's context; no request goes out.
TEST(TranscribeOpenAITest, CancelledContext) {
  auto server = StartAnswering(JsonResponse(200, R"({"text":"ok"})"));
  ASSERT_TRUE(server);
  ProviderEndpoints endpoints;
  endpoints.openai_base_url = server->url() + "/v1";
  Context ctx = Context::WithCancel(Context::Background());
  ctx.Cancel();
  auto transcript = TranscribeOpenAI(ctx, endpoints, "key", Base64Encode(kAudio));
  ASSERT_FALSE(transcript);
  EXPECT_EQ(transcript.error().message(), "OpenAI transcription HTTP error: context canceled");
  EXPECT_TRUE(server->requests().empty());
}

// Local mode: the same form goes to the server on this computer, and no key
// goes with it, not even the one the environment holds for the cloud.
TEST(TranscribeLocallyTest, SendsTheSameFormWithoutAnyKey) {
  auto server = StartAnswering(JsonResponse(200, R"({"text":" Колено болит \n"})"));
  ASSERT_TRUE(server);
  ScopedEnv cloud_key("OPENAI_API_KEY", "sk-cloud-must-not-go");

  auto transcript =
      TranscribeLocally(Context::Background(), fakes::InstantRetry(), server->url() + "/v1",
                        "data:audio/ogg;base64," + Base64Encode(kAudio));
  ASSERT_TRUE(transcript) << transcript.error().message();
  EXPECT_EQ(*transcript, "Колено болит");

  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/audio/transcriptions");
  EXPECT_EQ(requests[0].Header("Authorization"), "");
  for (const auto& [name, value] : requests[0].headers) {
    EXPECT_EQ(value.find("sk-cloud"), std::string::npos) << name;
  }
  const std::vector<FakePart> parts = PartsOf(requests[0]);
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].filename, "corvane-voice.ogg");
  EXPECT_EQ(parts[0].data, kAudio);
  EXPECT_EQ(parts[1].data, "gpt-transcribe");
  EXPECT_EQ(parts[2].data, "ru");
  EXPECT_EQ(parts[3].name, "prompt");
}

// No server, or one on another computer: refused with a text that says
// what to set, before any connection.
TEST(TranscribeLocallyTest, RefusesWithoutAServerOnThisComputer) {
  const std::string unset =
      "Dictation in local mode needs a local transcription server: set "
      "CORVANE_LOCAL_TRANSCRIPTION_URL";
  const std::string elsewhere =
      "Dictation in local mode needs a local transcription server: "
      "CORVANE_LOCAL_TRANSCRIPTION_URL must name this computer (127.0.0.1, ::1 or localhost)";
  const struct {
    const char* url;
    const std::string& refusal;
  } cases[] = {
      {"", unset},
      {"https://api.openai.com/v1", elsewhere},
      {"http://192.168.1.20:8000/v1", elsewhere},
      {"not a url", elsewhere},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LocalTranscriptionRefusal(c.url), c.refusal) << c.url;
    auto transcript = TranscribeLocally(Context::Background(), fakes::InstantRetry(), c.url,
                                        Base64Encode(kAudio));
    ASSERT_FALSE(transcript) << c.url;
    EXPECT_EQ(transcript.error().message(), c.refusal) << c.url;
  }
  for (const char* local :
       {"http://127.0.0.1:8000/v1", "http://localhost:8000/v1", "http://[::1]:8000/v1"}) {
    EXPECT_EQ(LocalTranscriptionRefusal(local), "") << local;
  }
}

// A local server that is down says so by name, not as OpenAI.
TEST(TranscribeLocallyTest, UnreachableServerIsNamed) {
  auto closed = StartAnswering(JsonResponse(200, "{}"));
  ASSERT_TRUE(closed);
  const std::string closed_url = closed->url() + "/v1";
  closed.reset();
  auto transcript = TranscribeLocally(Context::Background(), fakes::InstantRetry(), closed_url,
                                      Base64Encode(kAudio));
  ASSERT_FALSE(transcript);
  const ProviderError* detail = ProviderErrorOf(transcript.error());
  ASSERT_NE(detail, nullptr) << transcript.error().message();
  EXPECT_EQ(detail->Provider, "Local transcription server");
  EXPECT_EQ(detail->problem, ProviderProblem::kNetwork);
}

}  // namespace
}  // namespace corvane::agent
