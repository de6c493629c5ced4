#ifndef CORVANE_CORE_PATH_H_
#define CORVANE_CORE_PATH_H_

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvane::path {

// Lexical path handling on "/"-separated paths. Nothing here touches the disk
// except Abs, which reads the working directory.

// The shortest equivalent path: repeated separators collapsed, "." removed,
// ".." resolved lexically, no trailing separator (except the root "/"); an
// empty path becomes ".".
std::string Clean(std::string_view path);

// Joins the non-empty elements with "/" and cleans the result.
std::string Join(std::initializer_list<std::string_view> elements);

// The path made absolute against the working directory, then cleaned.
Result<std::string> Abs(std::string_view path);

bool IsAbs(std::string_view path);

// Everything but the last element, cleaned ("/a/b" -> "/a", "a" -> ".").
std::string Dir(std::string_view path);

// The last element ("/a/b/" -> "b", "/" -> "/", "" -> ".").
std::string Base(std::string_view path);

}  // namespace corvane::path

#endif  // CORVANE_CORE_PATH_H_
