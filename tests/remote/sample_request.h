#ifndef CORVANE_TESTS_REMOTE_SAMPLE_REQUEST_H_
#define CORVANE_TESTS_REMOTE_SAMPLE_REQUEST_H_

#include <cstdint>
#include <string>

#include "core/sha256.h"
#include "core/time.h"
#include "remote/protocol.h"

namespace corvane::remote {

inline const std::string kSampleRequestID(64, 'a');
inline const std::string kSampleInstallationID(64, 'b');

// A small request that passes every rule.
inline ConsultationRequest SampleRequest() {
  ConsultationRequest request;
  request.ProtocolVersion = kProtocolVersion;
  request.RequestID = kSampleRequestID;
  request.InstallationID = kSampleInstallationID;
  request.SentAt = Time::Date(2026, 5, 5, 9, 3, 7, 0, Zone::Utc());
  request.Provider = "gemini";
  request.Model = "gemini-2.5-pro";
  request.Message = "How is my knee healing?";
  return request;
}

inline Attachment MakeAttachment(std::string id, std::string media_type, std::string data,
                                 std::int64_t duration_ms = 0) {
  Attachment attachment;
  attachment.ID = std::move(id);
  attachment.MediaType = std::move(media_type);
  attachment.SHA256 = Sha256Hex(data);
  attachment.Data = std::move(data);
  attachment.DurationMilliseconds = duration_ms;
  return attachment;
}

}  // namespace corvane::remote

#endif  // CORVANE_TESTS_REMOTE_SAMPLE_REQUEST_H_
