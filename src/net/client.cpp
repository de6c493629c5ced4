#include "net/client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::net {
namespace {

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::string_view Trim(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

bool HasLineBreak(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// How long a transfer waiting for the network goes without looking at its
// context: a cancelled call lands within about this long, even when the
// service sends nothing.
constexpr long kContextCheckMs = 50;

// What the callbacks of one transfer share with Do.
struct Transfer {
  CURL* handle = nullptr;
  const Context* ctx = nullptr;
  size_t max_body = 0;
  const BodySink* sink = nullptr;  // null or empty: the body is kept in the response
  Response response;
  size_t received = 0;  // body bytes, kept or passed on
  bool too_large = false;
  std::optional<Error> aborted_by;
};

// Whether the response under way is a success, whose body goes to the sink.
bool Streams(const Transfer& transfer) {
  if (transfer.sink == nullptr || !*transfer.sink) return false;
  long status = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  return status >= 200 && status <= 299;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t length = size * count;
  if (transfer->max_body > 0 && transfer->received + length > transfer->max_body) {
    transfer->too_large = true;
    return 0;  // anything short of `length` stops the transfer
  }
  transfer->received += length;
  if (Streams(*transfer)) {
    if (Status taken = (*transfer->sink)(std::string_view(data, length)); !taken) {
      transfer->aborted_by = taken.error();
      return 0;
    }
    return length;
  }
  transfer->response.body.append(data, length);
  return length;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t length = size * count;
  std::string_view line = Trim(std::string_view(data, length));
  if (line.starts_with("HTTP/")) {
    // A new response begins (after 1xx or a followed redirect): keep only
    // the final one's headers.
    transfer->response.headers.clear();
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    transfer->response.headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                                            std::string(Trim(line.substr(colon + 1))));
  }
  return length;
}

// libcurl calls this often while data flows and about once a second while
// it waits, which bounds how long a cancellation takes to land.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  if (auto err = transfer->ctx->Err()) {
    transfer->aborted_by = std::move(err);
    return 1;
  }
  return 0;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

using MultiHandle = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;

// Runs the transfer to its end on `multi`, whose connection cache it uses.
// libcurl's own loop looks at the context only about once a second while
// the service is silent, so this one waits on the sockets in short slices
// and looks in between.
CURLcode Perform(const MultiHandle& multi, CURL* h, Transfer* transfer) {
  if (!multi || curl_multi_add_handle(multi.get(), h) != CURLM_OK) {
    transfer->aborted_by = Error("net: cannot start a transfer");
    return CURLE_ABORTED_BY_CALLBACK;
  }
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    CURLMcode step = curl_multi_perform(multi.get(), &running);
    if (step == CURLM_OK && running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE) result = message->data.result;
      }
      break;
    }
    if (step == CURLM_OK) step = curl_multi_poll(multi.get(), nullptr, 0, kContextCheckMs, nullptr);
    if (step != CURLM_OK) {
      transfer->aborted_by = Error(std::string("net: ") + curl_multi_strerror(step));
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (auto err = transfer->ctx->Err()) {
      transfer->aborted_by = std::move(err);
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
  }
  // Removing an unfinished transfer closes its connection: nothing more is
  // read from it.
  curl_multi_remove_handle(multi.get(), h);
  return result;
}

}  // namespace

// Multi handles between calls, each keeping the connections its last call
// left open. A call takes one for itself alone, so two calls at once never
// share a connection.
class KeptConnections {
 public:
  MultiHandle Take() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!idle_.empty()) {
        MultiHandle multi = std::move(idle_.back());
        idle_.pop_back();
        return multi;
      }
    }
    return MultiHandle(curl_multi_init(), &curl_multi_cleanup);
  }

  void Give(MultiHandle multi) {
    if (!multi) return;
    std::lock_guard<std::mutex> lock(mu_);
    // More than this are only kept for bursts of parallel calls (photos
    // classified while a turn runs); the rest close.
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(multi));
  }

 private:
  static constexpr size_t kMaxIdle = 4;

  std::mutex mu_;
  std::vector<MultiHandle> idle_;  // guarded by mu_
};

std::shared_ptr<KeptConnections> NewKeptConnections() {
  InitCurlOnce();
  return std::make_shared<KeptConnections>();
}

Client::Client(ClientOptions options)
    : options_(std::move(options)),
      kept_(options_.connections != nullptr ? options_.connections : NewKeptConnections()) {
  InitCurlOnce();
  ca_file_ = !options_.ca_file.empty() ? options_.ca_file : Getenv("SSL_CERT_FILE");

  std::string no_proxy = Getenv("NO_PROXY");
  if (no_proxy.empty()) no_proxy = Getenv("no_proxy");
  if (no_proxy == "*") {
    no_proxy_ = no_proxy;
  } else {
    // libcurl 7.86 and later read the CIDR form; older ones the literal.
    no_proxy_ = no_proxy.empty() ? "" : no_proxy + ",";
    no_proxy_ += "localhost,127.0.0.1,127.0.0.0/8,::1";
  }
}

Result<Response> Client::Do(const Context& ctx, const Request& request) const {
  if (auto err = ctx.Err()) return *err;
  if (request.multipart && !request.body.empty()) {
    return Error("net: a request has either a body or multipart parts, not both");
  }

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Error("net: cannot create a transfer handle");
  CURL* h = curl.get();
  char detail[CURL_ERROR_SIZE] = {};
  Transfer transfer;
  transfer.handle = h;
  transfer.ctx = &ctx;
  transfer.max_body = options_.max_response_bytes;
  transfer.sink = &request.body_sink;

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // signals and threads do not mix
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options_.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file_.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy_.c_str());
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // every coding libcurl can decode
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);    // model calls may idle for minutes
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  // The earlier of the client's time-out and the context's deadline.
  long long timeout_ms = options_.timeout.count();
  bool deadline_first = false;
  if (auto deadline = ctx.deadline()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Context::Clock::now());
    if (left.count() <= 0) return Error("context deadline exceeded", ErrorKind::kDeadlineExceeded);
    if (timeout_ms == 0 || left.count() < timeout_ms) {
      timeout_ms = left.count();
      deadline_first = true;
    }
  }
  if (timeout_ms > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms));

  std::unique_ptr<curl_slist, CurlDeleter> headers;
  bool has_expect = false;
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || HasLineBreak(name) || HasLineBreak(value) ||
        name.find(':') != std::string::npos) {
      return Error("net: invalid header " + name);
    }
    if (curl_strequal(name.c_str(), "Expect")) has_expect = true;
    // "Name;" is libcurl's spelling of a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
    if (appended == nullptr) return Error("net: out of memory");
    headers.release();
    headers.reset(appended);
  }
  if (!has_expect) {
    // No "Expect: 100-continue" round trip before large bodies.
    curl_slist* appended = curl_slist_append(headers.get(), "Expect:");
    if (appended == nullptr) return Error("net: out of memory");
    headers.release();
    headers.reset(appended);
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  std::string method =
      request.method.empty() ? (request.multipart ? "POST" : "GET") : request.method;
  std::unique_ptr<curl_mime, CurlDeleter> mime;
  if (request.multipart) {
    mime.reset(curl_mime_init(h));
    if (!mime) return Error("net: out of memory");
    for (const MultipartPart& part : *request.multipart) {
      curl_mimepart* field = curl_mime_addpart(mime.get());
      if (field == nullptr) return Error("net: out of memory");
      curl_mime_name(field, part.name.c_str());
      curl_mime_data(field, part.value.data(), part.value.size());
      if (part.filename) curl_mime_filename(field, part.filename->c_str());
      if (part.content_type) curl_mime_type(field, part.content_type->c_str());
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method == "GET" && request.body.empty()) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (!request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  MultiHandle multi = kept_->Take();
  CURLcode code = Perform(multi, h, &transfer);
  // A transfer cut short has closed its connection; a finished one leaves
  // it cached in `multi` for the next call.
  kept_->Give(std::move(multi));
  if (code == CURLE_OK) {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    return std::move(transfer.response);
  }
  if (transfer.aborted_by) return *transfer.aborted_by;
  if (transfer.too_large) {
    return Error("response body exceeds " + std::to_string(options_.max_response_bytes) + " bytes",
                 ErrorKind::kTooLarge);
  }
  if (code == CURLE_OPERATION_TIMEDOUT) {
    if (auto err = ctx.Err()) return *err;
    if (deadline_first) return Error("context deadline exceeded", ErrorKind::kDeadlineExceeded);
    return Error("context deadline exceeded (client timeout exceeded)",
                 ErrorKind::kDeadlineExceeded);
  }
  std::string message = curl_easy_strerror(code);
  if (detail[0] != '\0') {
    message += ": ";
    message += detail;
  }
  // Nothing of an answer came back, so the request may be sent again.
  const bool no_answer = (code == CURLE_COULDNT_CONNECT || code == CURLE_SEND_ERROR ||
                          code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING) &&
                         transfer.response.headers.empty() && transfer.received == 0;
  return Error(std::move(message), no_answer ? ErrorKind::kNoAnswer : ErrorKind::kNone);
}

}  // namespace corvane::net
