/*
 * Lexical path cleaning, joining and splitting on "/" separators; Join and Dir pass their output
 * through Clean, and Abs prefixes the working directory and then Joins.
 */
#include "core/path.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/file.h"

namespace corvane::path {

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." cancels the previous real element; it piles up only in relative paths ("../../a"),
      // and at the root it is dropped ("/../a" -> "/a").
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string Join(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += e;
  }
  // All-empty elements give "", not the "." that Clean would return.
  return joined.empty() ? "" : Clean(joined);
}

bool IsAbs(std::string_view path) { return !path.empty() && path.front() == '/'; }

Result<std::string> Abs(std::string_view path) {
  if (IsAbs(path)) return Clean(path);
  std::string cwd(256, '\0');
  // getcwd fails with ERANGE while the buffer is too small, so the buffer doubles from 256 until
  // the path fits.
  while (getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return Error("getwd: " + ErrnoText(errno));
    cwd.resize(cwd.size() * 2);
  }
  // Trims to the terminating NUL getcwd wrote.
  cwd.resize(cwd.find('\0'));
  return Join({cwd, path});
}

std::string Dir(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Keeping the slash makes "/a" give "/" instead of an empty string that Clean would turn into
  // "."; "/a/b/" gives "/a/b".
  return Clean(path.substr(0, slash + 1));
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace corvane::path
