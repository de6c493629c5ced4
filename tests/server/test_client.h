#ifndef CORVANE_TESTS_SERVER_TEST_CLIENT_H_
#define CORVANE_TESTS_SERVER_TEST_CLIENT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::server::testing {

struct ClientResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // First value of a header, "" when absent; names compare case-insensitively.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

// A deliberately plain HTTP/1.1 client on a blocking socket, so tests control
// every byte sent and see exactly what the server writes. Reads give up after
// a generous receive time-out instead of hanging the test run.
class TestClient {
 public:
  static std::unique_ptr<TestClient> Connect(uint16_t port);
  ~TestClient();

  bool Send(std::string_view data);
  // Reads one response (an interim 100 counts as one). For the answer to a
  // HEAD request pass head=true: no body follows its headers.
  std::optional<ClientResponse> ReadResponse(bool head = false);
  // After the head of a chunked reply (ReadResponse with head=true): the next
  // chunk's data, "" for the last chunk, nullopt on a broken frame or close.
  std::optional<std::string> ReadChunk();
  // True when the server closes the connection without sending anything.
  bool ReadsEndOfStream();
  // Everything the server still sends until it closes the connection.
  std::string ReadUntilClosed();
  void ShutdownWrite();
  // Closes at once with a reset rather than an orderly close.
  void Reset();

 private:
  explicit TestClient(int fd) : fd_(fd) {}
  bool Fill();

  int fd_;
  std::string buffer_;
};

// "METHOD target HTTP/1.1" with Host 127.0.0.1:port (unless `headers` brings
// its own Host), the extra header lines, and Content-Length for a non-empty
// body.
std::string RawRequest(std::string_view method, std::string_view target, uint16_t port,
                       std::vector<std::string> headers = {}, std::string_view body = "");

}  // namespace corvane::server::testing

#endif  // CORVANE_TESTS_SERVER_TEST_CLIENT_H_
