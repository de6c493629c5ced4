/*
 * Exercises the conversation store through a shared fixture that creates conversations, adds
 * patient turns and answers, and reads rows back with raw SQL. Each test checks both what the
 * store's calls return and what lands in the conversations, turns and turn_attachments tables, so
 * a change to either view shows up. The fixture's clock advances between writes, which lets tests
 * compare stored instants and listing order. Failed calls are checked to write nothing, deletes to
 * remove only their own rows, and concurrent turns to be counted without loss.
 */
#include "conversation/store.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "store_fixture.h"

namespace corvane::conversation {
namespace {

TEST_F(ConversationStoreTest, ListAndCurrentFollowActivityAndGetKeepsTurnOrder) {
  const std::string a = MustCreate();  // 09:00:00Z
  const std::string b = MustCreate();  // 09:00:00.5Z, which sorts before a's time as text
  const std::string c = MustCreate();
  // Newest first, so c leads. A limit of 2 keeps the two newest, and a limit of 0 returns nothing
  // rather than everything.
  EXPECT_EQ(ListedIds(), (std::vector<std::string>{c, b, a}));
  EXPECT_EQ(ListedIds(2), (std::vector<std::string>{c, b}));
  EXPECT_TRUE(ListedIds(0).empty());

  // A turn makes its conversation the most recent, even when the clock has
  // stepped back meanwhile.
  now_ = now_.Add(-std::chrono::hours(1));
  // After the hour step back, a's turns are stamped 08:00:01.5 and 08:00:02, earlier than any
  // creation time above, so the order expected below shows the listing does not sort by the stored
  // instant alone.
  const Turn asked = MustSay(a, Said("My left knee hurts", {Photo('1')}));
  Answer answer;
  answer.text = "Since when?";
  answer.provider = "openai";
  answer.model = "gpt-5.6-luna";
  answer.journal_outcome = R"({"journal_status":"saved","journal_category":"symptoms"})";
  answer.report_title = "Left Knee Pain Follow Up";
  const Turn answered = MustAnswer(a, answer);
  // a moves ahead, while c and b keep their relative order.
  EXPECT_EQ(ListedIds(), (std::vector<std::string>{a, c, b}));
  auto current = store_->Current(ctx_);
  ASSERT_TRUE(current) << current.error().message();
  EXPECT_EQ(current->id, a);
  // The count covers both roles: one patient turn plus one answer.
  EXPECT_EQ(current->turn_count, 2);

  const Conversation got = MustGet(a);
  // The title is taken from the patient text, not from the answer's report title.
  EXPECT_EQ(got.title, "My left knee hurts");
  EXPECT_EQ(got.turn_count, 2);
  // last_activity follows the newest turn, here the answer.
  EXPECT_EQ(got.last_activity, answered.created_at);
  ASSERT_EQ(got.turns.size(), 2u);
  // Turns come back in id order, and ids grow with each insert.
  EXPECT_LT(got.turns[0].id, got.turns[1].id);
  const Turn& patient = got.turns[0];
  EXPECT_EQ(patient.id, asked.id);
  EXPECT_EQ(patient.role, "patient");
  EXPECT_EQ(patient.status, "complete");
  EXPECT_EQ(patient.text, "My left knee hurts");
  EXPECT_EQ(patient.attachments, (std::vector<Attachment>{Photo('1')}));
  EXPECT_EQ(patient.created_at, asked.created_at);
  const Turn& physician = got.turns[1];
  EXPECT_EQ(physician.id, answered.id);
  EXPECT_EQ(physician.conversation_id, a);
  EXPECT_EQ(physician.role, "physician");
  EXPECT_EQ(physician.text, "Since when?");
  EXPECT_EQ(physician.status, "complete");
  EXPECT_EQ(physician.provider, "openai");
  EXPECT_EQ(physician.model, "gpt-5.6-luna");
  // The journal outcome comes back as the same text that was given.
  EXPECT_EQ(physician.journal_outcome, answer.journal_outcome);
  EXPECT_EQ(physician.report_title, "Left Knee Pain Follow Up");
  EXPECT_EQ(physician.created_at, answered.created_at);
  // Stored instants: UTC, trailing fraction zeros dropped.
  EXPECT_EQ(One("SELECT created_at FROM turns WHERE id = ?", std::to_string(asked.id)),
            "2026-05-05T08:00:01.5Z");
  EXPECT_EQ(One("SELECT last_activity FROM conversations WHERE id = ?", a), "2026-05-05T08:00:02Z");
}

TEST_F(ConversationStoreTest, CurrentCreatesOneOnlyWhenNoneExists) {
  // On an empty store Current creates a conversation; the second call must return it rather than
  // make another, and the listing then holds exactly that one.
  auto first = store_->Current(ctx_);
  ASSERT_TRUE(first) << first.error().message();
  auto again = store_->Current(ctx_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, first->id);
  EXPECT_EQ(first->title, "");
  EXPECT_EQ(first->turn_count, 0);
  EXPECT_EQ(ListedIds(), std::vector<std::string>{first->id});

  // Current picks the most recent conversation, so one created afterwards takes over even without
  // turns.
  const std::string created = MustCreate();
  again = store_->Current(ctx_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, created) << "a new conversation becomes the current one";
}

TEST_F(ConversationStoreTest, TitleComesFromTheFirstPatientTextUnlessRenamed) {
  struct Step {
    enum Kind { kSay, kAnswer, kRename } kind;
    std::string text;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::string want;
  };
  // Each case runs on a fresh conversation: the title comes from the first patient turn with
  // non-blank text, keeps at most eight words plus an ellipsis, ignores answers, and never
  // overrides a rename, which is trimmed.
  const std::vector<Case> cases = {
      {"first text", {{Step::kSay, "Knee pain"}, {Step::kSay, "Also a headache"}}, "Knee pain"},
      {"blank first turn, then a text",
       {{Step::kSay, " \n "}, {Step::kSay, "Knee pain"}},
       "Knee pain"},
      {"many words",
       {{Step::kSay, "one two three four five six seven eight nine ten"}},
       "one two three four five six seven eight…"},
      {"answer first", {{Step::kAnswer, "Hello, how are you?"}, {Step::kSay, "Tired"}}, "Tired"},
      {"renamed before", {{Step::kRename, "My knee"}, {Step::kSay, "Knee pain"}}, "My knee"},
      {"renamed after",
       {{Step::kSay, "Knee pain"}, {Step::kRename, " Left knee "}, {Step::kSay, "x"}},
       "Left knee"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = MustCreate();
    for (const Step& step : c.steps) {
      if (step.kind == Step::kSay) MustSay(id, Said(step.text));
      if (step.kind == Step::kAnswer) MustAnswer(id, Answered(step.text));
      if (step.kind == Step::kRename) {
        // A failed Rename is recorded here, but the case still runs on to the title check.
        EXPECT_TRUE(store_->Rename(ctx_, id, step.text));
      }
    }
    EXPECT_EQ(MustGet(id).title, c.want);
  }
}

TEST_F(ConversationStoreTest, UnknownConversationAndBadInputFailWithoutWriting) {
  // One patient turn gives a title and a count of 1; the failures below must leave both, and the
  // row counts, exactly as they are here.
  const std::string id = MustCreate();
  MustSay(id, Said("Knee pain"));
  const std::string before = One("SELECT title, turn_count FROM conversations");
  const std::string unknown = "00000000-0000-4000-8000-000000000000";

  struct Case {
    std::string name;
    Status status;
    std::string want;
    bool not_found;
  };
  const Answer bad_status = Answered("x", "done");
  Answer bad_outcome = Answered("x");
  bad_outcome.journal_outcome = "{\"journal_status\":";
  // Every call in this list runs while the vector is built, before any check, so the checks at the
  // end see the combined effect of all of them.
  const std::vector<Case> cases = {
      {"rename unknown", store_->Rename(ctx_, unknown, "Title"), "conversation not found", true},
      {"rename blank", store_->Rename(ctx_, id, " \t "), "title must not be empty", false},
      {"delete unknown", store_->Delete(ctx_, unknown), "conversation not found", true},
      {"turn to unknown", Status(store_->AddPatientTurn(ctx_, unknown, Said("hi")).error()),
       "conversation not found", true},
      {"history of unknown", Status(store_->History(ctx_, unknown, 5).error()),
       "conversation not found", true},
      {"get unknown", Status(store_->Get(ctx_, unknown).error()), "conversation not found", true},
      {"upper-case digest",
       Status(store_->AddPatientTurn(ctx_, id, Said("x", {Photo('A')})).error()),
       "attachment 1: sha256 must be 64 lower-case hex digits", false},
      {"short digest",
       Status(
           store_->AddPatientTurn(ctx_, id, Said("x", {Photo('a'), {"abc", "image/png"}})).error()),
       "attachment 2: sha256 must be 64 lower-case hex digits", false},
      {"no media type",
       Status(store_->AddPatientTurn(ctx_, id, Said("x", {Photo('a', "")})).error()),
       "attachment 1: media type must not be empty", false},
      {"unknown status", Status(store_->AddAnswer(ctx_, id, bad_status).error()),
       "invalid turn status \"done\"", false},
  };
  // Attachment positions count from 1: in "short digest" the first photo passes and the error
  // names attachment 2. Only lookups of an unknown id carry kNotFound; input errors must not carry
  // it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.status);
    EXPECT_EQ(c.status.error().message(), c.want);
    EXPECT_EQ(c.status.error().Is(ErrorKind::kNotFound), c.not_found);
  }
  // The outcome is half a JSON object; only the message prefix is checked.
  auto outcome = store_->AddAnswer(ctx_, id, bad_outcome);
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().message().starts_with("journal outcome: "))
      << outcome.error().message();

  // The failed turns with photos left no turn or attachment row behind, and the failed answers did
  // not raise the count.
  EXPECT_EQ(One("SELECT title, turn_count FROM conversations"), before);
  EXPECT_EQ(One("SELECT COUNT(*) FROM turns"), "1");
  EXPECT_EQ(One("SELECT COUNT(*) FROM turn_attachments"), "0");
}

TEST_F(ConversationStoreTest, DeleteRemovesOneConversationWithItsRowsAndTurnIdsStillIncrease) {
  const std::string kept = MustCreate();
  const std::string gone = MustCreate();
  MustSay(kept, Said("Knee pain", {Photo('1')}));
  MustSay(gone, Said("Headache", {Photo('2'), Photo('3')}));
  const Turn last = MustAnswer(gone, Answered("Since when?"));
  const Conversation before = MustGet(kept);

  // gone holds two turns and two attachment rows; kept holds one of each.
  ASSERT_TRUE(store_->Delete(ctx_, gone));
  EXPECT_EQ(ListedIds(), std::vector<std::string>{kept});
  auto got = store_->Get(ctx_, gone);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrorKind::kNotFound));
  EXPECT_EQ(One("SELECT COUNT(*) FROM turns WHERE conversation_id = ?", gone), "0");
  // Three attachment rows existed; only kept's one remains, so gone's rows went with its turns.
  EXPECT_EQ(One("SELECT COUNT(*) FROM turn_attachments"), "1");
  const Conversation after = MustGet(kept);
  // Deleting another conversation leaves kept's count and turns untouched.
  EXPECT_EQ(after.turn_count, before.turn_count);
  ASSERT_EQ(after.turns.size(), 1u);
  EXPECT_EQ(after.turns[0].attachments, (std::vector<Attachment>{Photo('1')}));

  // The deleted turns held the largest ids; a new turn never takes one.
  EXPECT_GT(MustSay(kept, Said("Still hurts")).id, last.id);
}

TEST_F(ConversationStoreTest, AttachmentsKeepTheirOrder) {
  const std::string id = MustCreate();
  // Out of order and with a duplicate: the store must keep all four exactly as given, not sort or
  // merge them.
  const std::vector<Attachment> photos = {Photo('c', "image/jpeg"), Photo('a', "image/png"),
                                          Photo('b', "image/heic"), Photo('a', "image/png")};
  const Turn said = MustSay(id, Said("", photos));
  EXPECT_EQ(said.attachments, photos);
  MustAnswer(id, Answered("I see two photos of the same rash."));
  const Conversation got = MustGet(id);
  ASSERT_EQ(got.turns.size(), 2u);
  EXPECT_EQ(got.turns[0].attachments, photos);
  EXPECT_TRUE(got.turns[1].attachments.empty());
  EXPECT_EQ(got.title, "") << "a photo without text gives no title";
}

TEST_F(ConversationStoreTest, HistoryKeepsTheNewestTurnsOldestFirst) {
  const std::string id = MustCreate();
  const std::string other = MustCreate();
  // Turns alternate between the two conversations, so id's turns have non-adjacent ids and History
  // must filter by conversation.
  std::vector<int64_t> ids;
  for (int i = 1; i <= 5; ++i) {
    ids.push_back(
        MustSay(id, Said("q" + std::to_string(i), {Photo(static_cast<char>('0' + i))})).id);
    MustSay(other, Said("elsewhere"));
  }
  struct Case {
    std::size_t max_turns;
    std::vector<std::string> want;
  };
  // A max of 0 yields nothing; 3 keeps the last three, still oldest first; 9 exceeds the five
  // turns and returns all of them.
  const std::vector<Case> cases = {
      {0, {}},
      {1, {"q5"}},
      {3, {"q3", "q4", "q5"}},
      {9, {"q1", "q2", "q3", "q4", "q5"}},
  };
  for (const Case& c : cases) {
    auto history = store_->History(ctx_, id, c.max_turns);
    ASSERT_TRUE(history) << history.error().message();
    std::vector<std::string> texts;
    for (const Turn& turn : *history) {
      texts.push_back(turn.text);
      // Each turn carries its own photo, not a neighbour's.
      ASSERT_EQ(turn.attachments.size(), 1u);
      // Texts are "q1" to "q5" and turn i got Photo('0' + i), so text[1] is the digit of its own
      // photo, e.g. "q3" pairs with Photo('3').
      EXPECT_EQ(turn.attachments[0], Photo(turn.text[1])) << turn.text;
    }
    EXPECT_EQ(texts, c.want) << c.max_turns;
  }
}

TEST_F(ConversationStoreTest, TurnsFromManyThreadsAreAllKept) {
  const std::string id = MustCreate();
  // 4 threads of 10 turns each: all 40 turns must be stored and counted, with no lost update to
  // turn_count.
  constexpr int kThreads = 4;
  constexpr int kTurnsEach = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kTurnsEach; ++i) {
        auto added = store_->AddPatientTurn(
            ctx_, id, Said("thread " + std::to_string(t) + " turn " + std::to_string(i)));
        EXPECT_TRUE(added) << added.error().message();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const Conversation got = MustGet(id);
  EXPECT_EQ(got.turn_count, kThreads * kTurnsEach);
  ASSERT_EQ(got.turns.size(), static_cast<std::size_t>(kThreads * kTurnsEach));
  // Ids stay strictly increasing in the order Get returns, even when inserts race.
  for (std::size_t i = 1; i < got.turns.size(); ++i)
    EXPECT_LT(got.turns[i - 1].id, got.turns[i].id);
}

}  // namespace
}  // namespace corvane::conversation
