/*
 * Plays back queued results in place of both extractor interfaces in tests. ScriptDirect fills the
 * queue that Extract drains, and Script fills the queue that ExtractOperations drains, each first
 * in, first out. Every call appends the raw text it received to texts, and ExtractOperations also
 * appends the effective context to contexts, so a test can check what the caller sent. One mutex
 * guards the queues and the recordings. Answers must be scripted before the code under test calls,
 * because an empty queue yields an error result.
 */
#ifndef CORVANE_TESTS_JOURNAL_MANAGER_SCRIPTED_MODEL_H_
#define CORVANE_TESTS_JOURNAL_MANAGER_SCRIPTED_MODEL_H_

#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/result.h"
#include "journal/files/records.h"
#include "journal/intake/extractor.h"
#include "journal/intake/operations.h"

namespace corvane::journal::manager {

// Answers from a script, in order, and remembers what it was asked.
class ScriptedModel : public intake::Extractor, public intake::OperationExtractor {
 public:
  Result<journal::files::Extraction> Extract(const Context&, std::string_view raw_text) override {
    std::lock_guard<std::mutex> lock(mu_);
    texts.emplace_back(raw_text);
    // Text is recorded before the empty check, so a call with nothing scripted still shows up in
    // texts.
    if (direct_.empty()) return Error("no scripted answer");
    Result<journal::files::Extraction> answer = direct_.front();
    direct_.pop_front();
    return answer;
  }

  Result<intake::OperationExtraction> ExtractOperations(
      const Context&, std::string_view raw_text, const Time&,
      std::string_view effectiveContext) override {
    std::lock_guard<std::mutex> lock(mu_);
    texts.emplace_back(raw_text);
    contexts.emplace_back(effectiveContext);
    // Shares texts with Extract, so calls of both kinds interleave there in arrival order while
    // contexts holds only this method's calls.
    if (answers_.empty()) return Error("no scripted answer");
    Result<intake::OperationExtraction> answer = answers_.front();
    answers_.pop_front();
    return answer;
  }

  void Script(std::initializer_list<Result<intake::OperationExtraction>> answers) {
    std::lock_guard<std::mutex> lock(mu_);
    // New answers go after any already queued, in the order given.
    answers_.insert(answers_.end(), answers);
  }
  void ScriptDirect(Result<journal::files::Extraction> answer) {
    std::lock_guard<std::mutex> lock(mu_);
    direct_.push_back(std::move(answer));
  }

  std::vector<std::string> texts;
  std::vector<std::string> contexts;

 private:
  std::mutex mu_;
  std::deque<Result<intake::OperationExtraction>> answers_;
  std::deque<Result<journal::files::Extraction>> direct_;
};

}  // namespace corvane::journal::manager

#endif  // CORVANE_TESTS_JOURNAL_MANAGER_SCRIPTED_MODEL_H_
