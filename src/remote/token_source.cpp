#include "remote/token_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>

#include "core/file.h"
#include "core/strings.h"

namespace corvane::remote {
namespace {

// Named the way the patient sees their data root, never by the full path.
constexpr char kDisplayName[] = "service credential LocalState/service-token";

// A credential is a short line; anything far larger is not one.
constexpr std::size_t kMaxTokenFileBytes = 64 * 1024;

class StaticTokenSource : public TokenSource {
 public:
  explicit StaticTokenSource(std::string token) : token_(std::move(token)) {}
  Result<std::string> Token(const Context& ctx) override {
    if (auto err = ctx.Err()) return *err;
    return token_;
  }

 private:
  const std::string token_;
};

// Reads the credential file, trimmed. nullopt when the file does not exist.
// The permission check is made on the opened descriptor, so the file that
// was checked is the file that is read.
Result<std::optional<std::string>> ReadTokenFile(const std::string& path) {
  // O_NONBLOCK: opening a FIFO planted at that name must not hang start-up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return std::optional<std::string>();
    return Error(std::string("read ") + kDisplayName + ": " + ErrnoText(err));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return Error(std::string("read ") + kDisplayName + ": " + ErrnoText(errno));
  }
  if (!S_ISREG(st.st_mode)) return Error(std::string(kDisplayName) + " is not a regular file");
  // Others able to read it (or replace it) could take or plant the session.
  if ((st.st_mode & 077) != 0) {
    return Error(std::string(kDisplayName) + " must be readable by its owner only");
  }

  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(std::string("read ") + kDisplayName + ": " + ErrnoText(errno));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    if (content.size() > kMaxTokenFileBytes) {
      return Error(std::string(kDisplayName) + " is too large");
    }
  }
  return std::optional<std::string>(TrimSpace(content));
}

class FileTokenSource : public TokenSource {
 public:
  explicit FileTokenSource(std::string path) : path_(std::move(path)) {}

  // Holds no state but the path, so concurrent calls need no lock.
  Result<std::string> Token(const Context& ctx) override {
    if (auto err = ctx.Err()) return *err;
    auto token = ReadTokenFile(path_);
    if (!token) return token.error();
    if (!token->has_value()) return Error(std::string(kDisplayName) + " does not exist");
    if ((*token)->empty()) return Error(std::string(kDisplayName) + " is empty");
    return std::move(**token);
  }

 private:
  const std::string path_;
};

}  // namespace

Result<std::shared_ptr<TokenSource>> LoadTokenSource(const std::string& local_state_dir) {
  if (const char* env = std::getenv(kServiceTokenEnv)) {
    std::string token = TrimSpace(env);
    if (!token.empty())
      return std::shared_ptr<TokenSource>(std::make_shared<StaticTokenSource>(std::move(token)));
  }
  const std::string path = local_state_dir + "/" + kServiceTokenFile;
  auto token = ReadTokenFile(path);
  if (!token) return token.error();
  if (!token->has_value() || (*token)->empty()) return std::shared_ptr<TokenSource>();
  return std::shared_ptr<TokenSource>(std::make_shared<FileTokenSource>(path));
}

}  // namespace corvane::remote
