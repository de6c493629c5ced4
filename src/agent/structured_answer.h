#ifndef CORVANE_AGENT_STRUCTURED_ANSWER_H_
#define CORVANE_AGENT_STRUCTURED_ANSWER_H_

#include <optional>
#include <string>

#include "core/context.h"
#include "core/json.h"
#include "core/result.h"

namespace corvane::agent {

// A photo that goes with a question, already prepared for the model.
struct QuestionImage {
  std::string media_type;
  std::string bytes;  // raw; the implementation encodes them as its service wants
};

// How the failures of one kind of question read. The service's own words
// are never part of them: they may quote the patient or the key.
struct AnswerWording {
  std::string request;     // no answer came: "<request>: <cause>"
  std::string unreadable;  // the answer is not what the service documents: "<unreadable>: <cause>"
  std::string refused;     // a failing status or an error object in the answer
  bool refused_with_status = false;  // "<refused> <status>"
  std::string no_answer;             // the answer holds nothing to return
};

// A question whose answer is JSON that the caller then decodes strictly and
// checks itself.
struct StructuredQuestion {
  std::string system_prompt;  // empty: none
  std::string user_text;
  std::optional<QuestionImage> image;
  // The JSON schema the answer must follow, by name, as its text: a schema
  // made once goes with every question without being copied or encoded
  // again. An empty (or null) schema leaves the shape of the answer to the
  // prompt.
  std::string schema_name;
  json::RawJson schema;
  AnswerWording wording;
};

// Asks a model a StructuredQuestion and returns its answer's text, not yet
// decoded. The cloud implementation is OpenAIStructuredAnswers; a local
// model can stand in for it behind this interface.
class StructuredAnswers {
 public:
  virtual ~StructuredAnswers() = default;

  virtual Result<std::string> Answer(const Context& ctx,
                                     const StructuredQuestion& question) const = 0;
};

}  // namespace corvane::agent

#endif  // CORVANE_AGENT_STRUCTURED_ANSWER_H_
