#include "server/file_conditions.h"

#include <utility>

#include "net/http_date.h"

namespace corvane::server {
namespace {

// The zero time and the Unix epoch both mean "modification time unknown".
bool IsZeroTime(const Time& t) { return t.IsZero() || t == Time::FromUnix(0); }

// Last-Modified carries whole seconds, so comparisons drop the fraction.
Time TruncateToSecond(const Time& t) { return Time::FromUnix(t.UnixSeconds()); }

bool IsGetOrHead(const HttpRequest& req) { return req.method == "GET" || req.method == "HEAD"; }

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

}  // namespace

Time ModTime(const struct stat& st) {
  return Time::FromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

void SetLastModified(HttpResponse& res, const Time& modified) {
  if (!IsZeroTime(modified)) res.SetHeader("Last-Modified", net::FormatHTTPDate(modified));
}

std::string_view TrimAsciiSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

Cond CheckIfModifiedSince(const HttpRequest& req, const Time& modified) {
  if (!IsGetOrHead(req)) return Cond::kNone;
  std::string value = req.Header("If-Modified-Since");
  if (value.empty() || IsZeroTime(modified)) return Cond::kNone;
  Result<Time> since = net::ParseHTTPDate(value);
  if (!since) return Cond::kNone;
  return TruncateToSecond(modified) <= *since ? Cond::kFalse : Cond::kTrue;
}

void WriteNotModified(HttpResponse& res) {
  res.headers.Remove("Content-Type");
  res.status = 304;
  res.body.clear();
}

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

}  // namespace corvane::server
