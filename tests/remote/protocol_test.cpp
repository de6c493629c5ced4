#include "remote/protocol.h"

#include <gtest/gtest.h>

#include <string>

#include "core/sha256.h"
#include "remote/sample_request.h"

namespace corvane::remote {
namespace {

TEST(ProtocolTest, EncodesRequestInFieldOrderWithOmissions) {
  ConsultationRequest request = SampleRequest();
  request.SentAt = Time::Date(2026, 5, 5, 9, 3, 7, 120'000'000, Zone::Fixed(7200));
  request.Message.clear();
  ContextItem record;
  record.Kind = "local_patient_context";
  record.SourceID = "current-local-record";
  record.Content = "Knee <left> & 'right'";
  ContextItem lab;
  lab.Kind = "lab";
  lab.SourceID = "lab-7";
  lab.ObservedAt = Time::Date(2026, 5, 1, 8, 0, 0, 0, Zone::Utc());
  lab.Assertion = "confirmed";
  request.Context = {record, lab};
  request.Attachments = {MakeAttachment("image-1", "image/png", "\x89PNG\r\n"),
                         MakeAttachment("voice", "audio/webm", "ab", 1500)};

  EXPECT_EQ(
      EncodeRequest(request),
      R"({"protocol_version":"corvane-consultation/1",)"
      R"("request_id":")" +
          kSampleRequestID +
          R"(",)"
          R"("installation_id":")" +
          kSampleInstallationID +
          R"(",)"
          R"("sent_at":"2026-05-05T07:03:07.12Z","provider":"gemini","model":"gemini-2.5-pro",)"
          R"("context":[{"kind":"local_patient_context","source_id":"current-local-record",)"
          R"("observed_at":"0001-01-01T00:00:00Z",)"
          R"("content":"Knee \u003cleft\u003e \u0026 'right'"},)"
          R"({"kind":"lab","source_id":"lab-7","observed_at":"2026-05-01T08:00:00Z",)"
          R"("assertion":"confirmed","content":""}],)"
          R"("attachments":[{"id":"image-1","media_type":"image/png","data":"iVBORw0K",)"
          R"("sha256":")" +
          Sha256Hex("\x89PNG\r\n") +
          R"("},)"
          R"({"id":"voice","media_type":"audio/webm","data":"YWI=",)"
          R"("sha256":")" +
          Sha256Hex("ab") + R"(","duration_milliseconds":1500}]})");

  // Without context and attachments both keys are absent.
  EXPECT_EQ(EncodeRequest(SampleRequest()),
            R"({"protocol_version":"corvane-consultation/1",)"
            R"("request_id":")" +
                kSampleRequestID +
                R"(",)"
                R"("installation_id":")" +
                kSampleInstallationID +
                R"(",)"
                R"("sent_at":"2026-05-05T09:03:07Z","provider":"gemini","model":"gemini-2.5-pro",)"
                R"("message":"How is my knee healing?"})");
}

TEST(ProtocolTest, EncodesResponseWithOmissions) {
  ConsultationResponse response;
  response.ProtocolVersion = kProtocolVersion;
  response.RequestID = "r";
  response.Outcome = "failed";
  response.Proposals.text = R"([ {"b": 1} ])";
  response.Error = ResponseError{"busy", "try later", true};
  EXPECT_EQ(
      json::Encode(response.ToJson()),
      R"({"protocol_version":"corvane-consultation/1","request_id":"r","outcome":"failed",)"
      R"("proposals":[{"b":1}],"error":{"code":"busy","message":"try later","retryable":true}})");
}

TEST(ProtocolTest, DecodesResponseLeniently) {
  auto full = DecodeResponse(
      R"(  {"protocol_version":"corvane-consultation/1","request_id":"r1","outcome":"answered",)"
      R"("answer":"**Rest** it","report_title":"Knee","proposals":[ {"b":1, "a":2.50} ],)"
      R"("financial_notice":"0.12 EUR","unknown":{"x":[1,2]},"error":null}  )");
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->ProtocolVersion, kProtocolVersion);
  EXPECT_EQ(full->RequestID, "r1");
  EXPECT_EQ(full->Outcome, "answered");
  EXPECT_EQ(full->Answer, "**Rest** it");
  EXPECT_EQ(full->ReportTitle, "Knee");
  EXPECT_EQ(full->Proposals.text, R"([ {"b":1, "a":2.50} ])");
  EXPECT_EQ(full->FinancialNotice, "0.12 EUR");
  EXPECT_FALSE(full->Error.has_value());

  auto sparse = DecodeResponse(R"({"outcome":"failed","error":{"code":"quota"}})");
  ASSERT_TRUE(sparse) << sparse.error().message();
  EXPECT_EQ(sparse->RequestID, "");
  EXPECT_TRUE(sparse->Proposals.IsEmpty());
  ASSERT_TRUE(sparse->Error.has_value());
  EXPECT_EQ(sparse->Error->Code, "quota");
  EXPECT_EQ(sparse->Error->Message, "");
  EXPECT_FALSE(sparse->Error->Retryable);

  for (const char* body : {"", "<html>Bad Gateway</html>", R"({"answer":5})", R"({} {})",
                           R"({"error":"busy"})", "[]"}) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(DecodeResponse(body));
  }
}

TEST(ProtocolTest, RequestIdentities) {
  auto first = NewRequestID();
  auto second = NewRequestID();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(ValidHexIdentity(*first));
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);

  EXPECT_TRUE(ValidHexIdentity(std::string(32, 'A') + std::string(32, '9')));
  for (const std::string& bad : {std::string(), std::string(63, 'a'), std::string(65, 'a'),
                                 std::string(63, 'a') + "g", std::string(62, 'a') + " a"}) {
    EXPECT_FALSE(ValidHexIdentity(bad)) << bad;
  }
}

}  // namespace
}  // namespace corvane::remote
