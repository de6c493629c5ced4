/*
 * Fills HTTP responses in the two shapes the server uses: JSON success replies with status 200,
 * encoded by json::EncodeReply, and plain-text errors with a status the caller chooses.
 */
#include "server/reply.h"

#include <string>

namespace corvane::server {

namespace {

void SetJSONBody(HttpResponse& res, std::string body) {
  res.status = 200;
  res.SetHeader("Content-Type", "application/json");
  res.body = std::move(body);
}

}  // namespace

void WriteJSON(HttpResponse& res, const json::Json& value) {
  SetJSONBody(res, json::EncodeReply(value));
}

void WriteJSON(HttpResponse& res, const json::OrderedJson& value) {
  SetJSONBody(res, json::EncodeReply(value));
}

void WriteHTTPError(HttpResponse& res, int status, std::string_view message) {
  res.status = status;
  res.SetHeader("Content-Type", "text/plain; charset=utf-8");
  res.SetHeader("X-Content-Type-Options", "nosniff");
  // The trailing line feed is added here, so callers pass the message without one.
  res.body = std::string(message) + "\n";
}

HttpResponse TextError(int status, std::string_view message) {
  HttpResponse res;
  WriteHTTPError(res, status, message);
  return res;
}

}  // namespace corvane::server
