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
#include "net/http_date.h"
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

// ---- Dates and preconditions ----

Time ModTime(const struct stat& st) {
  return Time::FromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

// The zero time and the Unix epoch both mean "modification time unknown".
bool IsZeroTime(const Time& t) { return t.IsZero() || t == Time::FromUnix(0); }

// Last-Modified carries whole seconds, so comparisons drop the fraction.
Time TruncateToSecond(const Time& t) { return Time::FromUnix(t.UnixSeconds()); }

void SetLastModified(HttpResponse& res, const Time& modified) {
  if (!IsZeroTime(modified)) res.SetHeader("Last-Modified", net::FormatHTTPDate(modified));
}

bool IsGetOrHead(const HttpRequest& req) { return req.method == "GET" || req.method == "HEAD"; }

enum class Cond { kNone, kTrue, kFalse };

std::string_view TrimAsciiSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// One entity tag (`"x"` or `W/"x"`) at the start of s and what follows it;
// an empty tag when s does not start with a valid one.
std::pair<std::string_view, std::string_view> ScanETag(std::string_view s) {
  s = TrimAsciiSpace(s);
  size_t start = s.starts_with("W/") ? 2 : 0;
  if (s.size() - start < 2 || s[start] != '"') return {};
  for (size_t i = start + 1; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') return {s.substr(0, i + 1), s.substr(i + 1)};
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80)) return {};
  }
  return {};
}

// Whether a list of entity tags holds "*" before any invalid element. We
// send no ETag, so no actual tag can ever match; only "*" counts.
bool ListHasWildcard(std::string_view list) {
  for (;;) {
    list = TrimAsciiSpace(list);
    if (list.empty()) return false;
    if (list.front() == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list.front() == '*') return true;
    auto [tag, rest] = ScanETag(list);
    if (tag.empty()) return false;
    list = rest;
  }
}

Cond CheckIfMatch(const HttpRequest& req) {
  std::string value = req.Header("If-Match");
  if (value.empty()) return Cond::kNone;
  return ListHasWildcard(value) ? Cond::kTrue : Cond::kFalse;
}

Cond CheckIfNoneMatch(const HttpRequest& req) {
  std::string value = req.Header("If-None-Match");
  if (value.empty()) return Cond::kNone;
  return ListHasWildcard(value) ? Cond::kFalse : Cond::kTrue;
}

Cond CheckIfUnmodifiedSince(const HttpRequest& req, const Time& modified) {
  std::string value = req.Header("If-Unmodified-Since");
  if (value.empty() || IsZeroTime(modified)) return Cond::kNone;
  Result<Time> since = net::ParseHTTPDate(value);
  if (!since) return Cond::kNone;
  return TruncateToSecond(modified) <= *since ? Cond::kTrue : Cond::kFalse;
}

Cond CheckIfModifiedSince(const HttpRequest& req, const Time& modified) {
  if (!IsGetOrHead(req)) return Cond::kNone;
  std::string value = req.Header("If-Modified-Since");
  if (value.empty() || IsZeroTime(modified)) return Cond::kNone;
  Result<Time> since = net::ParseHTTPDate(value);
  if (!since) return Cond::kNone;
  return TruncateToSecond(modified) <= *since ? Cond::kFalse : Cond::kTrue;
}

// If-Range names the version a partial request is for: with an entity tag it
// never matches (we send none); with a date it must be the modification
// second exactly. Otherwise the whole file is sent.
Cond CheckIfRange(const HttpRequest& req, const Time& modified) {
  if (!IsGetOrHead(req)) return Cond::kNone;
  std::string value = req.Header("If-Range");
  if (value.empty()) return Cond::kNone;
  if (!ScanETag(value).first.empty()) return Cond::kFalse;
  if (modified.IsZero()) return Cond::kFalse;
  Result<Time> date = net::ParseHTTPDate(value);
  if (!date) return Cond::kFalse;
  return date->UnixSeconds() == modified.UnixSeconds() ? Cond::kTrue : Cond::kFalse;
}

void WriteNotModified(HttpResponse& res) {
  res.headers.Remove("Content-Type");
  res.status = 304;
  res.body.clear();
}

// Evaluates the conditional headers in the order RFC 7232 section 6 gives.
// True when `res` is already the answer (304 or 412); otherwise *range is
// the Range header still to honour ("" for the whole file).
bool CheckPreconditions(const HttpRequest& req, HttpResponse& res, const Time& modified,
                        std::string* range) {
  Cond cond = CheckIfMatch(req);
  if (cond == Cond::kNone) cond = CheckIfUnmodifiedSince(req, modified);
  if (cond == Cond::kFalse) {
    res.status = 412;
    return true;
  }
  switch (CheckIfNoneMatch(req)) {
    case Cond::kFalse:
      if (IsGetOrHead(req)) {
        WriteNotModified(res);
      } else {
        res.status = 412;
      }
      return true;
    case Cond::kNone:
      if (CheckIfModifiedSince(req, modified) == Cond::kFalse) {
        WriteNotModified(res);
        return true;
      }
      break;
    case Cond::kTrue:
      break;
  }
  *range = req.Header("Range");
  if (!range->empty() && CheckIfRange(req, modified) == Cond::kFalse) range->clear();
  return false;
}

// ---- Byte ranges ----

struct ByteRange {
  int64_t start = 0;
  int64_t length = 0;

  std::string ContentRange(int64_t size) const {
    return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" +
           std::to_string(size);
  }
};

// A signed 64-bit decimal: an optional sign and decimal digits, no blanks;
// nullopt when it does not fit.
std::optional<int64_t> ParseInt64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<uint64_t>(c - '0');
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (negative) return value == limit ? INT64_MIN : -static_cast<int64_t>(value);
  return static_cast<int64_t>(value);
}

enum class RangeError { kNone, kInvalid, kNoOverlap };

// Parses a Range header against a content of `size` bytes:
// ranges starting past the end are dropped, and when that leaves none the
// result is kNoOverlap; ends past the end are clamped.
RangeError ParseRanges(std::string_view header, int64_t size, std::vector<ByteRange>* ranges) {
  constexpr std::string_view kUnit = "bytes=";
  if (header.empty()) return RangeError::kNone;
  if (header.size() < kUnit.size() || !EqualsIgnoreCase(header.substr(0, kUnit.size()), kUnit)) {
    return RangeError::kInvalid;
  }
  bool no_overlap = false;
  std::string_view items = header.substr(kUnit.size());
  for (;;) {
    size_t comma = items.find(',');
    std::string_view item = TrimAsciiSpace(items.substr(0, comma));
    if (!item.empty()) {
      size_t dash = item.find('-');
      if (dash == std::string_view::npos) return RangeError::kInvalid;
      std::string_view first = TrimAsciiSpace(item.substr(0, dash));
      std::string_view last = TrimAsciiSpace(item.substr(dash + 1));
      ByteRange r;
      if (first.empty()) {
        // "-n": the last n bytes.
        if (last.empty() || last.front() == '-') return RangeError::kInvalid;
        std::optional<int64_t> n = ParseInt64(last);
        if (!n || *n < 0) return RangeError::kInvalid;
        if (*n > size) n = size;
        r.start = size - *n;
        r.length = size - r.start;
        ranges->push_back(r);
      } else {
        std::optional<int64_t> start = ParseInt64(first);
        if (!start || *start < 0) return RangeError::kInvalid;
        if (*start >= size) {
          no_overlap = true;
        } else {
          r.start = *start;
          if (last.empty()) {
            r.length = size - r.start;
          } else {
            std::optional<int64_t> end = ParseInt64(last);
            if (!end || r.start > *end) return RangeError::kInvalid;
            if (*end >= size) end = size - 1;
            r.length = *end - r.start + 1;
          }
          ranges->push_back(r);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    items.remove_prefix(comma + 1);
  }
  if (no_overlap && ranges->empty()) return RangeError::kNoOverlap;
  return RangeError::kNone;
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
