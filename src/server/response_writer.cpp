#include "server/response_writer.h"

#include <unistd.h>

#include <algorithm>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace corvane::server {

namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

// How much of a file is held in memory at once while it is sent.
constexpr size_t kFileChunk = 64 * 1024;

bool IsFramingField(std::string_view name) {
  return EqualsIgnoreCase(name, "Content-Length") || EqualsIgnoreCase(name, "Transfer-Encoding") ||
         EqualsIgnoreCase(name, "Connection");
}

bool WriteAll(Transport& transport, std::string_view data) {
  while (!data.empty()) {
    Transport::ErrorCode ec;
    size_t n = transport.WriteSome(data.data(), data.size(), ec);
    if (ec || n == 0) return false;
    data.remove_prefix(n);
  }
  return true;
}

// Sends `length` bytes of the file from `offset`. A file that shrank since
// its size was announced cannot be sent whole, which is a failure.
bool WriteFileRange(Transport& transport, int fd, int64_t offset, int64_t length,
                    std::vector<char>& chunk) {
  while (length > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(length, chunk.size()));
    ssize_t n = ::pread(fd, chunk.data(), want, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (!WriteAll(transport, std::string_view(chunk.data(), static_cast<size_t>(n)))) return false;
    offset += n;
    length -= n;
  }
  return true;
}

bool WriteFileBody(Transport& transport, const FileBody& body) {
  std::vector<char> chunk(kFileChunk);
  for (const FileBody::Part& part : body.parts) {
    if (!WriteAll(transport, part.text)) return false;
    if (!WriteFileRange(transport, body.file->get(), part.offset, part.length, chunk)) return false;
  }
  return WriteAll(transport, body.trailer);
}

// The head as one piece of text, so that it leaves in one send (with a small
// body) rather than in one small packet per field.
bool HeadText(http::response<http::empty_body>& head, std::string* out) {
  http::response_serializer<http::empty_body> serializer(head);
  serializer.split(true);
  beast::error_code ec;
  while (!ec && !serializer.is_header_done()) {
    serializer.next(ec, [&](beast::error_code& error, const auto& buffers) {
      error = {};
      std::size_t n = 0;
      for (const auto buffer : beast::buffers_range_ref(buffers)) {
        out->append(static_cast<const char*>(buffer.data()), buffer.size());
        n += buffer.size();
      }
      serializer.consume(n);
    });
  }
  return !ec;
}

bool WriteHead(Transport& transport, http::response<http::empty_body>& head) {
  std::string text;
  return HeadText(head, &text) && WriteAll(transport, text);
}

// The status line and the handler's headers, without framing.
http::response<http::empty_body> HeadOf(const HttpResponse& res, unsigned version) {
  http::response<http::empty_body> head;
  head.version(version);
  head.result(static_cast<unsigned>(res.status));
  for (const auto& [name, value] : res.headers.fields()) {
    if (!IsFramingField(name)) head.insert(name, value);
  }
  return head;
}

// Each piece goes out at once, as one chunk (or bare, to HTTP/1.0).
class ChunkWriter final : public BodyStream {
 public:
  ChunkWriter(Transport& transport, bool chunked, const std::function<void()>& client_gone)
      : transport_(transport), chunked_(chunked), client_gone_(client_gone) {}

  bool Write(std::string_view data) override {
    if (failed_) return false;
    if (data.empty()) return true;  // an empty chunk would end the body
    bool sent;
    if (chunked_) {
      char size[24];
      const int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
      std::string frame;
      frame.reserve(static_cast<size_t>(n) + data.size() + 2);
      frame.append(size, static_cast<size_t>(n)).append(data).append("\r\n");
      sent = WriteAll(transport_, frame);
    } else {
      sent = WriteAll(transport_, data);
    }
    if (!sent) Fail();
    return sent;
  }

  // Without the last chunk the client knows the body is incomplete; to
  // HTTP/1.0 the connection's end is all there is.
  void Abort() override { failed_ = true; }

  // The end of a chunked body.
  bool Finish() {
    if (failed_) return false;
    if (chunked_ && !WriteAll(transport_, "0\r\n\r\n")) Fail();
    return !failed_;
  }

 private:
  void Fail() {
    failed_ = true;
    if (client_gone_) client_gone_();
  }

  Transport& transport_;
  const bool chunked_;
  const std::function<void()>& client_gone_;
  bool failed_ = false;
};

}  // namespace

bool WriteStreamedResponse(Transport& transport, const HttpResponse& res, unsigned version,
                           bool keep_alive, bool head_only,
                           const std::function<void()>& client_gone) {
  http::response<http::empty_body> head = HeadOf(res, version);
  const bool chunked = version >= 11;
  if (chunked) head.chunked(true);
  head.keep_alive(keep_alive && chunked);
  if (!WriteHead(transport, head)) return false;
  if (head_only) return true;
  ChunkWriter writer(transport, chunked, client_gone);
  try {
    res.stream_body(writer);
  } catch (...) {
    return false;  // the body is cut short: the connection must close
  }
  return writer.Finish() && chunked;
}

bool WriteResponse(Transport& transport, const HttpResponse& res, unsigned version, bool keep_alive,
                   bool head_only) {
  http::response<http::empty_body> head = HeadOf(res, version);
  const bool from_file = res.file_body.has_value() && res.file_body->file != nullptr;
  head.content_length(from_file ? res.file_body->Size() : res.body.size());
  head.keep_alive(keep_alive);
  std::string out;
  if (!HeadText(head, &out)) return false;
  if (head_only) return WriteAll(transport, out);
  if (from_file) return WriteAll(transport, out) && WriteFileBody(transport, *res.file_body);
  // A small body goes with its head; a large one is not copied for that.
  if (res.body.size() <= kFileChunk) {
    out += res.body;
    return WriteAll(transport, out);
  }
  return WriteAll(transport, out) && WriteAll(transport, res.body);
}

void WriteRefusal(Transport& transport, int status, std::string_view text) {
  HttpResponse res;
  res.status = status;
  res.SetHeader("Content-Type", "text/plain; charset=utf-8");
  res.SetHeader("X-Content-Type-Options", "nosniff");
  res.body = std::string(text);
  WriteResponse(transport, res, 11, /*keep_alive=*/false, /*head_only=*/false);
}

}  // namespace corvane::server
