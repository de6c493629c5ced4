// Request assembly for the consultation service: one chat turn becomes one
// consultation request with the patient's records and images.
#include "agent/engine.h"
#include "agent/razora_prompt.h"
#include "clinicalimage/convert/model_photo.h"
#include "core/path.h"
#include "core/sha256.h"
#include "core/strings.h"
#include "remote/protocol.h"
#include "server/server.h"

namespace corvane::server {

namespace {

constexpr const char* kPatientContextKind = "local_patient_context";
constexpr const char* kPatientContextSource = "current-local-record";

}  // namespace

Status Server::callRemote(const Context& ctx, std::string_view message,
                          const std::vector<std::string>& image_paths, std::string_view audio,
                          std::string_view provider, std::string_view model,
                          remote::ConsultationResponse* response) const {
  if (!TrimSpace(audio).empty()) return Error("remote voice intake is not enabled yet");
  auto request_id = remote::NewRequestID();
  if (!request_id) return request_id.error();

  remote::ConsultationRequest request;
  request.ProtocolVersion = remote::kProtocolVersion;
  request.RequestID = *request_id;
  request.InstallationID = options_.InstallationID;
  request.SentAt = corvane::Now().UTC();  // the system clock, not the test clock
  request.Provider = std::string(provider);
  request.Model = std::string(model);
  request.Message = std::string(message);

  if (!TrimSpace(options_.SystemPrompt).empty()) {
    remote::ContextItem patient_context;
    patient_context.Kind = kPatientContextKind;
    patient_context.SourceID = kPatientContextSource;
    // One item holds at most 1 MiB: larger records go as the sections that
    // best match the patient's words.
    const std::size_t others = options_.SystemPrompt.size() - options_.records_text.size();
    const std::size_t record_room =
        remote::kMaxContextItemBytes > others ? remote::kMaxContextItemBytes - others : 0;
    std::string_view images;
    if (options_.PatientData != nullptr) images = options_.PatientData->ImagesSummary;
    patient_context.Content =
        agent::FitSystemPrompt(options_.SystemPrompt, options_.records_text, images,
                               options_.Records.get(), agent::PatientWordsOf(message), record_room)
            .str();
    request.Context.push_back(std::move(patient_context));
  }

  // The service hands the photos to the provider the patient chose, so they
  // are prepared for that provider.
  const clinicalimage::convert::PhotoReader reader = agent::PhotoReaderForTurn(provider, model);
  for (size_t i = 0; i < image_paths.size(); ++i) {
    auto photo = clinicalimage::convert::LoadModelPhoto(image_paths[i], reader);
    if (!photo) return photo.error().Wrap("read local attachment");
    remote::Attachment attachment;
    attachment.ID = "image-" + std::to_string(i + 1);
    attachment.MediaType = std::move(photo->media_type);
    attachment.SHA256 = Sha256Hex(photo->data);
    attachment.Data = std::move(photo->data);
    request.Attachments.push_back(std::move(attachment));
  }

  CORVANE_RETURN_IF_ERROR(options_.RemoteConsult->Consult(ctx, request, response));
  // An empty answer is no answer: the patient is told so, and the inbox
  // photos of the turn stay waiting for the next message.
  if (response != nullptr && TrimSpace(response->Answer).empty()) {
    return Error("consultation answer is empty");
  }
  return OkStatus();
}

}  // namespace corvane::server
