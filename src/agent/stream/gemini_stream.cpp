#include "agent/stream/gemini_stream.h"

#include <utility>

namespace corvane::agent {

GeminiStreamDecoder::GeminiStreamDecoder(AnswerSink sink) : sink_(std::move(sink)) {}

bool GeminiStreamDecoder::done() const {
  return !whole_.block_reason.empty() ||
         (!whole_.Candidates.empty() && !whole_.Candidates.front().finish_reason.empty());
}

Status GeminiStreamDecoder::OnEvent(const SSEEvent& event) {
  auto chunk = DecodeGenerateContentResponse(event.data);
  if (!chunk) return chunk.error().Wrap("failed to unmarshal API response");
  if (chunk->Error) {
    error_ = std::move(chunk->Error);
    return Error("Gemini sent an error in the middle of its answer");
  }
  if (!chunk->block_reason.empty()) {
    whole_.block_reason = std::move(chunk->block_reason);
    whole_.block_reason_message = std::move(chunk->block_reason_message);
  }
  if (chunk->Candidates.empty()) return OkStatus();
  GenerateContentResponse::Candidate& part = chunk->Candidates.front();
  if (whole_.Candidates.empty()) whole_.Candidates.emplace_back().part_texts.emplace_back();
  GenerateContentResponse::Candidate& sum = whole_.Candidates.front();
  if (!part.finish_reason.empty()) sum.finish_reason = std::move(part.finish_reason);
  if (!part.finish_message.empty()) sum.finish_message = std::move(part.finish_message);
  for (const std::string& text : part.part_texts) {
    if (text.empty()) continue;
    sum.part_texts.front() += text;
    CORVANE_RETURN_IF_ERROR(sink_(text));
  }
  return OkStatus();
}

}  // namespace corvane::agent
