#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "core/hex.h"
#include "core/quote.h"
#include "core/sha256.h"
#include "core/strings.h"
#include "remote/protocol.h"

// The protocol's limits. The service enforces the same ones, so a request
// that breaks one is stopped here rather than refused after a long upload.
namespace corvane::remote {
namespace {

constexpr std::size_t kMaxProvider = 64;
constexpr std::size_t kMaxModel = 128;
constexpr std::size_t kMaxMessage = 256 * 1024;
constexpr std::size_t kMaxContextItems = 64;
constexpr std::size_t kMaxContextItem = kMaxContextItemBytes;
constexpr std::size_t kMaxContextTotal = kMaxContextTotalBytes;
constexpr std::size_t kMaxAttachments = 16;
constexpr std::size_t kMaxAttachment = 20 * 1024 * 1024;
constexpr std::size_t kMaxAttachmentTotal = 40 * 1024 * 1024;
constexpr std::int64_t kMaxAudioMilliseconds = 24 * 60 * 60 * 1000;

constexpr std::array<std::string_view, 11> kAllowedMediaTypes = {
    "image/jpeg", "image/png",   "image/gif",  "image/webp", "application/pdf", "audio/webm",
    "audio/wav",  "audio/x-wav", "audio/mpeg", "audio/mp4",  "audio/ogg",
};

bool IsAllowedMediaType(std::string_view lowered) {
  for (std::string_view allowed : kAllowedMediaTypes) {
    if (lowered == allowed) return true;
  }
  return false;
}

bool IsBlank(std::string_view text) { return TrimSpace(text).empty(); }

}  // namespace

bool ValidHexIdentity(std::string_view text) { return text.size() == 64 && HexDecode(text); }

Status ConsultationRequest::Validate() const {
  if (ProtocolVersion != kProtocolVersion) {
    return corvane::Error("unsupported protocol version " + Quote(ProtocolVersion));
  }
  if (!ValidHexIdentity(RequestID)) return corvane::Error("invalid request_id");
  if (!ValidHexIdentity(InstallationID)) return corvane::Error("invalid installation_id");
  if (SentAt.IsZero()) return corvane::Error("sent_at is required");
  // Raw byte lengths: a blank provider is a provider here.
  if (Provider.empty() || Provider.size() > kMaxProvider || Model.empty() ||
      Model.size() > kMaxModel) {
    return corvane::Error("provider and model are required and bounded");
  }
  if (Message.size() > kMaxMessage) return corvane::Error("message exceeds protocol limit");
  if (IsBlank(Message) && Attachments.empty()) {
    return corvane::Error("message or attachment is required");
  }

  if (Context.size() > kMaxContextItems) return corvane::Error("too many context items");
  std::size_t context_total = 0;
  for (const ContextItem& item : Context) {
    if (IsBlank(item.Kind) || IsBlank(item.SourceID)) {
      return corvane::Error("context kind and source_id are required");
    }
    if (item.Content.size() > kMaxContextItem) {
      return corvane::Error("context item exceeds protocol limit");
    }
    context_total += item.Content.size();
  }
  if (context_total > kMaxContextTotal) {
    return corvane::Error("context exceeds total protocol limit");
  }

  if (Attachments.size() > kMaxAttachments) return corvane::Error("too many attachments");
  std::set<std::string_view> seen_ids;
  std::size_t attachment_total = 0;
  for (const Attachment& attachment : Attachments) {
    if (IsBlank(attachment.ID) || !seen_ids.insert(attachment.ID).second) {
      return corvane::Error("attachment IDs must be present and unique");
    }
    const std::string media_type = ToLowerASCII(attachment.MediaType);
    if (!IsAllowedMediaType(media_type)) {
      return corvane::Error("attachment media type " + Quote(attachment.MediaType) +
                            " is not allowed");
    }
    const bool audio = media_type.starts_with("audio/");
    if (audio && (attachment.DurationMilliseconds < 1 ||
                  attachment.DurationMilliseconds > kMaxAudioMilliseconds)) {
      return corvane::Error("audio duration is required and bounded");
    }
    if (!audio && attachment.DurationMilliseconds != 0) {
      return corvane::Error("duration is allowed only for audio attachments");
    }
    if (attachment.Data.empty() || attachment.Data.size() > kMaxAttachment) {
      return corvane::Error("attachment size is invalid");
    }
    if (attachment.SHA256.size() != 64) return corvane::Error("attachment sha256 is required");
    if (!HexDecode(attachment.SHA256)) return corvane::Error("attachment sha256 is invalid");
    if (ToLowerASCII(attachment.SHA256) != Sha256Hex(attachment.Data)) {
      return corvane::Error("attachment sha256 does not match data");
    }
    attachment_total += attachment.Data.size();
  }
  if (attachment_total > kMaxAttachmentTotal) {
    return corvane::Error("attachments exceed total protocol limit");
  }
  return OkStatus();
}

}  // namespace corvane::remote
