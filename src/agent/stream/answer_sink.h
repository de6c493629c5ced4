#ifndef CORVANE_AGENT_STREAM_ANSWER_SINK_H_
#define CORVANE_AGENT_STREAM_ANSWER_SINK_H_

#include <functional>
#include <string_view>

#include "core/result.h"

namespace corvane::agent {

// Takes the model's answer piece by piece, in order, as the provider sends
// it. An error stops the call at once (the patient pressed Stop, the page
// went away) and becomes the call's error.
using AnswerSink = std::function<Status(std::string_view piece)>;

}  // namespace corvane::agent

#endif  // CORVANE_AGENT_STREAM_ANSWER_SINK_H_
