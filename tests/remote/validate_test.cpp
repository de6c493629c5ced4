#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/sha256.h"
#include "remote/protocol.h"
#include "remote/sample_request.h"

namespace corvane::remote {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// One attachment of the largest allowed size, hashed once for all cases.
const Attachment& LargestAttachment() {
  static const Attachment kAttachment =
      MakeAttachment("big", "image/jpeg", std::string(20 * kMiB, 'x'));
  return kAttachment;
}

Attachment Largest(const std::string& id) {
  Attachment attachment = LargestAttachment();
  attachment.ID = id;
  return attachment;
}

ContextItem Item(std::string content) {
  ContextItem item;
  item.Kind = "local_patient_context";
  item.SourceID = "current-local-record";
  item.Content = std::move(content);
  return item;
}

struct Case {
  const char* name;
  std::function<void(ConsultationRequest&)> change;
  std::string error;  // empty: the request is valid
};

TEST(ValidateTest, RulesInOrderWithTheirLimits) {
  const std::string hex_upper(64, 'F');
  const std::vector<Case> cases = {
      {"sample", [](ConsultationRequest&) {}, ""},
      // Several rules broken at once: the first one in order is reported.
      {"first failing rule wins",
       [](ConsultationRequest& r) {
         r.ProtocolVersion = "corvane-consultation/2";
         r.RequestID = "x";
         r.SentAt = Time::Zero();
       },
       R"(unsupported protocol version "corvane-consultation/2")"},
      {"version quoted with escapes", [](ConsultationRequest& r) { r.ProtocolVersion = "v1\n"; },
       R"(unsupported protocol version "v1\n")"},
      {"request id of 63 digits", [](ConsultationRequest& r) { r.RequestID.pop_back(); },
       "invalid request_id"},
      {"request id not hex", [](ConsultationRequest& r) { r.RequestID[10] = 'g'; },
       "invalid request_id"},
      {"request id in upper case", [&](ConsultationRequest& r) { r.RequestID = hex_upper; }, ""},
      {"installation id missing", [](ConsultationRequest& r) { r.InstallationID.clear(); },
       "invalid installation_id"},
      {"sent_at zero", [](ConsultationRequest& r) { r.SentAt = Time::Zero(); },
       "sent_at is required"},
      {"provider 64 bytes, model 128",
       [](ConsultationRequest& r) {
         r.Provider = std::string(64, 'p');
         r.Model = std::string(128, 'm');
       },
       ""},
      {"provider 65 bytes", [](ConsultationRequest& r) { r.Provider = std::string(65, 'p'); },
       "provider and model are required and bounded"},
      {"model 129 bytes", [](ConsultationRequest& r) { r.Model = std::string(129, 'm'); },
       "provider and model are required and bounded"},
      {"model empty", [](ConsultationRequest& r) { r.Model.clear(); },
       "provider and model are required and bounded"},
      {"provider blank counts", [](ConsultationRequest& r) { r.Provider = "   "; }, ""},
      {"message at the limit", [](ConsultationRequest& r) { r.Message = std::string(262144, 'm'); },
       ""},
      {"message one byte over",
       [](ConsultationRequest& r) { r.Message = std::string(262145, 'm'); },
       "message exceeds protocol limit"},
      {"blank message alone", [](ConsultationRequest& r) { r.Message = " \n\t "; },
       "message or attachment is required"},
      {"attachment without message",
       [](ConsultationRequest& r) {
         r.Message.clear();
         r.Attachments = {MakeAttachment("image-1", "image/png", "png")};
       },
       ""},
      {"64 context items",
       [](ConsultationRequest& r) { r.Context = std::vector<ContextItem>(64, Item("c")); }, ""},
      {"65 context items",
       [](ConsultationRequest& r) { r.Context = std::vector<ContextItem>(65, Item("")); },
       "too many context items"},
      {"context kind blank",
       [](ConsultationRequest& r) {
         r.Context = {Item("c")};
         r.Context[0].Kind = " ";
       },
       "context kind and source_id are required"},
      {"context source id empty",
       [](ConsultationRequest& r) {
         r.Context = {Item("c")};
         r.Context[0].SourceID.clear();
       },
       "context kind and source_id are required"},
      {"context item one byte over",
       [](ConsultationRequest& r) { r.Context = {Item(std::string(kMiB + 1, 'c'))}; },
       "context item exceeds protocol limit"},
      {"context at the total limit",
       [](ConsultationRequest& r) {
         r.Context = std::vector<ContextItem>(4, Item(std::string(kMiB, 'c')));
       },
       ""},
      {"context one byte over the total",
       [](ConsultationRequest& r) {
         r.Context = std::vector<ContextItem>(4, Item(std::string(kMiB, 'c')));
         r.Context.push_back(Item("c"));
       },
       "context exceeds total protocol limit"},
      {"16 attachments",
       [](ConsultationRequest& r) {
         for (int i = 1; i <= 16; ++i) {
           r.Attachments.push_back(MakeAttachment("image-" + std::to_string(i), "image/gif", "g"));
         }
       },
       ""},
      {"17 attachments",
       [](ConsultationRequest& r) {
         for (int i = 1; i <= 17; ++i) {
           r.Attachments.push_back(MakeAttachment("image-" + std::to_string(i), "image/gif", "g"));
         }
       },
       "too many attachments"},
      {"attachment id blank",
       [](ConsultationRequest& r) { r.Attachments = {MakeAttachment(" ", "image/png", "d")}; },
       "attachment IDs must be present and unique"},
      {"attachment ids repeat",
       [](ConsultationRequest& r) {
         r.Attachments = {MakeAttachment("a", "image/png", "1"),
                          MakeAttachment("a", "image/png", "2")};
       },
       "attachment IDs must be present and unique"},
      {"attachment ids differ only by case",
       [](ConsultationRequest& r) {
         r.Attachments = {MakeAttachment("a", "image/png", "1"),
                          MakeAttachment("A", "image/png", "2")};
       },
       ""},
      {"media type in upper case",
       [](ConsultationRequest& r) { r.Attachments = {MakeAttachment("a", "IMAGE/PNG", "d")}; }, ""},
      {"media type not allowed",
       [](ConsultationRequest& r) { r.Attachments = {MakeAttachment("a", "image/heic", "d")}; },
       R"(attachment media type "image/heic" is not allowed)"},
      {"audio without duration",
       [](ConsultationRequest& r) { r.Attachments = {MakeAttachment("a", "audio/webm", "d")}; },
       "audio duration is required and bounded"},
      {"audio of 24 hours",
       [](ConsultationRequest& r) {
         r.Attachments = {MakeAttachment("a", "Audio/Ogg", "d", 86'400'000)};
       },
       ""},
      {"audio over 24 hours",
       [](ConsultationRequest& r) {
         r.Attachments = {MakeAttachment("a", "audio/wav", "d", 86'400'001)};
       },
       "audio duration is required and bounded"},
      {"duration on an image",
       [](ConsultationRequest& r) { r.Attachments = {MakeAttachment("a", "image/jpeg", "d", 5)}; },
       "duration is allowed only for audio attachments"},
      {"attachment without data",
       [](ConsultationRequest& r) { r.Attachments = {MakeAttachment("a", "application/pdf", "")}; },
       "attachment size is invalid"},
      // The size is checked before the (here wrong) digest.
      {"attachment one byte over",
       [](ConsultationRequest& r) {
         Attachment attachment = Largest("a");
         attachment.Data.push_back('x');
         r.Attachments = {std::move(attachment)};
       },
       "attachment size is invalid"},
      {"sha256 of 63 digits",
       [](ConsultationRequest& r) {
         r.Attachments = {MakeAttachment("a", "image/png", "d")};
         r.Attachments[0].SHA256.pop_back();
       },
       "attachment sha256 is required"},
      {"sha256 not hex",
       [](ConsultationRequest& r) {
         r.Attachments = {MakeAttachment("a", "image/png", "d")};
         r.Attachments[0].SHA256[0] = 'z';
       },
       "attachment sha256 is invalid"},
      {"sha256 of other data",
       [](ConsultationRequest& r) {
         r.Attachments = {MakeAttachment("a", "image/png", "d")};
         r.Attachments[0].SHA256 = Sha256Hex("e");
       },
       "attachment sha256 does not match data"},
      {"sha256 in upper case",
       [](ConsultationRequest& r) {
         r.Attachments = {MakeAttachment("a", "image/png", "d")};
         for (char& c : r.Attachments[0].SHA256) c = static_cast<char>(std::toupper(c));
       },
       ""},
      {"attachments at the total limit",
       [](ConsultationRequest& r) {
         r.Attachments = {Largest("a"), Largest("b")};
       },
       ""},
      {"attachments one byte over the total",
       [](ConsultationRequest& r) {
         r.Attachments = {Largest("a"), Largest("b"), MakeAttachment("c", "image/png", "d")};
       },
       "attachments exceed total protocol limit"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsultationRequest request = SampleRequest();
    c.change(request);
    const Status status = request.Validate();
    if (c.error.empty()) {
      EXPECT_TRUE(status) << status.error().message();
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace corvane::remote
