/*
 * Shared fixture for conversation store tests: builders for attachments, patient turns and
 * answers, plus a base class that opens a Store on a fresh file in a temporary directory with a
 * controlled clock. The Must helpers record a failure through EXPECT but still return an empty
 * value, so one broken step shows up as a failed check and the test carries on. One reads a single
 * SQL value through the store's database handle. Reopen closes the store and opens the same file
 * again with the same clock.
 */
#ifndef CORVANE_TESTS_CONVERSATION_STORE_FIXTURE_H_
#define CORVANE_TESTS_CONVERSATION_STORE_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "conversation/store.h"
#include "support/sql_rows.h"
#include "support/temp_dir.h"

namespace corvane::conversation {

// A stored photo's reference: the digit repeated 64 times.
inline Attachment Photo(char digit, const std::string& media_type = "image/jpeg") {
  return Attachment{std::string(64, digit), media_type};
}

// Fills the turn's last two fields with fixed values, so tests only say what the patient wrote and
// which photos came with it.
inline PatientTurn Said(const std::string& text, std::vector<Attachment> attachments = {}) {
  return PatientTurn{text, std::move(attachments), "openai", "gpt-5.6-luna"};
}

inline Answer Answered(const std::string& text, const std::string& status = "complete") {
  Answer answer;
  answer.text = text;
  answer.status = status;
  return answer;
}

// A store on a fresh file whose clock starts at a whole second and moves on
// half a second at every reading, so stored times alternate between
// "...:00Z" and "...:00.5Z" (which do not sort as text).
class ConversationStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }
  void TearDown() override {
    if (store_) {
      EXPECT_TRUE(store_->Close());
    }
  }

  void Open() {
    StoreOptions options;
    // clock_mu_ guards now_ so each reading, from any thread, gets its own time; each call returns
    // the current value and then advances it by 500 ms.
    options.now = [this] {
      std::lock_guard<std::mutex> lock(clock_mu_);
      Time t = now_;
      now_ = now_.Add(std::chrono::milliseconds(500));
      return t;
    };
    auto store = Store::Open(ctx_, path_, options);
    ASSERT_TRUE(store) << store.error().message();
    store_ = std::move(*store);
  }
  // Closes before opening so the file at path_ is never held by two stores at once; now_ is a
  // member, so time keeps moving forward across the reopen.
  void Reopen() {
    ASSERT_TRUE(store_->Close());
    store_.reset();
    Open();
  }

  std::string MustCreate() {
    auto created = store_->Create(ctx_);
    EXPECT_TRUE(created) << created.error().message();
    // On failure the check is already recorded and an empty id comes back.
    return created ? created->id : "";
  }
  Turn MustSay(const std::string& id, const PatientTurn& turn) {
    auto added = store_->AddPatientTurn(ctx_, id, turn);
    EXPECT_TRUE(added) << added.error().message();
    return added ? *added : Turn();
  }
  Turn MustAnswer(const std::string& id, const Answer& answer) {
    auto added = store_->AddAnswer(ctx_, id, answer);
    EXPECT_TRUE(added) << added.error().message();
    return added ? *added : Turn();
  }
  Conversation MustGet(const std::string& id) {
    auto got = store_->Get(ctx_, id);
    EXPECT_TRUE(got) << got.error().message();
    return got ? *got : Conversation();
  }
  // The ids of List(limit), most recent first.
  std::vector<std::string> ListedIds(std::size_t limit = 100) {
    auto listed = store_->List(ctx_, limit);
    EXPECT_TRUE(listed) << listed.error().message();
    std::vector<std::string> ids;
    if (listed) {
      for (const ConversationSummary& s : *listed) ids.push_back(s.id);
    }
    return ids;
  }
  std::string One(const std::string& sql, const std::string& arg = "") {
    std::vector<std::string> rows = testing::QueryRows(*store_->DB(), sql, arg);
    // Anything other than exactly one row comes back as "<n rows>", e.g. "<0 rows>", so a failed
    // check shows the row count instead of a value.
    return rows.size() == 1 ? rows[0] : "<" + std::to_string(rows.size()) + " rows>";
  }

  testing::TempDir dir_;
  // dir_ is declared before path_, and members initialize in declaration order, so the temporary
  // directory exists when path_ is built from it.
  const std::string path_ = dir_.Sub("PatientData/System/Conversations.sqlite");
  const Context ctx_ = Context::Background();
  std::mutex clock_mu_;
  Time now_ = Time::Date(2026, 5, 5, 9, 0, 0, 0, Zone::Utc());
  std::unique_ptr<Store> store_;
};

}  // namespace corvane::conversation

#endif  // CORVANE_TESTS_CONVERSATION_STORE_FIXTURE_H_
