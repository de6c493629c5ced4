// Chat turns kept in conversations, the conversation routes, and the
// streamed reply.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "conversation/store.h"
#include "core/json.h"
#include "remote/consultation_client.h"
#include "server/local_request.h"
#include "server/server.h"
#include "support/temp_dir.h"

namespace corvane::server {
namespace {

using Ordered = json::OrderedJson;

// Answers every consultation with a fixed reply or error.
class AnsweringConsultation : public remote::RemoteConsultationClient {
 public:
  // Ignores the request and fills in only the protocol version and the answer.
  Status Consult(const Context&, const remote::ConsultationRequest&,
                 remote::ConsultationResponse* response) override {
    if (error) return *error;
    response->ProtocolVersion = "corvane-consultation/1";
    response->Answer = answer;
    return OkStatus();
  }

  // The answer carries a title marker, so tests can check both the stripped text and the report
  // title.
  std::string answer = "Rest the knee.\n<!-- report-title-en: knee pain care plan -->";
  std::optional<Error> error;
};

// Collects what a streamed reply writes.
class Collected final : public BodyStream {
 public:
  // Always returns true, so a stream writing into it is never told to stop.
  bool Write(std::string_view data) override {
    text.append(data);
    return true;
  }
  std::string text;
};

struct Event {
  std::string name;
  Ordered data;
};

// Splits a server-sent event stream into blocks ended by a blank line, each of the form event:
// NAME, a newline, then data: JSON.
std::vector<Event> Events(const std::string& stream) {
  std::vector<Event> events;
  size_t at = 0;
  while (at < stream.size()) {
    const size_t end = stream.find("\n\n", at);
    EXPECT_NE(end, std::string::npos) << stream;
    // Without this break a block missing its blank line would loop forever at the same position.
    if (end == std::string::npos) break;
    const std::string block = stream.substr(at, end - at);
    const size_t newline = block.find('\n');
    EXPECT_TRUE(block.starts_with("event: ")) << block;
    EXPECT_EQ(block.compare(newline + 1, 6, "data: "), 0) << block;
    // For event: done followed by data: {...}, the name runs from position 7, after the event
    // prefix, to the newline, and the JSON begins 7 characters after the newline, past the newline
    // and the data prefix.
    events.push_back({block.substr(7, newline - 7), Ordered::parse(block.substr(newline + 7))});
    at = end + 2;
  }
  return events;
}

class ConversationChatTest : public ::testing::Test {
 protected:
  // The conversation store lives in a fresh temporary directory, and the same store is shared with
  // the server through the options.
  void SetUp() override {
    auto store = conversation::Store::Open(Context::Background(),
                                           dir_.Sub("System/Conversations.sqlite"), {});
    ASSERT_TRUE(store) << store.error().message();
    store_ = std::move(*store);
    consultation_ = std::make_shared<AnsweringConsultation>();
    options_.port = kLocalTestPort;
    options_.InstallationID = std::string(64, 'a');
    options_.RemoteConsult = consultation_;
    options_.conversations = store_;
  }

  // Builds a new Server from the current options and keeps it in server_; the next Call replaces
  // it, so the tests read each stream_body before calling again.
  HttpResponse Call(std::string method, std::string target, std::string body = "") {
    HttpRequest req = LocalRequest(std::move(method), std::move(target), std::move(body));
    // A streamed reply runs on the server after Handle returns.
    server_ = std::make_unique<Server>(options_);
    return server_->Handle(req);
  }

  // Fails the test on any status other than 200 and parses without throwing, so a bad body shows
  // as an expectation failure.
  static Ordered Body(const HttpResponse& res) {
    EXPECT_EQ(res.status, 200) << res.body;
    return Ordered::parse(res.body, nullptr, /*allow_exceptions=*/false);
  }

  testing::TempDir dir_;
  std::shared_ptr<conversation::Store> store_;
  std::shared_ptr<AnsweringConsultation> consultation_;
  ServerOptions options_;
  std::unique_ptr<Server> server_;
};

// The first message becomes the title, and the stored turns are the patient turn followed by the
// physician turn.
TEST_F(ConversationChatTest, TurnsAreKeptInTheCurrentOrTheNamedConversation) {
  // Without a name the turn goes to the current conversation.
  HttpResponse first = Call("POST", "/api/chat", R"({"message":"My left knee hurts"})");
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(Body(first)["response"], "Rest the knee.");

  Ordered current = Body(Call("GET", "/api/conversations/current"))["conversation"];
  EXPECT_EQ(current["title"], "My left knee hurts");
  ASSERT_EQ(current["turns"].size(), 2u);
  EXPECT_EQ(current["turns"][0]["role"], "patient");
  EXPECT_EQ(current["turns"][0]["text"], "My left knee hurts");
  EXPECT_EQ(current["turns"][0]["provider"], "openai");
  const Ordered& answer = current["turns"][1];
  EXPECT_EQ(answer["role"], "physician");
  EXPECT_EQ(answer["text"], "Rest the knee.");
  EXPECT_EQ(answer["status"], "complete");
  EXPECT_EQ(answer["report_title"], "Knee Pain Care Plan");

  // A new conversation becomes current; a named one takes the turn.
  const std::string fresh =
      Body(Call("POST", "/api/conversations"))["conversation"]["id"].get<std::string>();
  consultation_->error = Error("service down");
  const std::string named = R"({"message":"Still hurts","conversation_id":")" +
                            current["id"].get<std::string>() + R"("})";
  EXPECT_EQ(Body(Call("POST", "/api/chat", named))["error"],
            "The Corvane service is temporarily unavailable. Please try again later.");
  Ordered kept = Body(Call("GET", "/api/conversations/" + current["id"].get<std::string>()));
  // Four turns: the first pair plus the new patient turn and the failed physician turn, which has
  // an error and no title.
  ASSERT_EQ(kept["conversation"]["turns"].size(), 4u);
  const Ordered& failed = kept["conversation"]["turns"][3];
  EXPECT_EQ(failed["status"], "failed");
  EXPECT_EQ(failed["error"],
            "The Corvane service is temporarily unavailable. Please try again later.");
  EXPECT_FALSE(failed.contains("report_title"));

  Ordered list = Body(Call("GET", "/api/conversations"))["conversations"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], current["id"]);  // the latest activity leads
  EXPECT_EQ(list[1]["id"], fresh);
  EXPECT_EQ(list[1]["turn_count"], 0);

  // An unknown name is refused before anything runs.
  HttpResponse unknown = Call("POST", "/api/chat", R"({"message":"x","conversation_id":"nope"})");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "conversation not found\n");
}

// A streamed turn sends a journal event, then the answer as a delta without its marker, then a
// done event naming the conversation and the stored turn.
TEST_F(ConversationChatTest, StreamedTurnSendsJournalPiecesAndTheEnd) {
  HttpResponse res = Call("POST", "/api/chat", R"({"message":"Knee again","stream":true})");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.Header("Content-Type"), "text/event-stream; charset=utf-8");
  ASSERT_TRUE(res.stream_body);
  Collected out;
  res.stream_body(out);

  const std::vector<Event> events = Events(out.text);
  ASSERT_EQ(events.size(), 3u) << out.text;
  EXPECT_EQ(events[0].name, "journal");
  EXPECT_EQ(events[0].data, Ordered::object());  // no journal: nothing to say
  EXPECT_EQ(events[1].name, "delta");
  EXPECT_EQ(events[1].data["text"], "Rest the knee.");  // the marker never shows
  EXPECT_EQ(events[2].name, "done");
  EXPECT_EQ(events[2].data["response"], "Rest the knee.");
  EXPECT_EQ(events[2].data["report_title"], "Knee Pain Care Plan");
  const std::string id = events[2].data["conversation_id"].get<std::string>();
  Ordered kept = Body(Call("GET", "/api/conversations/" + id))["conversation"];
  ASSERT_EQ(kept["turns"].size(), 2u);
  EXPECT_EQ(kept["turns"][1]["id"], events[2].data["turn_id"]);

  consultation_->error = Error("service down");
  HttpResponse failing = Call("POST", "/api/chat", R"({"message":"x","stream":true})");
  Collected failed;
  failing.stream_body(failed);
  const std::vector<Event> failure = Events(failed.text);
  // A failed stream still sends the journal event first, then an error event with the generic
  // message.
  ASSERT_EQ(failure.size(), 2u) << failed.text;
  EXPECT_EQ(failure[1].name, "error");
  EXPECT_EQ(failure[1].data["error"],
            "The Corvane service is temporarily unavailable. Please try again later.");
}

TEST_F(ConversationChatTest, RenameDeleteAndTheirRefusals) {
  const std::string id =
      Body(Call("POST", "/api/conversations"))["conversation"]["id"].get<std::string>();
  const std::string path = "/api/conversations/" + id;
  // The title is trimmed before it is stored, and a title of only whitespace is refused in the
  // table below.
  EXPECT_EQ(Call("POST", path + "/rename", R"({"title":"  Knee  "})").status, 200);
  EXPECT_EQ(Body(Call("GET", path))["conversation"]["title"], "Knee");

  struct Case {
    const char* method;
    std::string target;
    const char* body;
    int status;
    const char* text;
  };
  const Case cases[] = {
      {"POST", path + "/rename", R"({"title":"   "})", 400, "title must not be empty\n"},
      {"POST", path + "/rename", "{", 400, "Invalid JSON payload\n"},
      {"GET", path + "/rename", "", 405, "Method not allowed\n"},
      {"POST", "/api/conversations/nope/rename", R"({"title":"x"})", 404,
       "conversation not found\n"},
      {"GET", "/api/conversations/nope", "", 404, "conversation not found\n"},
      {"PUT", path, "", 405, "Method not allowed\n"},
      {"DELETE", "/api/conversations", "", 405, "Method not allowed\n"},
      {"GET", path + "/other", "", 404, "404 page not found\n"},
  };
  for (const Case& c : cases) {
    HttpResponse res = Call(c.method, c.target, c.body);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(res.body, c.text) << c.method << " " << c.target;
  }

  // After the delete, reading the same conversation gives 404.
  EXPECT_EQ(Body(Call("DELETE", path))["status"], "deleted");
  EXPECT_EQ(Call("GET", path).status, 404);

  options_.conversations.reset();
  // With no store the conversation routes answer 503, while the chat still answers and keeps
  // nothing.
  EXPECT_EQ(Call("GET", "/api/conversations").status, 503);
  // Without the store the chat still answers; nothing is kept.
  EXPECT_EQ(Body(Call("POST", "/api/chat", R"({"message":"hi"})"))["response"], "Rest the knee.");
}

}  // namespace
}  // namespace corvane::server
