#include "server/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/file.h"
#include "core/hex.h"
#include "core/mime_sniff.h"
#include "core/mime_types.h"
#include "core/path.h"
#include "core/random.h"
#include "core/scoped_fd.h"
#include "core/strings.h"
#include "core/time.h"
#include "core/url_escape.h"
#include "server/byte_ranges.h"
#include "server/file_conditions.h"
#include "server/reply.h"
#include "server/url_path.h"

namespace corvane::server {

namespace {

constexpr std::string_view kForbiddenText = "403 Forbidden";
constexpr std::string_view kInternalErrorText = "500 Internal Server Error";

// ---- Errors and redirects ----

// An error reply drops what was set for a successful one (Last-Modified).
void ServeError(HttpResponse& res, int status, std::string_view text) {
  res.headers.Remove("Last-Modified");
  WriteHTTPError(res, status, text);
}

HttpResponse ErrorReply(int status, std::string_view text) {
  HttpResponse res;
  WriteHTTPError(res, status, text);
  return res;
}

// The reply for a failure to find or open the target, by errno. A path that
// goes through a file ("a.jpg/x") is as missing as one that is absent.
HttpResponse OpenFailure(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return ErrorReply(404, kNotFoundText);
    case EACCES:
    case EPERM:
      return ErrorReply(403, kForbiddenText);
    default:
      return ErrorReply(500, kInternalErrorText);
  }
}

// The raw (still escaped) path of the request target.
std::string_view RawPath(const HttpRequest& req) {
  std::string_view target = req.target;
  return target.substr(0, target.find('?'));
}

// 301 to a location relative to the request path, query kept. An escaped
// "/" in the path makes the relative location ambiguous, so that is 404.
HttpResponse LocalRedirect(const HttpRequest& req, std::string_view location) {
  std::string_view raw = RawPath(req);
  if (raw.find("%2f") != std::string_view::npos || raw.find("%2F") != std::string_view::npos) {
    return ErrorReply(404, kNotFoundText);
  }
  std::string value = EscapeURLPath(location);
  if (!req.query.empty()) value += "?" + req.query;
  HttpResponse res;
  res.status = 301;
  res.SetHeader("Location", value);
  return res;
}

bool ContainsDotDot(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// ---- Finding and opening the target ----

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

// realpath(3): the absolute path with every symbolic link resolved.
std::optional<std::string> RealPath(const std::string& path, int* err) {
  std::unique_ptr<char, FreeDeleter> real(::realpath(path.c_str(), nullptr));
  if (!real) {
    *err = errno;
    return std::nullopt;
  }
  return std::string(real.get());
}

struct OpenedTarget {
  std::shared_ptr<const ScopedFd> fd;  // shared with the reply that streams it
  struct stat st {};
  std::string path;  // resolved, inside the root
};

// Opens `relative` below `root`, refusing (as missing) anything that
// resolves outside the root, such as a symbolic link that leads out of it.
// Returns 0 or an errno value.
int OpenUnder(const std::string& root, std::string_view relative, OpenedTarget* out) {
  if (root.empty() || relative.find('\0') != std::string_view::npos) return ENOENT;
  int err = 0;
  std::optional<std::string> real_root = RealPath(root, &err);
  if (!real_root) return err;
  // Cleaning below "/" keeps the path lexically inside the root.
  std::string joined = *real_root + path::Clean("/" + std::string(relative));
  std::optional<std::string> real = RealPath(joined, &err);
  if (!real) return err;
  const bool inside =
      *real == *real_root || (real->starts_with(*real_root) &&
                              (real_root->back() == '/' || (*real)[real_root->size()] == '/'));
  if (!inside) return ENOENT;
  // The path is fully resolved, so its last element must not turn into a
  // link meanwhile; non-blocking so that a FIFO cannot hang the request.
  int fd = ::open(real->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno == ELOOP ? ENOENT : errno;
  out->fd = std::make_shared<const ScopedFd>(fd);
  if (::fstat(fd, &out->st) != 0) return errno;
  // Only files and folders are served, never devices, FIFOs or sockets.
  if (!S_ISREG(out->st.st_mode) && !S_ISDIR(out->st.st_mode)) return ENOENT;
  out->path = std::move(*real);
  return 0;
}

// Reads exactly `length` bytes at `offset` (the first bytes, for sniffing
// the type); a file that shrank is an error.
bool ReadAt(int fd, int64_t offset, int64_t length, std::string* out) {
  const size_t start = out->size();
  out->resize(start + static_cast<size_t>(length));
  int64_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, out->data() + start + done, static_cast<size_t>(length - done),
                        static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// ---- Content ----

// A relative link to a folder entry: escaped, and with "./" in front when
// its first element holds a colon, which would otherwise read as a scheme.
std::string EntryHref(std::string_view name) {
  if (name == "*") return "*";
  std::string escaped = EscapeURLPath(name);
  std::string_view first = std::string_view(escaped).substr(0, escaped.find('/'));
  if (first.find(':') != std::string_view::npos) return "./" + escaped;
  return escaped;
}

HttpResponse ServeDirectory(const HttpRequest& req, const OpenedTarget& dir) {
  HttpResponse res;
  const Time modified = ModTime(dir.st);
  if (CheckIfModifiedSince(req, modified) == Cond::kFalse) {
    WriteNotModified(res);
    return res;
  }
  SetLastModified(res, modified);
  Result<std::vector<std::string>> names = ReadDirNames(dir.path);
  if (!names) {
    WriteHTTPError(res, 500, "Error reading directory");
    return res;
  }
  std::string body =
      "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (std::string name : *names) {
    // A link to a folder is not followed: it is listed as a plain entry.
    Result<FileInfo> info = Lstat(dir.path + "/" + name);
    if (info && info->is_dir) name += "/";
    // The link is escaped as a URL path, which leaves no quote or angle
    // bracket in it; the text is escaped as HTML.
    body += "<a href=\"" + EntryHref(name) + "\">" + HtmlEscape(name) + "</a>\n";
  }
  body += "</pre>\n";
  res.SetHeader("Content-Type", "text/html; charset=utf-8");
  res.body = std::move(body);
  return res;
}

// The extension of a file name: from its last "." on, "" when it has none.
std::string_view Extension(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

// Several ranges as one multipart/byteranges body; each part names its own
// range and the file's content type. The boundary is random, so it cannot
// be forged by the file's content.
bool MultipartBody(const std::vector<ByteRange>& ranges, std::string_view content_type,
                   int64_t size, std::string* boundary, FileBody* body) {
  std::array<unsigned char, 30> random{};
  if (!RandomBytes(random)) return false;
  *boundary =
      HexEncode(std::string_view(reinterpret_cast<const char*>(random.data()), random.size()));
  for (size_t i = 0; i < ranges.size(); ++i) {
    std::string text = (i == 0 ? "--" : "\r\n--") + *boundary + "\r\n";
    text += "Content-Range: " + ranges[i].ContentRange(size) + "\r\n";
    text += "Content-Type: " + std::string(content_type) + "\r\n\r\n";
    body->parts.push_back({std::move(text), ranges[i].start, ranges[i].length});
  }
  body->trailer = "\r\n--" + *boundary + "--\r\n";
  return true;
}

HttpResponse ServeContent(const HttpRequest& req, const OpenedTarget& file, std::string_view name) {
  HttpResponse res;
  const Time modified = ModTime(file.st);
  SetLastModified(res, modified);
  std::string range_header;
  if (CheckPreconditions(req, res, modified, &range_header)) return res;

  const int fd = file.fd->get();
  const int64_t size = file.st.st_size;
  std::string content_type(TypeByExtension(Extension(name)));
  if (content_type.empty()) {
    // A read failure here shows again when the content is read.
    std::string head;
    const int64_t head_size = std::min<int64_t>(size, static_cast<int64_t>(kSniffLength));
    if (!ReadAt(fd, 0, head_size, &head)) head.clear();
    content_type = SniffContentType(head);
  }
  res.SetHeader("Content-Type", content_type);

  std::vector<ByteRange> ranges;
  switch (ParseRanges(range_header, size, &ranges)) {
    case RangeError::kNone:
      break;
    case RangeError::kNoOverlap:
      // Some clients ask every request for a range; an empty file just
      // answers whole.
      if (size == 0) break;
      res.SetHeader("Content-Range", "bytes */" + std::to_string(size));
      ServeError(res, 416, "invalid range: failed to overlap");
      return res;
    case RangeError::kInvalid:
      ServeError(res, 416, "invalid range");
      return res;
  }
  // Ranges that add up to more than the file are an attack or a confused
  // client; the whole file is the safe answer.
  int64_t total = 0;
  for (const ByteRange& r : ranges) total += r.length;
  if (total > size) ranges.clear();

  // The content itself is read from the open file as it is sent.
  FileBody body{file.fd, {}, ""};
  if (ranges.size() == 1) {
    res.status = 206;
    res.SetHeader("Content-Range", ranges[0].ContentRange(size));
    body.parts.push_back({"", ranges[0].start, ranges[0].length});
  } else if (ranges.size() > 1) {
    std::string boundary;
    if (!MultipartBody(ranges, content_type, size, &boundary, &body)) {
      ServeError(res, 500, kInternalErrorText);
      return res;
    }
    res.status = 206;
    res.SetHeader("Content-Type", "multipart/byteranges; boundary=" + boundary);
  } else {
    body.parts.push_back({"", 0, size});
  }
  res.file_body = std::move(body);
  res.SetHeader("Accept-Ranges", "bytes");
  return res;
}

}  // namespace

HttpResponse ServeFile(const HttpRequest& req, const std::string& root, std::string_view relative) {
  // Refused whatever the target: a caller that built the relative path from
  // the request path unchecked would otherwise climb out of the root.
  if (ContainsDotDot(req.path)) return ErrorReply(400, "invalid URL path");
  if (req.path.ends_with("/index.html")) return LocalRedirect(req, "./");

  OpenedTarget target;
  if (int err = OpenUnder(root, relative, &target); err != 0) return OpenFailure(err);

  const std::string& url = req.path;
  const bool is_dir = S_ISDIR(target.st.st_mode);
  if (is_dir && (url.empty() || url.back() != '/')) {
    return LocalRedirect(req, path::Base(url) + "/");
  }
  if (!is_dir && !url.empty() && url.back() == '/') {
    std::string base = path::Base(url);
    if (base == "/" || base == ".") {
      return ErrorReply(500, "http: attempting to traverse a non-directory");
    }
    return LocalRedirect(req, "../" + base);
  }
  if (!is_dir)
    return ServeContent(req, target, path::Base(path::Clean("/" + std::string(relative))));

  // A folder answers its index.html when it has one, else its listing.
  OpenedTarget index;
  const std::string index_relative = std::string(relative) + "/index.html";
  if (OpenUnder(root, index_relative, &index) == 0 && S_ISREG(index.st.st_mode)) {
    return ServeContent(req, index, "index.html");
  }
  return ServeDirectory(req, target);
}

}  // namespace corvane::server
