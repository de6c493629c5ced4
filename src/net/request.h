#ifndef CORVANE_NET_REQUEST_H_
#define CORVANE_NET_REQUEST_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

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

struct Request {
  std::string method;  // empty: GET, or POST for a multipart body
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, the body is this form and `body` must be empty.
  std::optional<Multipart> multipart;
};

}  // namespace corvane::net

#endif  // CORVANE_NET_REQUEST_H_
