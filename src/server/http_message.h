#ifndef CORVANE_SERVER_HTTP_MESSAGE_H_
#define CORVANE_SERVER_HTTP_MESSAGE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/scoped_fd.h"

namespace corvane::server {

// An ordered list of header fields. Names compare case-insensitively, as HTTP
// requires; the order of first appearance is kept for writing.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The value of the first field with this name, or "" when there is none.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // How many fields carry this name (a repeated Host is suspicious).
  size_t Count(std::string_view name) const;

  // Replaces every field of this name by one field with this value.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Remove(std::string_view name);

  const std::vector<Field>& fields() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

// ASCII case-insensitive equality, for header names and values such as hosts.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// One request as a handler sees it, fully read (body included).
struct HttpRequest {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // the raw request target, e.g. "/api/x?y=1"
  std::string path;    // the target's path, percent-decoded
  std::string query;   // the raw query after "?", without the "?"
  Headers headers;
  std::string body;
  // Cancelled when the client goes away or when shutdown runs out of time;
  // outbound work started for this request should honour it.
  Context ctx = Context::Background();

  std::string Header(std::string_view name) const { return headers.Get(name); }
};

// A reply body sent straight from an open file, read in bounded pieces as
// the socket takes them, so a large photo never sits whole in memory. Each
// part is some literal text followed by a byte range of the file (the text
// carries the part headers of a multipart reply; a plain file has none).
struct FileBody {
  struct Part {
    std::string text;
    int64_t offset = 0;
    int64_t length = 0;
  };

  std::shared_ptr<const ScopedFd> file;
  std::vector<Part> parts;
  std::string trailer;

  uint64_t Size() const;
};

// Where a streamed reply's body goes, piece by piece, as it is produced.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // Sends `data` to the client at once. False once the client is gone or
  // stopped reading; nothing written afterwards reaches it.
  virtual bool Write(std::string_view data) = 0;
  // Ends the body as broken: the client sees the connection close before the
  // body's end (no last chunk), never a shorter body that looks whole. Later
  // writes are refused.
  virtual void Abort() {}
};

struct HttpResponse {
  int status = 200;
  Headers headers;
  std::string body;
  // When set, the body comes from this file and `body` is not sent.
  std::optional<FileBody> file_body;
  // When set, the body is written by this function after the headers, in
  // pieces of unknown total length (chunked), and `body` is not sent. It runs
  // on the connection's thread with the request's Context still live: the
  // Context is cancelled when the client goes away, and so is the work that
  // produces the pieces.
  std::function<void(BodyStream&)> stream_body;
  // Runs on the connection's thread once the whole response has been written
  // to the socket; not run when writing failed.
  std::function<void()> after_write;

  void SetHeader(std::string_view name, std::string_view value) { headers.Set(name, value); }
  std::string Header(std::string_view name) const { return headers.Get(name); }
};

using Handler = std::function<HttpResponse(HttpRequest&)>;

}  // namespace corvane::server

#endif  // CORVANE_SERVER_HTTP_MESSAGE_H_
