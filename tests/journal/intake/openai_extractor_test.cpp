#include "journal/intake/openai_extractor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "fakes/fake_server.h"
#include "fakes/provider_shapes.h"
#include "journal/intake/categories.h"
#include "journal/intake/extraction_prompts.h"
#include "journal/intake/response_schemas.h"
#include "journal/intake/schemas.h"
#include "support/scoped_env.h"

namespace corvane::journal::intake {
namespace {

using ::corvane::testing::ScopedEnv;
using fakes::FakeRequest;
using fakes::FakeResponse;
using fakes::FakeServer;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Ordered = nlohmann::ordered_json;

constexpr const char* kKey = "sk-journal-test";

Time Reference() { return Time::Date(2026, 8, 23, 12, 0, 0, 0, Zone::Fixed(3 * 3600, "MSK")); }

FakeResponse Reply(int status, std::string body, std::string type = "application/json") {
  FakeResponse reply;
  reply.status = status;
  reply.headers = {{"Content-Type", std::move(type)}};
  reply.body = std::move(body);
  return reply;
}

// A chat-completions answer whose first choice carries `content`.
FakeResponse ChatReply(const std::string& content) {
  Ordered message = {{"role", "assistant"}, {"content", content}};
  Ordered body = {{"id", "chatcmpl-1"},
                  {"object", "chat.completion"},
                  {"choices", Ordered::array({{{"index", 0}, {"message", message}}})}};
  return Reply(200, body.dump());
}

Ordered FoodPayload() {
  return Ordered::parse(R"({"meal_type":"breakfast","items":[{"name":"oatmeal","amount":"200 g"}],)"
                        R"("water_ml":null,"notes":null})");
}

// A valid answer: one breakfast added today.
Ordered OperationAnswer() {
  Ordered op = {{"category", "food"},
                {"action", "add"},
                {"date_expression", "сегодня утром"},
                {"resolved_date", "2026-08-23"},
                {"destination_date", nullptr},
                {"target_reference", nullptr},
                {"payload", FoodPayload()},
                {"confidence", 0.9}};
  return {{"language", "ru"},
          {"relevant", true},
          {"operations", Ordered::array({op})},
          {"summary", "Добавлен завтрак: овсянка 200 г"},
          {"ambiguities", Ordered::array()}};
}

std::vector<std::string> KeysOf(const Ordered& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

class OpenAIExtractorTest : public ::testing::Test {
 protected:
  // An extractor aimed at a loopback provider that answers every request
  // with `reply`.
  OpenAIExtractorOptions OptionsAnswering(FakeResponse reply) {
    auto server = FakeServer::Start([reply](const FakeRequest&) { return reply; });
    EXPECT_TRUE(server) << server.error().message();
    if (server) server_ = std::move(*server);
    OpenAIExtractorOptions options;
    options.APIKey = kKey;
    options.Model = "gpt-journal-test";
    options.Endpoint = server_ ? server_->url() + "/v1/chat/completions" : "";
    options.Retry = fakes::InstantRetry();
    return options;
  }
  OpenAIExtractor ExtractorAnswering(FakeResponse reply) {
    return OpenAIExtractor(OptionsAnswering(std::move(reply)));
  }

  Ordered OnlyRequestBody() {
    const std::vector<FakeRequest> requests = server_->requests();
    EXPECT_EQ(requests.size(), 1u);
    if (requests.empty()) return Ordered();
    return Ordered::parse(requests[0].body);
  }

  std::unique_ptr<FakeServer> server_;
};

TEST_F(OpenAIExtractorTest, OperationRequestAsReceived) {
  OpenAIExtractor extractor = ExtractorAnswering(ChatReply(OperationAnswer().dump()));
  auto extraction =
      extractor.ExtractOperations(Context::Background(), "Съел овсянку 200 г на завтрак",
                                  Reference(), "2026-08-22 food breakfast: oatmeal 100 g");
  ASSERT_TRUE(extraction) << extraction.error().message();

  const std::vector<FakeRequest> requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/chat/completions");
  EXPECT_EQ(requests[0].Header("Authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");

  const Ordered body = Ordered::parse(requests[0].body);
  EXPECT_EQ(KeysOf(body), (std::vector<std::string>{"model", "messages", "response_format"}));
  EXPECT_EQ(body["model"], "gpt-journal-test");
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0],
            (Ordered{{"role", "system"}, {"content", operationSystemPrompt(Reference())}}));
  EXPECT_EQ(body["messages"][1], (Ordered{{"role", "user"},
                                          {"content",
                                           "Effective journal candidates (may be empty):\n"
                                           "2026-08-22 food breakfast: oatmeal 100 g\n\n"
                                           "Patient input:\nСъел овсянку 200 г на завтрак"}}));

  const Ordered& format = body["response_format"];
  EXPECT_EQ(KeysOf(format), (std::vector<std::string>{"type", "json_schema"}));
  EXPECT_EQ(format["type"], "json_schema");
  EXPECT_EQ(KeysOf(format["json_schema"]), (std::vector<std::string>{"name", "strict", "schema"}));
  EXPECT_EQ(format["json_schema"]["name"], "journal_operation_extraction");
  EXPECT_EQ(format["json_schema"]["strict"], true);
  auto schema = operationResponseSchema();
  ASSERT_TRUE(schema) << schema.error().message();
  EXPECT_EQ(format["json_schema"]["schema"], Ordered::parse(json::Encode(*schema)));
}

TEST_F(OpenAIExtractorTest, EmptyContextKeepsUserTextLayout) {
  OpenAIExtractor extractor = ExtractorAnswering(ChatReply(OperationAnswer().dump()));
  ASSERT_TRUE(extractor.ExtractOperations(Context::Background(), "Выпил воды", Reference(), ""));
  EXPECT_EQ(OnlyRequestBody()["messages"][1]["content"],
            "Effective journal candidates (may be empty):\n\n\nPatient input:\nВыпил воды");
}

TEST_F(OpenAIExtractorTest, BlankModelFallsBackToDefault) {
  for (const char* model : {"", "  \t"}) {
    OpenAIExtractorOptions options = OptionsAnswering(ChatReply(OperationAnswer().dump()));
    options.Model = model;
    OpenAIExtractor extractor(std::move(options));
    ASSERT_TRUE(extractor.ExtractOperations(Context::Background(), "Овсянка", Reference(), ""));
    EXPECT_EQ(OnlyRequestBody()["model"], "gpt-5.6-luna") << "model \"" << model << "\"";
  }
}

TEST(OperationPromptTest, FixedOffsetReferenceFillsPlaceholders) {
  const std::string prompt = operationSystemPrompt(Reference());
  EXPECT_THAT(prompt, HasSubstr("contract voice-journal-operations/1."));
  EXPECT_THAT(prompt, HasSubstr("2026-08-23T12:00:00+03:00 (time zone MSK, UTC offset +03:00)"));

  // The listed content, in its order.
  const std::vector<std::string> in_order = {
      "voice-journal-operations/1",
      "Never claim",
      "never invent an entry identifier",
      "2026-08-23T12:00:00+03:00",
      "independent of the day the message was received",
      "- add:",
      "- replace:",
      "- correct:",
      "- cancel:",
      "- move:",
      "one operation for every combination of category, day and action",
      "Never infer a body measurement",
      "date_expression",
      "never fabricate identifiers",
      "complete corrected payload",
      "2026-08-23T09:00:00+00:00",
      "1. ",
      "11. ",
      "resolved_date is advisory",
      "concise Russian description",
  };
  std::size_t at = 0;
  for (const std::string& part : in_order) {
    const std::size_t found = prompt.find(part, at);
    ASSERT_NE(found, std::string::npos) << part;
    at = found + part.size();
  }
  // Sized as the text it stands for (about 2,380 bytes).
  EXPECT_GT(prompt.size(), 2200u);
  EXPECT_LT(prompt.size(), 2600u);
}

TEST(OperationPromptTest, UtcAndNegativeOffsets) {
  const Time utc = Time::Date(2026, 1, 2, 3, 4, 5, 600'000'000, Zone::Utc());
  EXPECT_THAT(operationSystemPrompt(utc),
              HasSubstr("2026-01-02T03:04:05Z (time zone UTC, UTC offset +00:00)"));
  const Time newfoundland = Time::Date(2026, 1, 2, 3, 4, 5, 0, Zone::Fixed(-(3 * 3600 + 1800)));
  EXPECT_THAT(operationSystemPrompt(newfoundland),
              HasSubstr("2026-01-02T03:04:05-03:30 (time zone , UTC offset -03:30)"));
}

// Points the machine zone at a fixed POSIX rule for one test.
class ScopedLocalZone {
 public:
  explicit ScopedLocalZone(const char* tz) {
    env_.emplace("TZ", tz);
    tzset();
  }
  ~ScopedLocalZone() {
    env_.reset();
    tzset();
  }

 private:
  std::optional<ScopedEnv> env_;
};

TEST(OperationPromptTest, LocalReferenceIsNamedLocal) {
  ScopedLocalZone zone("XYZ-3");
  const Time reference = Time::Date(2026, 8, 23, 12, 0, 0, 0, Zone::Local());
  EXPECT_THAT(operationSystemPrompt(reference),
              HasSubstr("2026-08-23T12:00:00+03:00 (time zone Local, UTC offset +03:00)"));
}

TEST(ClassificationPromptTest, CarriesItsInstructions) {
  const std::string_view prompt = classificationPrompt();
  for (const char* part :
       {"personal medical journal", "\"none\" with an empty parsed object", "hypothetical examples",
        "concrete personal event", "ISO 639-1", "natural English",
        "never infer an unreported number", "Return only the structured response."}) {
    EXPECT_THAT(std::string(prompt), HasSubstr(part));
  }
  EXPECT_GT(prompt.size(), 600u);
  EXPECT_LT(prompt.size(), 800u);
}

// An error message, exact or (for wrapped causes) as a prefix.
void ExpectError(const Error& error, const std::string& want, bool prefix) {
  if (prefix) {
    EXPECT_THAT(error.message(), StartsWith(want));
    EXPECT_GT(error.message().size(), want.size());  // the cause follows
  } else {
    EXPECT_EQ(error.message(), want);
  }
}

TEST_F(OpenAIExtractorTest, ModelAnswersAreCheckedLocally) {
  struct Case {
    const char* name;
    // Changes OperationAnswer(); op is its first operation.
    std::function<void(Ordered& answer, Ordered& op)> edit;
    std::string error;               // empty: success
    std::optional<std::string> day;  // the operation's resolved day on success
    std::string category = "food";   // its category on success
    std::optional<std::string> destination = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"valid", [](Ordered&, Ordered&) {}, "", "2026-08-23"},
      {"irrelevant with operations", [](Ordered& a, Ordered&) { a["relevant"] = false; },
       "irrelevant input returned journal operations", std::nullopt},
      {"relevant without operations",
       [](Ordered& a, Ordered&) { a["operations"] = Ordered::array(); },
       "relevant journal input returned no operations", std::nullopt},
      {"no language", [](Ordered& a, Ordered&) { a["language"] = ""; },
       "journal operation language is required", std::nullopt},
      {"unknown category", [](Ordered&, Ordered& op) { op["category"] = "sleep"; },
       "unsupported journal category \"sleep\"", std::nullopt},
      {"update action", [](Ordered&, Ordered& op) { op["action"] = "update"; },
       "unsupported journal operation \"update\"", std::nullopt},
      {"confidence 1.2", [](Ordered&, Ordered& op) { op["confidence"] = 1.2; },
       "operation confidence outside 0..1", std::nullopt},
      {"confidence -0.01", [](Ordered&, Ordered& op) { op["confidence"] = -0.01; },
       "operation confidence outside 0..1", std::nullopt},
      {"confidence 0", [](Ordered&, Ordered& op) { op["confidence"] = 0; }, "", "2026-08-23"},
      {"confidence 1", [](Ordered&, Ordered& op) { op["confidence"] = 1; }, "", "2026-08-23"},
      {"unresolvable day keeps null",
       [](Ordered&, Ordered& op) { op["date_expression"] = "21 August"; }, "", std::nullopt},
      {"unresolvable day still has its payload checked",
       [](Ordered&, Ordered& op) {
         op["date_expression"] = "in the morning-ish";
         op["payload"] = {{"calories", 420}};
       },
       "parsed food schema: json: unknown field \"calories\"", std::nullopt},
      {"category in blanks is stored trimmed",
       [](Ordered&, Ordered& op) { op["category"] = " food"; }, "", "2026-08-23", "food"},
      {"move destination read as a past calendar day",
       [](Ordered&, Ordered& op) {
         op["action"] = "move";
         op["destination_date"] = "2026-08-21";
       },
       "", "2026-08-23", "food", "2026-08-21"},
      {"move destination that is no calendar day",
       [](Ordered&, Ordered& op) {
         op["action"] = "move";
         op["destination_date"] = "2026-02-30";
       },
       "invalid move destination date \"2026-02-30\"", std::nullopt},
      {"move without destination", [](Ordered&, Ordered& op) { op["action"] = "move"; },
       "invalid move destination date \"\"", std::nullopt},
      {"a destination on anything but a move is dropped",
       [](Ordered&, Ordered& op) { op["destination_date"] = "2026-02-30"; }, "", "2026-08-23",
       "food", std::nullopt},
      {"local day overrides the model's",
       [](Ordered&, Ordered& op) {
         op["date_expression"] = "вчера";
         op["resolved_date"] = "2026-08-01";
       },
       "", "2026-08-22"},
      {"missing payload", [](Ordered&, Ordered& op) { op.erase("payload"); },
       "operation payload is invalid JSON", std::nullopt},
      {"payload breaks its category's rules",
       [](Ordered&, Ordered& op) { op["payload"]["meal_type"] = "brunch"; },
       "invalid food meal_type", std::nullopt},
      {"extra top-level key", [](Ordered& a, Ordered&) { a["mood"] = "good"; },
       "decode structured journal operations: json: unknown field \"mood\"", std::nullopt},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ordered answer = OperationAnswer();
    c.edit(answer, answer["operations"][0]);
    OpenAIExtractor extractor = ExtractorAnswering(ChatReply(answer.dump()));
    auto extraction =
        extractor.ExtractOperations(Context::Background(), "Съел овсянку", Reference(), "");
    if (!c.error.empty()) {
      ASSERT_FALSE(extraction);
      ExpectError(extraction.error(), c.error, /*prefix=*/false);
      continue;
    }
    ASSERT_TRUE(extraction) << extraction.error().message();
    ASSERT_EQ(extraction->Operations.size(), 1u);
    EXPECT_EQ(extraction->Operations[0].ResolvedDate, c.day);
    EXPECT_EQ(extraction->Operations[0].Category, c.category);
    EXPECT_EQ(extraction->Operations[0].DestinationDate, c.destination);
    EXPECT_EQ(extraction->Summary, "Добавлен завтрак: овсянка 200 г");
  }
}

TEST_F(OpenAIExtractorTest, IrrelevantAnswerWithoutOperationsPasses) {
  Ordered answer = OperationAnswer();
  answer["relevant"] = false;
  answer["operations"] = Ordered::array();
  OpenAIExtractor extractor = ExtractorAnswering(ChatReply(answer.dump()));
  auto extraction =
      extractor.ExtractOperations(Context::Background(), "Что такое ферритин?", Reference(), "");
  ASSERT_TRUE(extraction) << extraction.error().message();
  EXPECT_FALSE(extraction->Relevant);
  EXPECT_TRUE(extraction->Operations.empty());
}

TEST_F(OpenAIExtractorTest, ProviderRepliesThatCarryNoAnswer) {
  struct Case {
    const char* name;
    FakeResponse reply;
    std::string error;
    bool prefix;
  };
  const std::vector<Case> cases = {
      {"429 with a JSON error",
       Reply(429, R"({"error":{"message":"Rate limit reached","type":"requests"}})"),
       "journal operation extraction failed", false},
      {"error object with status 200", Reply(200, R"({"error":{"message":"overloaded"}})"),
       "journal operation extraction failed", false},
      {"no choices", Reply(200, R"({"choices":[]})"), "journal operation extraction failed", false},
      {"502 with an HTML page", Reply(502, "<html><body>Bad Gateway</body></html>", "text/html"),
       "decode journal operation response: ", true},
      {"content that is not JSON", ChatReply("Sure! Here is the journal."),
       "decode structured journal operations: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenAIExtractor extractor = ExtractorAnswering(c.reply);
    auto extraction =
        extractor.ExtractOperations(Context::Background(), "Съел овсянку", Reference(), "");
    ASSERT_FALSE(extraction);
    ExpectError(extraction.error(), c.error, c.prefix);
  }
}

TEST_F(OpenAIExtractorTest, BusyServiceIsAskedAgain) {
  for (int busy : {429, 503}) {
    SCOPED_TRACE(busy);
    auto replies = std::make_shared<std::atomic<int>>(0);
    const FakeResponse answer = ChatReply(OperationAnswer().dump());
    auto server = FakeServer::Start([replies, answer, busy](const FakeRequest&) {
      if (replies->fetch_add(1) == 0) return Reply(busy, R"({"error":{"message":"busy"}})");
      return answer;
    });
    ASSERT_TRUE(server) << server.error().message();
    OpenAIExtractorOptions options = OptionsAnswering(answer);
    options.Endpoint = (*server)->url() + "/v1/chat/completions";
    OpenAIExtractor extractor(std::move(options));
    auto extraction =
        extractor.ExtractOperations(Context::Background(), "Съел овсянку", Reference(), "");
    ASSERT_TRUE(extraction) << extraction.error().message();
    EXPECT_EQ(extraction->Operations.size(), 1u);
    EXPECT_EQ((*server)->requests().size(), 2u);
  }
}

TEST_F(OpenAIExtractorTest, BlankKeyFailsWithoutARequest) {
  for (const char* key : {"", " \t\n"}) {
    OpenAIExtractorOptions options = OptionsAnswering(ChatReply(OperationAnswer().dump()));
    options.APIKey = key;
    OpenAIExtractor extractor(std::move(options));
    auto operations = extractor.ExtractOperations(Context::Background(), "x", Reference(), "");
    ASSERT_FALSE(operations);
    EXPECT_EQ(operations.error().message(), "OPENAI_API_KEY is not configured");
    auto entry = extractor.Extract(Context::Background(), "x");
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().message(), "OPENAI_API_KEY is not configured");
    EXPECT_TRUE(server_->requests().empty());
  }
}

TEST_F(OpenAIExtractorTest, TransportFailuresCarryTheirCause) {
  OpenAIExtractor extractor = ExtractorAnswering(ChatReply(OperationAnswer().dump()));
  const Context cancelled = Context::WithCancel(Context::Background());
  cancelled.Cancel();
  auto operations = extractor.ExtractOperations(cancelled, "x", Reference(), "");
  ASSERT_FALSE(operations);
  EXPECT_EQ(operations.error().message(), "journal operation extraction request: context canceled");
  auto entry = extractor.Extract(cancelled, "x");
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error().message(), "journal extraction request: context canceled");
}

TEST_F(OpenAIExtractorTest, UsesTheGivenClient) {
  FakeResponse stalled = ChatReply(OperationAnswer().dump());
  stalled.stall = true;
  OpenAIExtractorOptions options = OptionsAnswering(stalled);
  net::ClientOptions client;
  client.timeout = std::chrono::milliseconds(200);
  options.HTTPClient = std::make_shared<net::Client>(client);
  OpenAIExtractor extractor(std::move(options));
  auto operations = extractor.ExtractOperations(Context::Background(), "x", Reference(), "");
  ASSERT_FALSE(operations);
  EXPECT_EQ(operations.error().message(),
            "journal operation extraction request: context deadline exceeded (client timeout "
            "exceeded)");
}

TEST_F(OpenAIExtractorTest, ClassificationRequestAsReceived) {
  OpenAIExtractor extractor = ExtractorAnswering(
      ChatReply(R"({"lang":"ru","category":"food","parsed":)" + FoodPayload().dump() + "}"));
  auto extraction = extractor.Extract(Context::Background(), "Съел овсянку");
  ASSERT_TRUE(extraction) << extraction.error().message();
  EXPECT_EQ(extraction->Lang, "ru");
  EXPECT_EQ(extraction->Category, "food");
  EXPECT_EQ(Ordered::parse(extraction->Parsed.text), FoodPayload());

  const std::vector<FakeRequest> requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Authorization"), std::string("Bearer ") + kKey);
  const Ordered body = Ordered::parse(requests[0].body);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_EQ(body["messages"][0]["content"], std::string(classificationPrompt()));
  EXPECT_EQ(body["messages"][1], (Ordered{{"role", "user"}, {"content", "Съел овсянку"}}));
  EXPECT_EQ(body["response_format"]["type"], "json_schema");
  EXPECT_EQ(body["response_format"]["json_schema"]["name"], "journal_entry_extraction");
  EXPECT_EQ(body["response_format"]["json_schema"]["strict"], true);
  auto schema = combinedResponseSchema();
  ASSERT_TRUE(schema) << schema.error().message();
  EXPECT_EQ(body["response_format"]["json_schema"]["schema"],
            Ordered::parse(json::Encode(*schema)));
}

TEST_F(OpenAIExtractorTest, ClassificationFailures) {
  struct Case {
    const char* name;
    FakeResponse reply;
    std::string error;  // empty: success
    bool prefix;
  };
  const std::vector<Case> cases = {
      {"none is accepted", ChatReply(R"({"lang":"en","category":"none","parsed":{}})"), "", false},
      {"bad status", Reply(500, R"({"error":{"message":"internal"}})"), "journal extraction failed",
       false},
      {"error object", Reply(200, R"({"error":{"message":"quota"},"choices":[]})"),
       "journal extraction failed", false},
      {"no choices", Reply(200, R"({"choices":[]})"), "journal extraction returned no choices",
       false},
      {"HTML page", Reply(502, "<html>Bad Gateway</html>", "text/html"),
       "decode journal extraction response: ", true},
      {"extra key", ChatReply(R"({"lang":"ru","category":"none","parsed":{},"note":"x"})"),
       "decode structured journal entry: json: unknown field \"note\"", false},
      {"upper-case language", ChatReply(R"({"lang":"RU","category":"none","parsed":{}})"),
       "lang must be an ISO 639-1 code", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenAIExtractor extractor = ExtractorAnswering(c.reply);
    auto extraction = extractor.Extract(Context::Background(), "Привет");
    if (c.error.empty()) {
      EXPECT_TRUE(extraction) << extraction.error().message();
      continue;
    }
    ASSERT_FALSE(extraction);
    ExpectError(extraction.error(), c.error, c.prefix);
  }
}

// Every object schema below `schema` is of the strict kind: all properties
// required, in their order, and no others allowed. Returns how many it saw.
int ExpectStrictObjects(const Ordered& schema, const std::string& path) {
  int seen = 0;
  if (schema.is_object() && schema.contains("properties")) {
    ++seen;
    EXPECT_EQ(schema.value("additionalProperties", Ordered()), false) << path;
    Ordered keys = Ordered::array();
    for (const auto& [key, value] : schema["properties"].items()) {
      keys.push_back(key);
      seen += ExpectStrictObjects(value, path + "." + key);
    }
    EXPECT_EQ(schema.value("required", Ordered()), keys) << path;
  }
  if (schema.is_object() && schema.contains("items")) {
    seen += ExpectStrictObjects(schema["items"], path + "[]");
  }
  if (schema.is_object() && schema.contains("anyOf")) {
    for (std::size_t i = 0; i < schema["anyOf"].size(); ++i) {
      seen += ExpectStrictObjects(schema["anyOf"][i], path + "|" + std::to_string(i));
    }
  }
  return seen;
}

Ordered PayloadVariants() {
  Ordered variants = Ordered::array();
  for (std::string_view category : Categories) {
    auto text = PayloadSchemaText(category);
    EXPECT_TRUE(text) << category;
    if (text) variants.push_back(Ordered::parse(*text));
  }
  return variants;
}

TEST(ResponseSchemaTest, OperationSchema) {
  auto built = operationResponseSchema();
  ASSERT_TRUE(built) << built.error().message();
  const Ordered schema = Ordered::parse(json::Encode(*built));

  // Top, operation, target, ambiguity, and the objects of the seven payloads.
  EXPECT_GE(ExpectStrictObjects(schema, "$"), 4 + 7);
  EXPECT_EQ(schema["required"], Ordered::parse(R"(["language","relevant","operations",)"
                                               R"("summary","ambiguities"])"));
  EXPECT_EQ(schema["properties"]["relevant"], Ordered::parse(R"({"type":"boolean"})"));

  const Ordered& op = schema["properties"]["operations"]["items"];
  EXPECT_EQ(op["required"],
            Ordered::parse(R"(["category","action","date_expression","resolved_date",)"
                           R"("destination_date","target_reference","payload","confidence"])"));
  EXPECT_EQ(op["properties"]["category"]["enum"],
            Ordered::parse(R"(["food","activity","well_being","measurements","lab_results",)"
                           R"("medications","events"])"));
  EXPECT_EQ(op["properties"]["action"],
            Ordered::parse(R"({"type":"string","enum":["add","replace","correct","cancel",)"
                           R"("move"]})"));
  EXPECT_EQ(op["properties"]["resolved_date"], Ordered::parse(R"({"type":["string","null"]})"));
  EXPECT_EQ(op["properties"]["confidence"],
            Ordered::parse(R"({"type":"number","minimum":0,"maximum":1})"));
  EXPECT_EQ(op["properties"]["payload"], (Ordered{{"anyOf", PayloadVariants()}}));

  const Ordered& target = op["properties"]["target_reference"];
  EXPECT_EQ(target["type"], Ordered::parse(R"(["object","null"])"));
  EXPECT_EQ(target["required"], Ordered::parse(R"(["category","date","item","meal_type"])"));

  const Ordered& ambiguity = schema["properties"]["ambiguities"]["items"];
  EXPECT_EQ(ambiguity, Ordered::parse(R"({"type":"object","properties":{"code":{"type":)"
                                      R"("string"},"question":{"type":"string"}},"required":)"
                                      R"(["code","question"],"additionalProperties":false})"));
}

TEST(ResponseSchemaTest, ClassificationSchemaEndsWithTheEmptyObject) {
  auto built = combinedResponseSchema();
  ASSERT_TRUE(built) << built.error().message();
  const Ordered schema = Ordered::parse(json::Encode(*built));

  EXPECT_GE(ExpectStrictObjects(schema, "$"), 1 + 7 + 1);
  EXPECT_EQ(schema["required"], Ordered::parse(R"(["lang","category","parsed"])"));
  EXPECT_EQ(schema["properties"]["category"]["enum"].size(), 8u);
  EXPECT_EQ(schema["properties"]["category"]["enum"].back(), "none");

  Ordered variants = PayloadVariants();
  variants.push_back(Ordered::parse(
      R"({"type":"object","properties":{},"required":[],"additionalProperties":false})"));
  EXPECT_EQ(schema["properties"]["parsed"], (Ordered{{"anyOf", variants}}));
}

}  // namespace
}  // namespace corvane::journal::intake
