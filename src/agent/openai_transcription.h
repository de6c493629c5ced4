#ifndef CORVANE_AGENT_OPENAI_TRANSCRIPTION_H_
#define CORVANE_AGENT_OPENAI_TRANSCRIPTION_H_

#include <string>
#include <string_view>

#include "agent/model_client.h"
#include "agent/provider_endpoints.h"
#include "core/context.h"
#include "core/result.h"
#include "net/retry.h"

namespace corvane::agent {

// A recording (data URL or bare Base64) transcribed by the OpenAI audio
// interface (<OpenAIBaseURL>/audio/transcriptions) with a Russian-first
// prompt and a 45 s time-out, retried by endpoints.Retry. An empty key falls
// back to OPENAI_API_KEY.
Result<std::string> TranscribeOpenAI(const Context& ctx, const ProviderEndpoints& endpoints,
                                     std::string_view apiKey, std::string_view base64_audio);

// Dictation in local mode: the same request to an OpenAI-compatible
// transcription server on this computer (<base_url>/audio/transcriptions),
// with no key and the same time-out. When base_url cannot be used (see
// LocalTranscriptionRefusal) nothing is sent and that text is the error.
Result<std::string> TranscribeLocally(const Context& ctx, const net::RetryPolicy& retry,
                                      std::string_view base_url, std::string_view base64_audio);

// Why a local transcription server at base_url cannot take dictation in
// local mode (none is set, or it is another computer); empty when it can.
std::string LocalTranscriptionRefusal(std::string_view base_url);

// The work of TranscribeOpenAI with a given client, whose base URL is the
// transcription interface's full URL.
Result<std::string> transcribeOpenAIWithClient(const Context& ctx, const ModelClient& client,
                                               std::string_view base64_audio);

}  // namespace corvane::agent

#endif  // CORVANE_AGENT_OPENAI_TRANSCRIPTION_H_
