// Request assembly for the consultation service: one chat turn becomes one
// consultation request with the patient's records and images.
#include "core/file.h"
#include "core/mime_types.h"
#include "core/path.h"
#include "core/sha256.h"
#include "core/strings.h"
#include "remote/protocol.h"
#include "server/server.h"

namespace corvane::server {

namespace {

constexpr const char* kPatientContextKind = "local_patient_context";
constexpr const char* kPatientContextSource = "current-local-record";
constexpr const char* kFallbackMediaType = "image/jpeg";

// The media type registered for a file's extension, without parameters;
// unknown extensions count as JPEG.
std::string mediaTypeForPath(std::string_view file_path) {
  const size_t slash = file_path.rfind('/');
  const size_t dot = file_path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return kFallbackMediaType;
  }
  std::string_view type = TypeByExtension(file_path.substr(dot));
  type = type.substr(0, type.find(';'));
  return type.empty() ? kFallbackMediaType : std::string(type);
}

}  // namespace

Status Server::callRemote(const Context& ctx, std::string_view message,
                          const std::vector<std::string>& imagePaths, std::string_view audio,
                          std::string_view provider, std::string_view model,
                          remote::ConsultationResponse* response) {
  if (!TrimSpace(audio).empty()) return Error("remote voice intake is not enabled yet");
  auto request_id = remote::NewRequestID();
  if (!request_id) return request_id.error();

  remote::ConsultationRequest request;
  request.ProtocolVersion = remote::kProtocolVersion;
  request.RequestID = *request_id;
  request.InstallationID = InstallationID;
  request.SentAt = corvane::Now().UTC();  // the system clock, not the test clock
  request.Provider = std::string(provider);
  request.Model = std::string(model);
  request.Message = std::string(message);

  if (!TrimSpace(SystemPrompt).empty()) {
    remote::ContextItem patient_context;
    patient_context.Kind = kPatientContextKind;
    patient_context.SourceID = kPatientContextSource;
    patient_context.Content = SystemPrompt.str();
    request.Context.push_back(std::move(patient_context));
  }

  for (size_t i = 0; i < imagePaths.size(); ++i) {
    auto data = ReadFile(imagePaths[i]);
    if (!data) return data.error().Wrap("read local attachment");
    remote::Attachment attachment;
    attachment.ID = "image-" + std::to_string(i + 1);
    attachment.MediaType = mediaTypeForPath(imagePaths[i]);
    attachment.SHA256 = Sha256Hex(*data);
    attachment.Data = std::move(*data);
    request.Attachments.push_back(std::move(attachment));
  }

  CORVANE_RETURN_IF_ERROR(RemoteConsult->Consult(ctx, request, response));
  // An empty answer is no answer: the patient is told so, and the inbox
  // photos of the turn stay waiting for the next message.
  if (response != nullptr && TrimSpace(response->Answer).empty()) {
    return Error("consultation answer is empty");
  }
  return OkStatus();
}

}  // namespace corvane::server
