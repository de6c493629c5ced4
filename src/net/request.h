#ifndef CORVANE_NET_REQUEST_H_
#define CORVANE_NET_REQUEST_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace corvane::net {

// One part of a multipart/form-data body.
struct MultipartPart {
  std::string name;
  std::string value;  // bytes, sent as they are
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
};

// Parts are sent in this order.
using Multipart = std::vector<MultipartPart>;

// Takes the body of a successful answer piece by piece as it arrives; an
// error stops the transfer at once.
using BodySink = std::function<Status(std::string_view bytes)>;

struct Request {
  std::string method;  // empty: GET, or POST for a multipart body
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, the body is this form and `body` must be empty.
  std::optional<Multipart> multipart;
  // When set and the answer's status is 2xx, its body goes here as it
  // arrives and the Response's body stays empty; any other status keeps its
  // body as usual, so the caller can word the failure. max_response_bytes
  // still bounds the bytes passed on.
  BodySink body_sink;
};

}  // namespace corvane::net

#endif  // CORVANE_NET_REQUEST_H_
